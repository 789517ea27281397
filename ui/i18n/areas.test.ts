import { describe, expect, it } from "vitest";
import { computer as enComputer } from "./en/computer";
import { computer as jaComputer } from "./ja/computer";
import { computer as koComputer } from "./ko/computer";
import { apps as enApps } from "./en/apps";
import { apps as jaApps } from "./ja/apps";
import { apps as koApps } from "./ko/apps";
import { extensions as enExtensions } from "./en/extensions";
import { extensions as jaExtensions } from "./ja/extensions";
import { extensions as koExtensions } from "./ko/extensions";
import { playbooks as enPlaybooks } from "./en/playbooks";
import { playbooks as jaPlaybooks } from "./ja/playbooks";
import { playbooks as koPlaybooks } from "./ko/playbooks";
import { skills as enSkills } from "./en/skills";
import { skills as jaSkills } from "./ja/skills";
import { skills as koSkills } from "./ko/skills";
import { notifications as enNotifications } from "./en/notifications";
import { notifications as jaNotifications } from "./ja/notifications";
import { notifications as koNotifications } from "./ko/notifications";
import { rooms as enRooms } from "./en/rooms";
import { rooms as jaRooms } from "./ja/rooms";
import { rooms as koRooms } from "./ko/rooms";
import { mail as enMail } from "./en/mail";
import { mail as jaMail } from "./ja/mail";
import { mail as koMail } from "./ko/mail";
import { library as enLibrary } from "./en/library";
import { library as jaLibrary } from "./ja/library";
import { library as koLibrary } from "./ko/library";
import { account as enAccount } from "./en/account";
import { account as jaAccount } from "./ja/account";
import { account as koAccount } from "./ko/account";
import { cards as enCards } from "./en/cards";
import { cards as jaCards } from "./ja/cards";
import { cards as koCards } from "./ko/cards";
import { conversations as enConversations } from "./en/conversations";
import { conversations as jaConversations } from "./ja/conversations";
import { conversations as koConversations } from "./ko/conversations";
import { oversight as enOversight } from "./en/oversight";
import { oversight as jaOversight } from "./ja/oversight";
import { oversight as koOversight } from "./ko/oversight";
import { shell as enShell } from "./en/shell";
import { shell as jaShell } from "./ja/shell";
import { shell as koShell } from "./ko/shell";

// Every leaf of a text table with its dotted key.
// A text made by a function is read with each argument standing as a placeholder.
function leaves(value: unknown, prefix = ""): [string, string][] {
  if (typeof value === "string") return [[prefix, value]];
  if (typeof value === "function") {
    const make = value as (...args: string[]) => string;
    return [[prefix, make(...Array.from({ length: make.length }, (_, i) => `{arg${i}}`))]];
  }
  return Object.entries(value as Record<string, unknown>).flatMap(([k, v]) =>
    leaves(v, prefix ? `${prefix}.${k}` : k),
  );
}

const placeholders = (text: string) => (text.match(/\{\w+\}/g) ?? []).sort();

// Areas whose Japanese and Korean tables are complete: every English key, the same placeholders.
const AREAS: [string, unknown, unknown, unknown][] = [
  ["computer", enComputer, jaComputer, koComputer],
  ["apps", enApps, jaApps, koApps],
  ["extensions", enExtensions, jaExtensions, koExtensions],
  ["playbooks", enPlaybooks, jaPlaybooks, koPlaybooks],
  ["skills", enSkills, jaSkills, koSkills],
  ["notifications", enNotifications, jaNotifications, koNotifications],
  ["rooms", enRooms, jaRooms, koRooms],
  ["mail", enMail, jaMail, koMail],
  ["library", enLibrary, jaLibrary, koLibrary],
  ["account", enAccount, jaAccount, koAccount],
  ["cards", enCards, jaCards, koCards],
  ["conversations", enConversations, jaConversations, koConversations],
  ["oversight", enOversight, jaOversight, koOversight],
];

describe.each(AREAS)("%s texts", (_area, en, ja, ko) => {
  const english = new Map(leaves(en));
  it.each([
    ["ja", ja],
    ["ko", ko],
  ])("%s has every text with the same placeholders", (_lang, table) => {
    const own = new Map(leaves(table));
    expect([...own.keys()].sort()).toEqual([...english.keys()].sort());
    for (const [key, text] of own) expect(placeholders(text), key).toEqual(placeholders(english.get(key) ?? ""));
  });
});

// The shell: Korean leaves the theme names to English, which the fallback check relies on.
describe("shell texts", () => {
  const english = new Map(leaves(enShell));
  it.each([
    ["ja", jaShell, ""],
    ["ko", koShell, "themeLabels."],
  ])("%s has every text with the same placeholders", (_lang, table, leftToEnglish) => {
    const own = new Map(leaves(table));
    const expected = [...english.keys()].filter((k) => !leftToEnglish || !k.startsWith(leftToEnglish));
    expect([...own.keys()].sort()).toEqual(expected.sort());
    for (const [key, text] of own) expect(placeholders(text), key).toEqual(placeholders(english.get(key) ?? ""));
  });
});
