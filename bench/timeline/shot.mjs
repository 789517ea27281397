// Screenshots of the conversation column for a look by eye: node bench/timeline/shot.mjs [outdir]
import { serveHarness, launch, buildHarness } from "./lib.mjs";

const out = process.argv[2] ?? "/tmp/cb-shots";
const rich = [
  {
    id: "u1",
    role: "user",
    text: "Compare our three hosting quotes and book the cheapest one that has EU data residency.",
  },
  {
    id: "a1",
    role: "assistant",
    mode: "agent",
    text: "I compared the three quotes. **Northwind** is cheapest with EU residency.\n\n| Vendor | Monthly | EU residency |\n|---|---|---|\n| Northwind | €420 | ✓ |\n| Contoso | €390 | ✗ |\n| Fabrikam | €510 | ✓ |\n\nI sent the booking request; it is waiting for your approval.",
    toolCalls: [
      { name: "cloud_browse", status: "done" },
      { name: "gmail_send", status: "waiting_approval" },
    ],
    steps: [
      {
        id: "s1",
        kind: "browse",
        title: "Read vendor pages",
        status: "done",
        ms: 2300,
        at: "2026-12-13T10:00:00Z",
        sources: [
          {
            url: "https://northwind.example/pricing",
            title: "Northwind pricing",
          },
          { url: "https://contoso.example/plans", title: "Contoso plans" },
        ],
      },
      {
        id: "s2",
        kind: "tool",
        title: "Draft booking mail",
        status: "waiting_approval",
        ms: 640,
        at: "2026-12-13T10:00:03Z",
      },
    ],
  },
  {
    id: "u2",
    role: "user",
    text: "Great. Can you also give me the formula you used for the yearly total?",
    attachments: [
      { id: "f1", kind: "pdf", name: "quotes.pdf", sizeLabel: "184 KB" },
    ],
  },
  {
    id: "a2",
    role: "assistant",
    text: "Yearly total with the 8% discount:\n\n$$\nT = 12 \\cdot m \\cdot (1 - 0.08)\n$$\n\nIn code:\n\n```ts\nconst yearly = (monthly: number) => 12 * monthly * 0.92;\n```\n\nFor Northwind that is **€4,636.80**. See [the pricing page](https://northwind.example/pricing).",
  },
  {
    id: "a3",
    role: "assistant",
    text: '{"error":{"message":"Upstream model rate limited, retry in 20s","code":429}}',
  },
];

buildHarness();
const server = await serveHarness();
const browser = await launch();
const shots = [
  ["conversation-light", { messages: rich }],
  ["conversation-dark", { messages: rich, theme: "dark" }],
  ["front-door", { messages: [], botId: "chief-of-staff" }],
  ["empty-bot", { messages: [], botId: "writer", lang: "zh-CN" }],
];
for (const [name, cfg] of shots) {
  const page = await browser.context.newPage();
  await page.addInitScript((c) => {
    window.__HARNESS__ = c;
  }, cfg);
  await page.goto(server.url);
  await page.waitForTimeout(900);
  await page.screenshot({ path: `${out}/${name}.png` });
  if (name === "conversation-light") {
    await page.fill(".cb-composer-input", "@");
    await page.waitForTimeout(200);
    await page.screenshot({ path: `${out}/mention-menu.png` });
    await page.fill(".cb-composer-input", "Summarise it for the board");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(130);
    await page.screenshot({ path: `${out}/streaming.png` });
    await page.waitForTimeout(600);
    await page.click("button[aria-label='More actions']");
    await page.waitForTimeout(100);
    await page.screenshot({ path: `${out}/more-actions.png` });
  }
  await page.close();
}
await browser.close();
await server.close();
console.log(`screenshots in ${out}`);
