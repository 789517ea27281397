// The organisation chart beside a room: every room and staff bot as a chip that
// selects it, and the memberships as "room → bot" lines.
import type { StaffBot } from "../core/api/records";
import type { WorkspaceSession } from "../core/session/types";
import { roomsTexts } from "../i18n/rooms";
import { Avatar, RoomStack } from "../kit/Avatar";
import { orgEdges } from "./roomRules";
import "./rooms.css";

const MAX_EDGES = 24;

interface Props {
  session: WorkspaceSession;
  selectedId: string;
  onSelect: (id: string) => void;
}

export default function OrgChart({ session, selectedId, onSelect }: Props) {
  const { data, lang } = session;
  const t = roomsTexts(lang).org;
  const bots = (data.bots as StaffBot[]).filter((b) => !b.id.startsWith("room-") && !b.id.startsWith("grp-"));
  const byId = new Map(bots.map((b) => [b.id, b]));
  const name = (r: { name: string; nameZh?: string }) => (lang === "zh" && r.nameZh) || r.name;
  const edges = orgEdges(data.rooms, new Set(byId.keys())).slice(0, MAX_EDGES);
  return (
    <section className="rm-org" aria-label={t.title}>
      <h3>{t.title}</h3>
      <div className="rm-org-chips" aria-label={t.rooms} role="group">
        {data.rooms.map((r) => (
          <button key={r.id} type="button" className="rm-org-chip" aria-label={t.openRoom.replace("{name}", name(r))}
            aria-current={r.id === selectedId || undefined} onClick={() => onSelect(r.id)}>
            <RoomStack members={(r.memberIds ?? []).map((id) => byId.get(id)).filter((b): b is StaffBot => !!b)} px={18} />
            {name(r)}
          </button>
        ))}
      </div>
      <div className="rm-org-chips" aria-label={t.staff} role="group">
        {bots.map((b) => (
          <button key={b.id} type="button" className="rm-org-chip" aria-label={t.openBot.replace("{name}", name(b))}
            onClick={() => onSelect(b.id)}>
            <Avatar bot={b} px={22} />
            {name(b)}
          </button>
        ))}
      </div>
      {edges.length > 0 ? (
        <ul className="rm-org-edges" aria-label={t.links}>
          {edges.map((e) => (
            <li key={e.key}>
              {e.from} → {e.to}
            </li>
          ))}
        </ul>
      ) : (
        <p className="rm-muted">{t.none}</p>
      )}
    </section>
  );
}
