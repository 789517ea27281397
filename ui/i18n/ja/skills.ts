// Japanese: the dialog titles; the rest shows in English.
export const skills = { memory: { title: "メモリー" }, saved: { title: "保存項目" } };
