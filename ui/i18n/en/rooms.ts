// Rooms: the "New room" dialog, the room roster entry and the organisation chart.

export const rooms = {
  create: {
    title: "New room",
    intro: "At least two staff. Tools stay private; only SendMessage reaches the room.",
    name: "Name",
    defaultName: "War room",
    description: "Description",
    descriptionPlaceholder: "What this room is for (optional)",
    members: "Members",
    cancel: "Cancel",
    create: "Create room",
    creating: "Creating…",
  },
  entry: {
    role: "Group room",
    badge: "Room",
    preview: "Group chat",
  },
  org: {
    title: "Org chart · rooms and staff",
    openRoom: "Open room {name}",
    openBot: "Open bot {name}",
    rooms: "Rooms",
    staff: "Staff",
    links: "Memberships",
    none: "No rooms yet.",
  },
};
