import { describe, expect, it } from "vitest";
import { composerPlaceholder, statusShown, waitingHere } from "./column";
import { conversations as en } from "../../i18n/en/conversations";

describe("conversation column rules", () => {
  it("counts only this bot's approvals that still wait", () => {
    const list = [
      { id: "a", botId: "b1" },
      { id: "b", botId: "b1", status: "pending" },
      { id: "c", botId: "b1", status: "approved" },
      { id: "d", botId: "b2" },
    ];
    expect(waitingHere(list, "b1").map((a) => a.id)).toEqual(["a", "b"]);
  });

  it.each([
    [{ desktop: true, cloudAgentOnline: true, frontDoor: false, hasMessages: false }, true],
    [{ desktop: false, cloudAgentOnline: false, frontDoor: false, hasMessages: false }, true],
    [{ desktop: false, cloudAgentOnline: null, frontDoor: false, hasMessages: true }, false],
    [{ desktop: false, cloudAgentOnline: undefined, frontDoor: true, hasMessages: false }, false],
    [{ desktop: false, cloudAgentOnline: true, frontDoor: true, hasMessages: true }, true],
  ])("status line for %o: %s", (inputs, shown) => {
    expect(statusShown(inputs)).toBe(shown);
  });

  it.each([
    [{ sending: true, frontDoor: true, name: "Ada" }, en.placeholderRunning],
    [{ sending: false, frontDoor: true, name: "Ada" }, en.placeholderFrontDoor],
    [{ sending: false, frontDoor: false, name: "Ada" }, "Message Ada · /play @teammate"],
  ])("placeholder for %o", (inputs, text) => {
    expect(composerPlaceholder(en, inputs)).toBe(text);
  });
});
