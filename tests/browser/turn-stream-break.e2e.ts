// A turn whose event stream breaks part-way while the service carries on: the page
// is not left waiting on a dead stream. The conversation's refresh loop brings the
// finished reply the service stored, without a reload, and the header leaves
// "Replying" once the reply is complete.
import http from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startOpenAiFixture, textReply, type OpenAiFixture } from "../fixtures/openaiFixture";
import { launchChromium, openPage, screenshot, type Browser } from "../support/browser";
import { startService, type LocalService } from "../support/service";
import { builtUi } from "./conversation-support";

// Sits between the page and the service. A turn's event stream is passed on until
// `cutAfter` appears in it; then the page's connection is destroyed while the
// proxy goes on reading the service's stream to its end, so the service sees
// nothing and finishes the turn.
interface BreakingProxy {
  url: string;
  cutAfter: string | null;
  cuts: number;
  serviceFinished: number;
  close(): Promise<void>;
}

async function startBreakingProxy(target: string): Promise<BreakingProxy> {
  const to = new URL(target);
  const sockets = new Set<Socket>();
  const proxy: BreakingProxy = {
    url: "",
    cutAfter: null,
    cuts: 0,
    serviceFinished: 0,
    close: () =>
      new Promise<void>((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
  const server = http.createServer((req, res) => {
    if (process.env.PROXY_DEBUG) console.log("proxy", req.method, req.url);
    const isTurn = req.method === "POST" && /\/bots\/[^/]+\/chat$/.test(req.url ?? "");
    const up = http.request(
      {
        host: to.hostname,
        port: to.port,
        method: req.method,
        path: req.url,
        // The page keeps calling the proxy: the service names the host it was asked on.
        headers: req.headers,
      },
      (upRes) => {
        res.writeHead(upRes.statusCode ?? 502, upRes.headers);
        if (!isTurn || !proxy.cutAfter) {
          upRes.pipe(res);
          return;
        }
        const marker = proxy.cutAfter;
        let seen = "";
        let cut = false;
        upRes.on("data", (chunk: Buffer) => {
          seen += chunk.toString("utf8");
          if (cut) return;
          res.write(chunk);
          if (seen.includes(marker)) {
            cut = true;
            proxy.cuts++;
            // The page's side of the stream dies mid-way, without an end.
            res.socket?.destroy();
          }
        });
        upRes.on("end", () => {
          if (seen.includes('"type":"done"')) proxy.serviceFinished++;
          if (!cut) res.end();
        });
      },
    );
    up.on("error", () => res.destroy());
    req.pipe(up);
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  proxy.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return proxy;
}

let model: OpenAiFixture;
let service: LocalService;
let proxy: BreakingProxy;
let browser: Browser;

beforeAll(async () => {
  model = await startOpenAiFixture();
  service = await startService({
    ui: builtUi(),
    https: false,
    env: { MORVEX_UPSTREAM_URL: model.url, MORVEX_UPSTREAM_MODEL: "fixture-model" },
  });
  proxy = await startBreakingProxy(service.httpOrigin);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await proxy?.close();
  await service?.stop();
  await model?.close();
});

describe("a turn whose stream breaks", () => {
  it("shows the stored reply once the service finishes, without a reload", async () => {
    const words = Array.from({ length: 20 }, (_, i) => `part${i} `);
    model.script([textReply([...words, "and that is all."], 400)]);
    proxy.cutAfter = "part2";
    const token = await service.token();
    const { page } = await openPage(browser, undefined, {
      storage: { "morvex-bot.token": token },
    });
    await page.goto(proxy.url + "/");
    let navigations = 0;
    page.on("framenavigated", (f) => {
      if (f === page.mainFrame()) navigations++;
    });
    const input = page.locator(".cb-composer-input");
    await input.fill("Tell me the whole thing, please.");
    await input.press("Enter");

    const timeline = page.locator(".cb-timeline");
    // The stream is cut while the reply is still being written.
    await expect.poll(() => proxy.cuts, { timeout: 15_000 }).toBe(1);
    await screenshot(page, "turn-stream-break-cut");
    // Meanwhile the reply the service keeps writing shows as it grows.
    await expect.poll(() => timeline.textContent(), { timeout: 10_000 }).toContain("part4");
    expect(await timeline.textContent()).not.toContain("and that is all.");
    // …and the header says the bot is still replying.
    expect(await page.locator(".cb-door-status").textContent()).toContain("Replying");
    await screenshot(page, "turn-stream-break-growing");

    // The service finishes and stores the reply; the page picks it up by itself.
    await expect
      .poll(() => timeline.textContent(), { timeout: 30_000 })
      .toContain("part19 and that is all.");
    expect(proxy.serviceFinished).toBe(1);
    // The turn is over in the page: no Stop button, and the header's status
    // no longer says the bot is replying.
    await expect.poll(() => page.locator(".cb-composer .cb-stop").count(), { timeout: 10_000 }).toBe(0);
    await expect
      .poll(() => page.locator(".cb-door-status").textContent(), { timeout: 10_000 })
      .not.toContain("Replying");
    // The page does not offer to send the message again: the reply is there.
    expect(await page.locator("body").textContent()).not.toContain("Could not reach the network");
    // One copy of the reply, and the page was never reloaded.
    const copies = await page
      .locator("[data-message-id]", { hasText: "part19 and that is all." })
      .count();
    expect(copies).toBe(1);
    expect(navigations).toBe(0);
    await screenshot(page, "turn-stream-break-done");
  }, 60_000);
});
