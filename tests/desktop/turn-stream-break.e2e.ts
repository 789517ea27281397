// A turn whose event stream breaks in the real window while the service carries
// on: the connections between the window and the service are cut part-way through
// the reply (at the TCP level, so the service itself sees nothing and finishes the
// turn). The conversation's refresh loop then shows the stored reply, without a
// reload, and the header leaves "Replying".
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startOpenAiFixture, textReply, type OpenAiFixture } from "../fixtures/openaiFixture";
import { requireDesktop, startDesktop, type DesktopApp } from "../support/desktop";
import { configuredOrigin, startService, type LocalService } from "../support/service";

// Listens on the window's fixed origin and relays to the service. cut() drops the
// window's side of every open connection and keeps reading the service's side, so
// the service's writes go on succeeding.
async function startRelay(listenPort: number, targetPort: number) {
  const pairs = new Set<{ client: net.Socket; server: net.Socket }>();
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, "127.0.0.1");
    const pair = { client, server: upstream };
    pairs.add(pair);
    client.pipe(upstream);
    upstream.pipe(client);
    const drop = () => pairs.delete(pair);
    client.on("error", drop);
    upstream.on("error", drop);
    upstream.on("close", () => {
      drop();
      if (!client.destroyed) client.resetAndDestroy();
    });
  });
  // The fixed port may still hold the last suite's closing connections for a while.
  for (let tries = 0; ; tries++) {
    try {
      await new Promise<void>((resolve, reject) => {
        server.once("error", reject);
        server.listen(listenPort, "127.0.0.1", () => {
          server.off("error", reject);
          resolve();
        });
      });
      break;
    } catch (e) {
      if ((e as { code?: string }).code !== "EADDRINUSE" || tries >= 60) throw e;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
  return {
    // Resets rather than closes: a close from this side would leave the fixed
    // port in TIME_WAIT, and the next suite's service could not listen on it.
    cut() {
      for (const p of pairs) {
        p.server.unpipe(p.client);
        p.client.resetAndDestroy();
        p.server.resume();
      }
      pairs.clear();
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const p of pairs) {
          p.client.resetAndDestroy();
          p.server.destroy();
        }
        server.close(() => resolve());
      }),
  };
}

describe("a turn whose stream breaks in the desktop window", () => {
  requireDesktop({ service: true });
  let model: OpenAiFixture;
  let service: LocalService;
  let relay: Awaited<ReturnType<typeof startRelay>>;
  let app: DesktopApp;

  beforeAll(async () => {
    model = await startOpenAiFixture();
    service = await startService({
      env: { MORVEX_UPSTREAM_URL: model.url, MORVEX_UPSTREAM_MODEL: "fixture-model" },
    });
    relay = await startRelay(
      Number(configuredOrigin().port || 443),
      Number(new URL(service.httpsOrigin).port),
    );
    const token = await service.token();
    app = await startDesktop({ args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`] });
    await app.waitFor(`return !!document.querySelector(".cb-composer-input")`, 30_000);
  }, 90_000);

  afterAll(async () => {
    await app?.close();
    await relay?.close();
    await service?.stop();
    await model?.close();
  });

  it("shows the stored reply once the service finishes, without a reload", async () => {
    const words = Array.from({ length: 20 }, (_, i) => `part${i} `);
    model.script([textReply([...words, "and that is all."], 400)]);
    await app.executeScript(`window.__sameDocument = true; return true;`);
    await app.click(".cb-composer-input");
    await app.keys(".cb-composer-input", "Tell me the whole thing, please.\uE007");
    await app.waitFor(
      `const live = document.querySelector("[data-message-id='streaming']");
       return !!live && live.textContent.includes("part2")`,
      20_000,
    );
    relay.cut();
    await app.waitFor(
      `return document.querySelector(".cb-timeline")?.textContent.includes("part19 and that is all.")`,
      40_000,
    );
    await app.waitFor(`return !document.querySelector(".cb-composer .cb-stop")`, 10_000);
    await app.waitFor(
      `return !(document.querySelector(".cb-door-status")?.textContent ?? "").includes("Replying")`,
      10_000,
    );
    const copies = await app.executeScript<number>(
      `return [...document.querySelectorAll("[data-message-id]")].filter((m) => m.textContent.includes("part19 and that is all.")).length`,
    );
    expect(copies).toBe(1);
    expect(await app.executeScript<boolean>(`return window.__sameDocument === true`)).toBe(true);
    // Only one turn reached the model: nothing was sent again.
    expect(model.requests.length).toBe(1);
    // The reply came back by itself, so the page offers no retry that would send it again.
    const failure = await app.executeScript<boolean>(
      `return document.body.textContent.includes("Could not reach the network")`,
    );
    expect(failure).toBe(false);
    await app.screenshot(path.join(tmpdir(), "morvex-desktop-turn-stream-break.png"));
  }, 90_000);
});
