// The coordinator's front door: greeting and suggestion chips.

export function greeting(hour: number): { en: string; zh: string } {
  if (hour < 5) return { en: "Still up", zh: "还没睡" };
  if (hour < 12) return { en: "Good morning", zh: "早上好" };
  if (hour < 18) return { en: "Good afternoon", zh: "下午好" };
  return { en: "Good evening", zh: "晚上好" };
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
  if (botId === "chief-of-staff") {
    return [
      { en: "Introduce yourself", zh: "介绍一下你自己" },
      { en: "What's on my plate today?", zh: "我今天有哪些事？" },
      { en: "Draft a status update", zh: "起草一份进展更新" },
    ];
  }
  return [
    { en: "What can you do?", zh: "你能做什么？" },
    { en: "Connect my tools", zh: "连接我的工具" },
  ];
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
