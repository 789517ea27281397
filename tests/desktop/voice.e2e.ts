// Dictation in the real window: WebKit's fake microphone (switched on only by the
// test flag MORVEX_TEST_MOCK_CAPTURE=1) records, and each recording reaches the
// service's transcription. A window driven over WebDriver has its capture requests
// granted by WebKit's automation session, so the program's own microphone dialog is
// never raised here; the rule behind that dialog (ask once, keep the answer, never the
// camera) has its table in tests/unit/host/microphone_test.cpp.
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requireDesktop, startDesktop, type DesktopApp } from "../support/desktop";
import { configuredOrigin, startService, type LocalService } from "../support/service";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe("dictation in the desktop window", () => {
  requireDesktop({ service: true });
  let service: LocalService;
  let app: DesktopApp;

  beforeAll(async () => {
    service = await startService({
      httpsPort: Number(configuredOrigin().port || 443),
      quiet: false,
    });
    const token = await service.token();
    app = await startDesktop({
      args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`],
      env: { MORVEX_TEST_MOCK_CAPTURE: "1" },
    });
    await app.waitFor(`return !!document.querySelector(".cb-composer .cb-voice")`, 30_000);
  }, 90_000);

  afterAll(async () => {
    await app?.close();
    await service?.stop();
  });

  const transcriptions = () =>
    service.log.filter((l) => l.includes("POST /api/morvex-bot/v1/audio/transcriptions")).length;

  async function dictateOnce(): Promise<void> {
    await app.click(".cb-composer .cb-voice");
    await app.waitFor(`return !!document.querySelector(".cb-voice-hint")`, 20_000);
    await sleep(1500);
    await app.click(".cb-composer .cb-voice");
    await app.waitFor(`return !document.querySelector(".cb-voice-hint")`, 30_000);
  }

  it("records from the microphone and sends each recording to the service", async () => {
    const before = transcriptions();
    await dictateOnce();
    await app.windowScreenshot(path.join(tmpdir(), "morvex-desktop-voice-recorded.png"));
    const until = Date.now() + 20_000;
    while (transcriptions() === before && Date.now() < until) await sleep(100);
    expect(transcriptions(), service.log.slice(-20).join("\n")).toBe(before + 1);
    // The fake device plays a tone: the composer says nothing was heard, or shows what
    // the recogniser made of it.
    await app.waitFor(
      `return !!document.querySelector(".cb-notice-line") || !!document.querySelector(".cb-composer textarea")?.value`,
      20_000,
    );
    // The button shows on an empty composer: empty it as typing would.
    await app.executeScript(
      `const t = document.querySelector(".cb-composer textarea");
       if (t && t.value) {
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(t, "");
         t.dispatchEvent(new Event("input", { bubbles: true }));
       }
       return null;`,
    );
    await app.waitFor(`return !!document.querySelector(".cb-composer .cb-voice")`, 10_000);

    // And again: a second recording goes the same way.
    await dictateOnce();
    const again = Date.now() + 20_000;
    while (transcriptions() === before + 1 && Date.now() < again) await sleep(100);
    expect(transcriptions()).toBe(before + 2);
  }, 120_000);
});
