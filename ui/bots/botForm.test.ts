import { describe, expect, it } from "vitest";
import type { StaffBot } from "../core/api/records";
import { CHAT_MODELS, draftBody, draftOf, offeredModels } from "./botForm";

const fallback = { role: "Custom staff", prompt: "You are {name}, a specialized Morvex Bot staff member." };

describe("bot dialogs", () => {
  it("start from the bot in the dialog's language, with defaults for what it lacks", () => {
    const bot: StaffBot = { id: "b", name: "Ann", nameZh: "安", role: "Sales", icon: "expense" };
    expect(draftOf(bot, true)).toMatchObject({ name: "安", role: "Sales", shape: "clover", color: "#7C3AED", tools: ["browser", "files"] });
    expect(draftOf(bot, false).name).toBe("Ann");
  });

  it("send one text for both languages and fallbacks for blanks", () => {
    const d = { ...draftOf({ id: "b", name: "x" }, false), name: "  Legal  ", role: " ", prompt: "  " };
    expect(draftBody(d, fallback)).toMatchObject({
      name: "Legal",
      nameZh: "Legal",
      role: "Custom staff",
      roleZh: "Custom staff",
      systemPrompt: "You are Legal, a specialized Morvex Bot staff member.",
    });
  });

  it.each([
    [["morvex-2.1-pro", "other", "auto", "morvex-2.1-pro"], ["morvex-2.1-pro", "auto"]],
    [["other"], CHAT_MODELS],
    [[], CHAT_MODELS],
  ])("offers the service's known models %j", (ids, offered) => {
    expect(offeredModels(ids)).toEqual(offered);
  });
});
