import { describe, expect, it } from "vitest";
import { cardsTexts } from "../../i18n/cards";
import {
  decisionText,
  dockShare,
  draftKicker,
  expiryText,
  holdDone,
  holdShare,
  isHighRisk,
  primaryAction,
} from "./approval";

const t = cardsTexts("en");
const NOW = Date.parse("2026-05-01T10:00:00Z");
const at = (ms: number) => new Date(NOW + ms).toISOString();

describe("approval rules", () => {
  it.each([
    [{ kind: "delete", risk: "standard" }, true],
    [{ kind: "deploy" }, true],
    [{ kind: "gmail_send", risk: "high" }, true],
    [{ kind: "gmail_send", risk: "standard" }, false],
    [{ kind: "computer_shell" }, false],
    [{ kind: "gmail_send", risk: "" }, false],
  ])("high risk of %o is %s", (a, risky) => {
    expect(isHighRisk(a)).toBe(risky);
  });

  it.each([
    [undefined, null],
    ["not a time", null],
    [at(-1), "Expired"],
    [at(0), "Expired"],
    [at(58 * 60_000 + 30_000), "Expires in 59m"],
    [at(59 * 60_000 + 10_000), "Expires in 1h"],
    [at(90 * 60_000), "Expires in 2h"],
    [at(1), "Expires in 1m"],
  ])("expiry of %s reads %s", (when, text) => {
    expect(expiryText(when, NOW, t.approval)).toBe(text);
  });

  it.each([
    [{ decidedBy: "Ann", onBehalfOf: "Bo", approverRole: "lead" }, "Decided by Ann for Bo"],
    [{ decidedBy: "Ann", approverRole: "lead" }, "Decided by Ann (lead)"],
    [{ decidedBy: "Ann" }, "Decided by Ann"],
    [{ assignedApproverIds: ["u1", "u2"] }, "Approvers: u1, u2"],
    [{ assignedApproverIds: [] }, null],
  ])("decision line of %o", (a, text) => {
    expect(decisionText({ id: "a", ...a }, t.approval)).toBe(text);
  });

  it.each([
    ["gmail_send", undefined, "send"],
    ["x_post", undefined, "send"],
    ["computer_shell", undefined, "allow"],
    ["file_write", undefined, "allowOnce"],
    ["delete", "standard", "hold"],
    ["gmail_send", "high", "hold"],
  ])("primary action of %s/%s is %s", (kind, risk, action) => {
    expect(primaryAction({ id: "a", kind, risk })).toBe(action);
  });

  it.each([
    [{ status: "pending" }, "Draft — not sent"],
    [{ status: "approved", executed: { ok: false } }, "Send failed"],
    [{ status: "approved", executed: { ok: true } }, "Sent"],
    [{ status: "approved" }, "Sent"],
    [{ status: "rejected" }, "Discarded"],
    [{ status: "expired" }, "Expired — not sent"],
  ])("draft kicker of %o", (a, text) => {
    expect(draftKicker({ id: "a", ...a }, t.draft)).toBe(text);
  });

  it("hold fills with the held share and completes at 650 ms only", () => {
    expect(holdShare(0)).toBe(0);
    expect(holdShare(325)).toBeCloseTo(0.5);
    expect(holdShare(900)).toBe(1);
    expect(holdDone(600)).toBe(false);
    expect(holdDone(649)).toBe(false);
    expect(holdDone(650)).toBe(true);
  });

  it("the dock shows two and offers the rest", () => {
    expect(dockShare([1, 2, 3])).toEqual({ shown: [1, 2], seeAll: true });
    expect(dockShare([1, 2])).toEqual({ shown: [1, 2], seeAll: false });
    expect(dockShare([])).toEqual({ shown: [], seeAll: false });
  });
});
