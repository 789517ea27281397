import { describe, expect, it } from "vitest";
import { findPlaybook, PURPOSES } from "./catalogue";
import { galleryArg, readGalleryArg } from "../core/playbookArg";
import { ALL, cardView, galleryEntries, initialPurpose, resolveDesk, type GalleryFilter } from "./gallery";

const base: GalleryFilter = { purpose: ALL, pillar: ALL, query: "", highlight: null };
const ids = (f: Partial<GalleryFilter>) =>
  galleryEntries({ ...base, ...f }).map((p) => p.id);

describe("gallery order and filters", () => {
  it("with no query: featured, then the others, then the desks we won't do", () => {
    const list = galleryEntries(base);
    expect(list).toHaveLength(72);
    const firstOther = list.findIndex((p) => !p.featured);
    expect(list.slice(0, firstOther).every((p) => p.featured)).toBe(true);
    expect(firstOther).toBe(13);
    expect(list.slice(-6).every((p) => p.status === "wont_do")).toBe(true);
    expect(list[12].id).toBe("playbook.ops.bot-designer");
  });

  it("a highlighted desk comes first, even one we won't do, within its purpose", () => {
    const list = ids({ purpose: "finance", highlight: "playbook.finance.auto-pay" });
    expect(list[0]).toBe("playbook.finance.auto-pay");
    expect(list.length).toBeGreaterThan(1);
  });

  it("a highlighted desk shows even outside the chips", () => {
    expect(ids({ purpose: "coding", highlight: "playbook.finance.receipts" })[0]).toBe("playbook.finance.receipts");
  });

  it("purpose and desk chips both filter", () => {
    const list = galleryEntries({ ...base, purpose: "people", pillar: "hr" });
    expect(list.length).toBeGreaterThan(0);
    expect(list.every((p) => p.purpose === "people" && p.pillar === "hr")).toBe(true);
  });

  it("a three-character query ranks by the scored search", () => {
    expect(ids({ query: "inbox" }).slice(0, 2)).toEqual([
      "playbook.personal.inbox-triage",
      "playbook.personal.subscription-cleanup",
    ]);
  });

  it("a two-character query filters by plain substring in catalogue order", () => {
    const list = ids({ query: "PD" });
    expect(list[0]).toBe("playbook.finance.pdf-diff");
    for (const id of list) {
      const p = findPlaybook(id)!;
      expect([p.title, p.titleZh, p.summary, p.summaryZh, p.botName, p.botNameZh].join(" ").toLowerCase()).toContain("pd");
    }
  });

  it("a query of stop words only falls back to the substring filter", () => {
    const list = ids({ query: "the" });
    expect(list.length).toBeGreaterThan(0);
    expect(list[0]).toBe(galleryEntries({ ...base, query: "the" }).filter((p) => p.featured)[0].id);
  });

  it("a Chinese query ranks too", () => {
    expect(ids({ query: "发票提醒" })[0]).toBe("playbook.finance.invoice-watch");
  });

  it("nothing matches", () => {
    expect(ids({ query: "qqqqzz" })).toEqual([]);
  });
});

describe("gallery cards", () => {
  const none = new Set<string>();
  const view = (id: string, o: Partial<Parameters<typeof cardView>[1]> = {}) =>
    cardView(findPlaybook(id)!, { connected: none, hiringId: null, canHire: true, ...o });

  it.each([
    ["built-in connectors: Start", "playbook.engineering.host-audit", {}, "ready", "start", false, false],
    ["missing a connector: Hire anyway and Connect", "playbook.personal.morning-brief", {}, "connect", "hireAnyway", false, true],
    ["connected: Start", "playbook.personal.morning-brief", { connected: new Set(["gmail", "gcal"]) }, "ready", "start", false, false],
    ["being hired", "playbook.engineering.host-audit", { hiringId: "playbook.engineering.host-audit" }, "ready", "hiring", true, false],
    ["another desk being hired", "playbook.engineering.host-audit", { hiringId: "playbook.finance.receipts" }, "ready", "start", false, false],
    ["a guest cannot hire", "playbook.engineering.host-audit", { canHire: false }, "ready", "start", true, false],
    ["won't do", "playbook.finance.auto-pay", {}, "wont", "notOffered", true, false],
  ] as const)("%s", (_n, id, o, badge, label, disabled, connect) => {
    const v = view(id, o);
    expect(v.badge).toBe(badge);
    expect(v.primary).toEqual({ label, disabled });
    expect(v.connect).toBe(connect);
  });

  it("a desk we won't do shows its reason and no approval mark", () => {
    const v = view("playbook.finance.auto-pay");
    expect(v.text.en).toBe("No unattended payment. Invoice watch lists dues; you pay.");
    expect(v.meta).toEqual({ connectors: "browser", approval: false, featured: false });
  });

  it("meta joins connectors and marks approval and featured", () => {
    expect(view("playbook.personal.inbox-triage").meta).toEqual({ connectors: "gmail", approval: true, featured: true });
    expect(view("playbook.personal.morning-brief").meta.connectors).toBe("gcal · gmail");
  });
});

describe("initial purpose", () => {
  it.each([
    ["finance", "finance"],
    ["bogus", ALL],
    [null, ALL],
    ["", ALL],
  ])("%s → %s", (stored, out) => {
    expect(initialPurpose(stored, PURPOSES)).toBe(out);
  });
});

describe("opening the gallery for a desk", () => {
  it.each([
    ["a ready desk is hired", "playbook.engineering.host-audit", true, "hire", undefined, undefined],
    ["a desk lacking connectors is hired too", "playbook.personal.morning-brief", true, "hire", undefined, undefined],
    ["a desk we won't do is shown marked on its purpose", "playbook.finance.auto-pay", true, "show", "finance", "playbook.finance.auto-pay"],
    ["a guest sees the desk instead", "playbook.engineering.host-audit", false, "show", "coding", "playbook.engineering.host-audit"],
    ["an unknown id opens the gallery", "playbook.nope", true, "show", undefined, undefined],
  ] as const)("%s", (_n, id, canHire, action, purpose, highlight) => {
    const r = resolveDesk(id, canHire);
    expect(r.action).toBe(action);
    if (r.action === "show") expect(r).toEqual({ action, ...(purpose ? { purpose, highlight } : {}) });
    else expect(r.playbook.id).toBe(id);
  });

  it.each([
    [{ kind: "hire", id: "playbook.x" }],
    [{ kind: "purpose", purpose: "finance" }],
    [{ kind: "browse" }],
  ] as const)("the panel argument carries %o", (intent) => {
    expect(readGalleryArg(galleryArg(intent))).toEqual(intent);
  });

  it("junk arguments browse", () => {
    expect(readGalleryArg("hire:")).toEqual({ kind: "browse" });
    expect(readGalleryArg("whatever")).toEqual({ kind: "browse" });
  });
});
