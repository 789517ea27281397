import { useState } from "react";
import { createRoot } from "react-dom/client";
import { ConversationView } from "../../../ui/conversations/ConversationView";
import { TestHost } from "../../../ui/conversations/testHost";
import type { StaffBot } from "../../../ui/core/api/records";
import type { ChatMessage, RosterEntry } from "../../../ui/conversations/types";
import { createFixtureApi, type FixtureControl } from "./fixtureApi";
import "../../../ui/theme/index.css";

declare global {
  interface Window {
    __HARNESS__?: {
      messages?: ChatMessage[];
      count?: number;
      botId?: string;
      lang?: string;
      theme?: string;
      reply?: string[];
      replyDelayMs?: number;
      plugins?: { id: string; name: string }[];
      fallback?: { from: string[]; model?: string };
    };
    __fixture: FixtureControl;
    __errors: unknown[];
  }
}

const LOREM = [
  "Here is the summary of the **three** supplier quotes you asked for.",
  "I checked the calendar: Tuesday 14:00 works for everyone except Dana.",
  "Done — the draft is saved in `Q3-report.md` and the table is updated.\n\n| Item | Cost |\n|---|---|\n| Hosting | $120 |\n| Support | $80 |",
  "```python\nfor row in rows:\n    print(row.total)\n```",
  "Sure. First I will read the inbox, then group mails by sender, then draft replies for the urgent ones.",
];

function generated(count: number): ChatMessage[] {
  return Array.from({ length: count }, (_, i) =>
    i % 2 === 0
      ? {
          id: `m${i}`,
          role: "user",
          text: `Question number ${i}: can you check item ${i}?`,
        }
      : {
          id: `m${i}`,
          role: "assistant",
          text: `${LOREM[i % LOREM.length]}\n\n(reply ${i})`,
        },
  );
}

const cfg = window.__HARNESS__ ?? {};
if (cfg.theme) document.documentElement.dataset.theme = cfg.theme;
window.__errors = [];
window.__fixture = {
  messages: cfg.messages ?? generated(cfg.count ?? 40),
  threads: [
    {
      id: "main",
      title: "Main",
      isDefault: true,
      preview: "Latest update",
      messageCount: 12,
    },
    {
      id: "t-launch",
      title: "Launch checklist",
      preview: "Ship on Friday",
      messageCount: 4,
    },
  ],
  reply: cfg.reply ?? ["Checking ", "the ", "numbers ", "now…"],
  replyDelayMs: cfg.replyDelayMs ?? 40,
  sent: [],
  stops: 0,
  fallback: cfg.fallback,
};
const api = createFixtureApi(window.__fixture);
const roster: RosterEntry[] = [
  {
    id: "ops-analyst",
    name: "Mira",
    role: "Operations analyst",
    kind: "specialist",
    face: { icon: "M" },
  },
  {
    id: "chief-of-staff",
    name: "Atlas",
    role: "Chief of staff",
    kind: "coordinator",
  },
  { id: "writer", name: "Quill", role: "Writer" },
  { id: "room-ops", name: "Ops room", memberIds: ["ops-analyst", "writer"] },
];

function Notice() {
  const [text, setText] = useState<string | null>(null);
  noticeSetter = setText;
  return text ? (
    <div className="harness-notice" role="status">
      {text}
    </div>
  ) : null;
}
let noticeSetter: (text: string | null) => void = () => undefined;

createRoot(document.getElementById("root")!).render(
  <div style={{ height: "100vh" }}>
    <Notice />
    <TestHost
      bots={roster as StaffBot[]}
      lang={cfg.lang?.startsWith("zh") ? "zh" : "en"}
      data={{
        userName: "Sam Rivera",
        viewerRole: "owner",
        skills: [
          { id: "s1", name: "Weekly digest", description: "Summarise the week" },
        ],
        chatModels: ["auto", "morvex-2.1", "morvex-2.1-pro"],
        plugins: cfg.plugins ?? [],
        cloudAgentOnline: true,
      }}
      actions={{
        setNotice: (text) => noticeSetter(text),
        reportFailure: (e) => window.__errors.push(String(e)),
        setPageError: (e) => window.__errors.push(e),
      }}
    >
      <ConversationView api={api} botId={cfg.botId ?? "ops-analyst"} />
    </TestHost>
  </div>,
);
