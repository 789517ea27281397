// Korean: the dialog titles; the rest shows in English.
export const skills = { memory: { title: "기억" }, saved: { title: "저장값" } };
