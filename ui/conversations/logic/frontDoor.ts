// The coordinator's front door: greeting and suggestion chips.

import { conversations as en } from "../../i18n/en/conversations";
import { conversations as zhTexts } from "../../i18n/zh/conversations";

function greetingKey(hour: number): keyof typeof en.greetings {
  if (hour < 5) return "night";
  if (hour < 12) return "morning";
  if (hour < 18) return "afternoon";
  return "evening";
}

export function greeting(hour: number): { en: string; zh: string } {
  const key = greetingKey(hour);
  return { en: en.greetings[key], zh: zhTexts.greetings[key] };
}

export function firstName(displayName: string | undefined): string {
  return (displayName ?? "").trim().split(/\s+/)[0] ?? "";
}

export interface Idea {
  en?: string;
  zh?: string;
}

export function starterPrompts(botId: string, playbookPrompt?: string): Idea[] {
  if (playbookPrompt) return [{ en: playbookPrompt, zh: playbookPrompt }];
  const key = botId === "chief-of-staff" ? "chiefOfStaff" : "other";
  return en.starters[key].map((text, i) => ({
    en: text,
    zh: zhTexts.starters[key][i],
  }));
}

export function suggestions(
  ideas: Idea[],
  starters: Idea[],
  zh: boolean,
): string[] {
  const out: string[] = [];
  const shown = (i: Idea) => ((zh ? i.zh || i.en : i.en || i.zh) ?? "").trim();
  for (const idea of ideas) {
    const t = shown(idea);
    if (t && out.length < 4) out.push(t);
  }
  for (const s of starters) {
    const t = shown(s);
    if (t && !out.includes(t) && out.length < 4) out.push(t);
  }
  return out;
}
