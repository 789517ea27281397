import { describe, expect, it } from "vitest";
import {
  buildCatalogue,
  catalogueStats,
  connectedIds,
  findPlaybook,
  isReady,
  missingConnectors,
  PILLARS,
  PLAYBOOKS,
  PURPOSES,
  withComputerSteps,
  type Playbook,
} from "./catalogue";

describe("playbook catalogue", () => {
  it("holds 72 desks: 65 ready, 1 needs a connector, 6 we won't do, 13 featured", () => {
    expect(catalogueStats()).toEqual({ total: 72, ready: 65, needsConnector: 1, wontDo: 6, featured: 13 });
    expect(new Set(PLAYBOOKS.map((p) => p.id)).size).toBe(72);
  });

  it("every desk is complete in both languages and uses known purposes and pillars", () => {
    const texts = ["title", "summary", "botName", "botRole", "skillName", "starterPrompt"] as const;
    for (const p of PLAYBOOKS) {
      expect(p.id.startsWith("playbook.")).toBe(true);
      expect(PURPOSES).toContain(p.purpose);
      expect(PILLARS).toContain(p.pillar);
      for (const k of texts) {
        expect(p[k], `${p.id} ${k}`).toBeTruthy();
        expect(p[`${k}Zh` as keyof Playbook], `${p.id} ${k}Zh`).toBeTruthy();
      }
      if (p.status === "wont_do") expect(p.wontDoReason && p.wontDoReasonZh).toBeTruthy();
      expect(p.connectors.length).toBeGreaterThan(0);
    }
  });

  it("the first twelve keep their skill text; the others plan first on the bot's computer", () => {
    PLAYBOOKS.forEach((p, i) => {
      const rewritten = p.skillInstructions.startsWith("Operate Morvex OS:");
      expect(rewritten, p.id).toBe(i >= 12);
      if (i < 12) expect(p.featured).toBe(true);
    });
    expect(PLAYBOOKS.filter((p) => p.skillInstructions.startsWith("Operate Morvex OS:"))).toHaveLength(60);
  });

  it.each([
    ["plain text gets both", "Read the file.", true, true],
    ["text that plans keeps its own plan", "Plan: read it.", false, true],
    ["text that already operates keeps its head", "Operate the box.", true, false],
    ["text with both is unchanged", "Operate and Plan.", false, false],
  ])("skill text rewrite: %s", (_n, text, tail, head) => {
    const out = withComputerSteps(text);
    expect(out.endsWith("First turn is Plan: list steps on Morvex OS, then wait.")).toBe(tail);
    expect(out.startsWith("Operate Morvex OS: os_screenshot")).toBe(head);
    expect(out).toContain(text);
  });

  it("a featured desk past the first twelve is rewritten too", () => {
    const raw = PLAYBOOKS.map((p) => ({ ...p, skillInstructions: "x" }));
    const built = buildCatalogue(raw);
    expect(built[0].skillInstructions).toBe("x");
    const designer = findPlaybook("playbook.ops.bot-designer", built)!;
    expect(designer.featured).toBe(true);
    expect(designer.skillInstructions).not.toBe("x");
  });

  it("looks desks up by id", () => {
    expect(findPlaybook("playbook.finance.receipts")?.title).toBe("Receipt coding");
    expect(findPlaybook("playbook.nope")).toBeUndefined();
  });
});

describe("readiness", () => {
  const pb = (id: string) => findPlaybook(id)!;
  it.each([
    ["built-in connectors only", "playbook.engineering.host-audit", [], []],
    ["browser and files are built in", "playbook.success.security-questionnaire", [], []],
    ["missing both mail and calendar", "playbook.personal.morning-brief", [], ["gcal", "gmail"]],
    ["one of two connected", "playbook.personal.morning-brief", ["gmail"], ["gcal"]],
    ["all connected", "playbook.personal.morning-brief", ["gmail", "gcal"], []],
    ["a desk we won't do lacks nothing", "playbook.sales.auto-linkedin", [], []],
  ])("%s", (_n, id, connected, missing) => {
    const set = new Set(connected);
    expect(missingConnectors(pb(id), set)).toEqual(missing);
    expect(isReady(pb(id), set)).toBe(pb(id).status !== "wont_do" && missing.length === 0);
  });

  it("only plugins marked connected count", () => {
    const ids = connectedIds([
      { id: "gmail", connected: true },
      { id: "gcal", connected: false },
      { id: "slack" },
      null,
      "junk",
      { id: 3, connected: true },
    ]);
    expect([...ids]).toEqual(["gmail"]);
  });
});
