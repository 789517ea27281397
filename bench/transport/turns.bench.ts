// Benchmark (prints figures, checks nothing): streamed turns against one local
// service whose model is a scripted one (a word at a time), side by side in
// the real window (turn streams through the host's lane) and in Chromium:
// the first word's delay after Enter, and whole turns of 30 s and 5 minutes
// in the real window with the words appearing as they come.
//   bench/transport/run-desktop.sh [build-folder]
// MORVEX_BENCH_LONG_TURN_S sets the long turn (default 300; 0 leaves it out).
import { afterAll, beforeAll, it } from "vitest";
import { launchChromium, openPage, type Browser, type Page } from "../../tests/support/browser";
import { startDesktop, type DesktopApp } from "../../tests/support/desktop";
import { configuredOrigin, startService, type LocalService } from "../../tests/support/service";
import { builtUi } from "../../tests/browser/conversation-support";
import { startUpstream, type Upstream } from "../../tests/desktop/upstream";

const FIRST_WORD_ROUNDS = Number(process.env.MORVEX_BENCH_TURN_ROUNDS ?? 5);
const LONG_TURN_S = Number(process.env.MORVEX_BENCH_LONG_TURN_S ?? 300);

let upstream: Upstream;
let service: LocalService;
let app: DesktopApp;
let browser: Browser;
let page: Page;

// In the page: the time from Enter to the first word in the live message, and
// each later length of it, so a whole turn can be read back.
const WATCH = `
  window.__turn = { sent: 0, first: 0, lengths: [] };
  if (window.__turnObserver) window.__turnObserver.disconnect();
  const input = document.querySelector(".cb-composer-input");
  if (window.__turnKeys) input.removeEventListener("keydown", window.__turnKeys, { capture: true });
  window.__turnKeys = (e) => { if (e.key === "Enter" && !window.__turn.sent) window.__turn.sent = performance.now(); };
  input.addEventListener("keydown", window.__turnKeys, { capture: true });
  window.__turnObserver = new MutationObserver(() => {
    const live = document.querySelector("[data-message-id='streaming']");
    const t = window.__turn;
    if (!live) return;
    const text = live.textContent;
    if (!t.first && text.includes("w0")) t.first = performance.now();
    if (t.lengths.length === 0 || t.lengths.at(-1)[0] !== text.length) t.lengths.push([text.length, performance.now()]);
  });
  window.__turnObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
  return true;`;
// Over when the model's stream has run to its end (seen by the fixture) and
// the page has shown the first word and closed the turn.
const PAGE_DONE = `return !document.querySelector("[data-message-id='streaming']") && !document.querySelector(".cb-composer .cb-stop")`;

async function modelFinished(before: number, limitMs: number): Promise<void> {
  const until = Date.now() + limitMs;
  while (upstream.finished === before) {
    if (Date.now() > until) throw new Error("the model's stream did not finish");
    await new Promise((r) => setTimeout(r, 100));
  }
}

interface Turn {
  first: number;
  sent: number;
  lengths: [number, number][];
}

async function desktopTurn(words: number, every: number): Promise<Turn> {
  const before = upstream.finished;
  await app.executeScript(WATCH);
  await app.click(".cb-composer-input");
  await app.keys(".cb-composer-input", `Count please: words ${words} every ${every}\uE007`);
  await modelFinished(before, words * every + 60_000);
  await app.waitFor(PAGE_DONE, 60_000);
  return app.executeScript<Turn>("return window.__turn");
}

async function browserTurn(words: number, every: number): Promise<Turn> {
  const before = upstream.finished;
  await page.evaluate(`(() => { ${WATCH} })()`);
  await page.locator(".cb-composer-input").fill(`Count please: words ${words} every ${every}`);
  await page.locator(".cb-composer-input").press("Enter");
  await modelFinished(before, words * every + 60_000);
  await page.waitForFunction(`(() => { ${PAGE_DONE} })()`, undefined, { timeout: 60_000 });
  return (await page.evaluate("window.__turn")) as Turn;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

beforeAll(async () => {
  upstream = await startUpstream();
  service = await startService({
    ui: builtUi(),
    httpsPort: Number(configuredOrigin().port || 443),
    // The agent's own time limit (5 minutes by default) would end the long
    // turn before the transport is put to the test.
    env: { MORVEX_UPSTREAM_URL: upstream.url, MORVEX_UPSTREAM_MODEL: "fixture", MORVEX_AGENT_WALL_MS: "1800000" },
  });
  const token = await service.token();
  app = await startDesktop({ args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`] });
  await app.waitFor(`return !!document.querySelector(".cb-composer-input")`, 30_000);
  browser = await launchChromium();
  page = (await openPage(browser, undefined, { storage: { "morvex-bot.token": token } })).page;
  await page.goto(service.httpOrigin + "/");
  await page.locator(".cb-composer-input").waitFor();
}, 180_000);

afterAll(async () => {
  await app?.close();
  await browser?.close();
  await service?.stop();
  await upstream?.stop();
});

it("streamed turns: the real window against Chromium", async () => {
  // Each figure is printed as soon as it is measured.
  const rows = { push: (row: string) => console.log(`[turns] ${row}`) };
  // One warm-up each, then the first word's delay after Enter.
  await desktopTurn(5, 100);
  await browserTurn(5, 100);
  const desk: number[] = [];
  const chrome: number[] = [];
  for (let i = 0; i < FIRST_WORD_ROUNDS; i++) {
    const d = await desktopTurn(5, 100);
    desk.push(d.first - d.sent);
    const c = await browserTurn(5, 100);
    chrome.push(c.first - c.sent);
  }
  const ratio = median(desk) / median(chrome);
  rows.push(
    `first word after Enter: real window ${median(desk).toFixed(0)} ms, Chromium ${median(chrome).toFixed(0)} ms` +
      `  ratio ${ratio.toFixed(2)}  goal <= 1.2  [${FIRST_WORD_ROUNDS} turns each, medians]`,
  );

  const whole = async (seconds: number) => {
    const words = seconds; // a word a second
    const finishedBefore = upstream.finished;
    const t = await desktopTurn(words, 1000);
    if (upstream.finished !== finishedBefore + 1) throw new Error(`the ${seconds} s turn's model stream did not run to its end`);
    const total = (t.lengths.at(-1)![1] - t.sent) / 1000;
    const gaps = t.lengths.slice(1).map((l, i) => l[1] - t.lengths[i][1]);
    rows.push(
      `${seconds} s turn in the real window: completed in ${total.toFixed(1)} s, first word after ` +
        `${((t.first - t.sent) / 1000).toFixed(2)} s, ${t.lengths.length} distinct lengths of the live message, ` +
        `longest gap between updates ${(Math.max(...gaps) / 1000).toFixed(2)} s`,
    );
  };
  await whole(30);
  if (LONG_TURN_S > 0) await whole(LONG_TURN_S);
}, 900_000);
