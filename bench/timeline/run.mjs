// Timeline benchmark (a benchmark, not a test): open and scroll to the top of
// conversations of 100, 1,000 and 10,000 messages, and the frame time while a reply
// streams into them. Run: node bench/timeline/run.mjs
import { serveHarness, launch, buildHarness } from "./lib.mjs";

const SIZES = [100, 1000, 10000];
const RUNS = Number(process.env.RUNS ?? 3);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) =>
  [...xs].sort((a, b) => a - b)[
    Math.min(xs.length - 1, Math.floor(xs.length * p))
  ];

async function openAndScroll(context, url, count) {
  const page = await context.newPage();
  await page.addInitScript((n) => {
    window.__HARNESS__ = {
      count: n,
      reply: Array.from({ length: 150 }, (_, i) => `word${i} `),
      replyDelayMs: 16,
    };
  }, count);
  const t0 = Date.now();
  await page.goto(url);
  await page.waitForSelector(
    `[data-message-id='m${count - 1}'] .cb-md:not(.cb-md-plain)`,
  );
  const open = Date.now() - t0;
  const scroll = await page.evaluate(async () => {
    const el = document.querySelector(".cb-timeline");
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    await frame();
    const start = performance.now();
    // Scroll up until the first message is drawn and the view rests at the top
    // (row heights are measured as rows appear, so the top may move a few times).
    for (let i = 0; i < 200; i++) {
      el.scrollTop = 0;
      await frame();
      if (
        el.scrollTop === 0 &&
        document.querySelector("[data-message-id='m0']")
      )
        break;
    }
    return performance.now() - start;
  });
  return { page, open, scroll };
}

async function busyMs(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  return (m.ScriptDuration + m.LayoutDuration + m.RecalcStyleDuration) * 1000;
}

async function streamFrames(page) {
  // Back to the bottom, then send a message and record frame gaps while the reply streams.
  return page.evaluate(async () => {
    const el = document.querySelector(".cb-timeline");
    el.scrollTop = el.scrollHeight;
    const input = document.querySelector(".cb-composer-input");
    const setter = Object.getOwnPropertyDescriptor(
      HTMLTextAreaElement.prototype,
      "value",
    ).set;
    setter.call(input, "Stream a long answer please");
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => setTimeout(r, 50));
    input.dispatchEvent(
      new KeyboardEvent("keydown", { key: "Enter", bubbles: true }),
    );
    const gaps = [];
    let last = performance.now();
    await new Promise((resolve) => {
      const started = performance.now();
      const tick = (now) => {
        gaps.push(now - last);
        last = now;
        const live = document.querySelector("[data-message-id='streaming']");
        if (
          (!live && performance.now() - started > 800) ||
          performance.now() - started > 8000
        )
          resolve();
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    return gaps.slice(2);
  });
}

buildHarness();
const server = await serveHarness();
const browser = await launch();
const results = {};
for (const n of SIZES) {
  const opens = [],
    scrolls = [],
    meanFrames = [],
    p95Frames = [],
    busies = [];
  for (let r = 0; r < RUNS; r++) {
    const { page, open, scroll } = await openAndScroll(
      browser.context,
      server.url,
      n,
    );
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const busy0 = await busyMs(cdp);
    const gaps = await streamFrames(page);
    busies.push((await busyMs(cdp)) - busy0);
    opens.push(open);
    scrolls.push(scroll);
    meanFrames.push(gaps.reduce((a, b) => a + b, 0) / gaps.length);
    p95Frames.push(pct(gaps, 0.95));
    await page.close();
  }
  results[n] = {
    open: median(opens),
    scroll: median(scrolls),
    frame: median(meanFrames),
    p95: median(p95Frames),
    busy: median(busies),
  };
  const r = results[n];
  console.log(
    `${String(n).padStart(6)} messages: open ${r.open.toFixed(0)} ms, scroll to top ${r.scroll.toFixed(0)} ms, ` +
      `streaming frame mean ${r.frame.toFixed(1)} ms / p95 ${r.p95.toFixed(1)} ms, ` +
      `main-thread work while streaming 150 deltas ${r.busy.toFixed(0)} ms`,
  );
}
const a = results[100],
  b = results[10000];
console.log(
  `10,000 vs 100: open ${(b.open / a.open).toFixed(2)}x, scroll ${(b.scroll / a.scroll).toFixed(2)}x, ` +
    `frame ${(b.frame / a.frame).toFixed(2)}x, streaming work ${(b.busy / a.busy).toFixed(2)}x (goal: at most 2x)`,
);
await browser.close();
await server.close();
