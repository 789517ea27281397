// A conversation in the real window against the local service, whose model is
// a scripted one that streams a word at a time. The turn's event stream goes
// through the host's streaming lane, so the live message grows as the words
// arrive, a turn longer than any request limit completes, and Stop ends the
// request at once.
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requireDesktop, startDesktop, type DesktopApp } from "../support/desktop";
import { configuredOrigin, startService, type LocalService } from "../support/service";
import { startUpstream, type Upstream } from "./upstream";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Notes every length the live message takes, with the time it took it.
const WATCH_LIVE = `
  window.__live = [];
  window.__sentAt = 0;
  if (window.__liveObserver) window.__liveObserver.disconnect();
  window.__liveObserver = new MutationObserver(() => {
    const live = document.querySelector("[data-message-id='streaming']");
    if (!live) return;
    const n = live.textContent.length;
    if (window.__live.length === 0 || window.__live.at(-1)[0] !== n) window.__live.push([n, performance.now()]);
  });
  window.__liveObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
  // Which URLs the page's own fetch is asked for (the lane's among them).
  if (!window.__fetched) {
    window.__fetched = [];
    const own = window.fetch.bind(window);
    window.__uploads = [];
    window.fetch = (input, init) => {
      window.__fetched.push(String(input));
      const answer = own(input, init);
      if (String(input).endsWith("/attachments")) {
        answer.then((r) => r.clone().json()).then((j) => window.__uploads.push(j), () => {});
      }
      return answer;
    };
  }
  return true;`;

describe("a conversation in the desktop window", () => {
  requireDesktop({ service: true });
  let upstream: Upstream;
  let service: LocalService;
  let app: DesktopApp;

  beforeAll(async () => {
    upstream = await startUpstream();
    // The desktop build talks to one fixed origin, so the service answers on its port.
    service = await startService({
      httpsPort: Number(configuredOrigin().port || 443),
      quiet: false,
      env: { MORVEX_UPSTREAM_URL: upstream.url, MORVEX_UPSTREAM_MODEL: "fixture" },
    });
    const token = await service.token();
    app = await startDesktop({ args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`] });
    await app.waitFor(`return !!document.querySelector(".cb-composer-input")`, 30_000);
  }, 90_000);

  afterAll(async () => {
    await app?.close();
    await service?.stop();
    await upstream?.stop();
  });

  async function send(text: string): Promise<void> {
    await app.executeScript(WATCH_LIVE);
    await app.click(".cb-composer-input");
    await app.keys(".cb-composer-input", `${text}\uE007`);
  }

  it("a 45-second turn streams word by word and completes", async () => {
    await send("Please count: words 45 every 1000");
    await app.waitFor(
      `return document.querySelector(".cb-timeline")?.textContent.includes("w44") && !document.querySelector(".cb-composer .cb-stop")`,
      90_000,
    );
    const live = await app.executeScript<[number, number][]>("return window.__live");
    // The live message took a new length for (nearly) every word, and they
    // came spread over the turn rather than together at its end.
    expect(live.length).toBeGreaterThanOrEqual(40);
    const spreadMs = live.at(-1)![1] - live[0][1];
    expect(spreadMs).toBeGreaterThan(30_000);
    expect(upstream.finished).toBe(1);
    // The stream went through the lane, not the page's own fetch or the direct command.
    const fetched = await app.executeScript<string[]>(`return window.__fetched.filter((n) => n.includes("/chat"))`);
    expect(fetched).toEqual([
      `morvex-bot-lane://${configuredOrigin().host}/api/morvex-bot/v1/bots/chief-of-staff/chat`,
    ]);
    expect(service.log.some((l) => l.includes("POST /api/morvex-bot/v1/bots/chief-of-staff/chat 200"))).toBe(true);
    await app.windowScreenshot(path.join(tmpdir(), "morvex-desktop-long-turn.png"));
  }, 120_000);

  it("Stop in the middle ends the turn and the request is closed", async () => {
    const closedBefore = upstream.closedEarly;
    await send("Please count: words 400 every 250");
    await app.waitFor(
      `const live = document.querySelector("[data-message-id='streaming']");
       return !!live && live.textContent.includes("w6 ")`,
      30_000,
    );
    await app.click(".cb-composer .cb-stop");
    await app.waitFor(`return !document.querySelector(".cb-composer .cb-stop")`, 15_000);
    // The service let go of the model's request once the turn's request closed.
    const until = Date.now() + 10_000;
    while (upstream.closedEarly === closedBefore && Date.now() < until) await sleep(100);
    expect(upstream.closedEarly).toBe(closedBefore + 1);
    const text = await app.executeScript<string>(`return document.querySelector(".cb-timeline").textContent`);
    expect(text).toContain("w6 ");
    expect(text).not.toContain("w399");
  }, 60_000);

  it("a 5 MB attachment's bytes arrive exactly", async () => {
    const size = 5 * 1024 * 1024;
    const expected = Buffer.alloc(size);
    for (let i = 0; i < size; i++) expected[i] = (i * 13 + (i >> 9)) & 0xff;
    await app.executeScript(WATCH_LIVE);
    // The file picker's answer, as the composer's file input receives it.
    const picked = await app.executeScript(
      `const size = arguments[0];
       const bytes = new Uint8Array(size);
       for (let i = 0; i < size; i++) bytes[i] = (i * 13 + (i >> 9)) & 0xff;
       const dt = new DataTransfer();
       dt.items.add(new File([bytes], "five-megabytes.bin", { type: "application/octet-stream" }));
       const input = document.querySelector("[data-testid='composer-file-input']");
       input.files = dt.files;
       input.dispatchEvent(new Event("change", { bubbles: true }));
       return true;`,
      size,
    );
    expect(picked).toBe(true);
    await app.click(".cb-composer-input");
    await app.keys(".cb-composer-input", "Here is the file: words 2 every 50\uE007");
    const upload = (await app.waitFor(`return window.__uploads[0]`, 30_000)) as {
      attachment: { id: string; size: number; url: string };
    };
    expect(upload.attachment.size).toBe(size);
    const fetched = await app.executeScript<string[]>(`return window.__fetched.filter((n) => n.endsWith("/attachments"))`);
    expect(fetched).toEqual([
      `morvex-bot-lane://${configuredOrigin().host}/api/morvex-bot/v1/bots/chief-of-staff/attachments`,
    ]);
    // What the service stored, read back over its own HTTP listener.
    const token = await service.token();
    const stored = Buffer.from(
      await (
        await fetch(`${service.httpOrigin}/v1/media/${upload.attachment.id}`, {
          headers: { authorization: `Bearer ${token}` },
        })
      ).arrayBuffer(),
    );
    const sha = (b: Buffer) => createHash("sha256").update(b).digest("hex");
    expect(stored.length).toBe(size);
    expect(sha(stored)).toBe(sha(expected));
    // And the same bytes come back down through the lane.
    const down = await app.executeScript<{ length: number; sha: string }>(
      `const res = await fetch(arguments[0], { headers: { authorization: "Bearer " + arguments[1] } });
       const bytes = new Uint8Array(await res.arrayBuffer());
       const d = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
       return { length: bytes.length, sha: Array.from(d, (x) => x.toString(16).padStart(2, "0")).join("") };`,
      `morvex-bot-lane://${configuredOrigin().host}/api/morvex-bot${upload.attachment.url}`,
      token,
    );
    expect(down).toEqual({ length: size, sha: sha(expected) });
  }, 60_000);
});
