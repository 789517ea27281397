// Voice in Chromium against the local service: a fake microphone that plays a
// sentence espeak-ng spoke, dictated through the service's transcription into the
// composer; browser recognition's interim results merging into what was typed; and
// "Speak reply" asking the service for speech and reading one reply at a time.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  collectConsole,
  launchChromium,
  openPage,
  screenshot,
  type Browser,
  type Page,
} from "../support/browser";
import { startService, type RunningService } from "./conversation-support";

const SENTENCE = "hello world testing one two three";
let service: RunningService;
let browser: Browser;

const input = (page: Page) => page.locator(".cb-composer-input");
const voiceButton = (page: Page) => page.locator(".cb-composer .cb-voice");

async function openApp(init?: string): Promise<Page> {
  const { page } = await openPage(browser, undefined, {
    storage: {
      "morvex-bot.token": service.token,
      "morvex-bot.onboarded": "1",
      "morvex-bot.osPermissions.done": "1",
    },
    init,
  });
  await page.goto(service.url + "/");
  await input(page).waitFor();
  return page;
}

beforeAll(async () => {
  const dir = mkdtempSync(path.join(tmpdir(), "voice-e2e-"));
  const wav = path.join(dir, "sentence.wav");
  execFileSync("espeak-ng", ["-v", "en-us", "-s", "150", "-g", "4", "-w", wav, SENTENCE]);
  service = await startService();
  browser = await launchChromium({
    args: [
      "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream",
      `--use-file-for-fake-audio-capture=${wav}`,
      "--autoplay-policy=no-user-gesture-required",
    ],
  });
});

afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

describe("dictation", () => {
  it("records through the service when the browser has no recognition, and fills the composer", async () => {
    const page = await openApp(
      "delete window.SpeechRecognition; delete window.webkitSpeechRecognition;",
    );
    const log = collectConsole(page);
    const button = voiceButton(page);
    await expect(button.getAttribute("title")).resolves.toBe(
      "Voice (browser STT · cloud ASR fallback)",
    );
    await button.click();
    await page.locator(".cb-voice-hint", { hasText: "tap again to stop" }).waitFor();
    await expect(button.getAttribute("aria-label")).resolves.toBe("Stop listening");
    await screenshot(page, "voice-recording");
    // Let the fake microphone play the sentence once (about 3 s).
    await page.waitForTimeout(4500);
    const reply = page.waitForResponse((r) => r.url().endsWith("/v1/audio/transcriptions"));
    await button.click();
    const answered = await reply;
    expect(answered.status(), log.join("\n")).toBe(200);
    await page.waitForFunction(
      () => (document.querySelector(".cb-composer-input") as HTMLTextAreaElement).value !== "",
      undefined,
      { timeout: 30_000 },
    );
    const text = await input(page).inputValue();
    const said = new Set(SENTENCE.split(" "));
    expect(text.split(/\s+/).some((w) => said.has(w)), text).toBe(true);
    await expect(page.locator(".cb-voice-hint").count()).resolves.toBe(0);
    await screenshot(page, "voice-dictated");
    await page.context().close();
  });

  it("a click and a second click at once dictate nothing and say why", async () => {
    const page = await openApp(
      "delete window.SpeechRecognition; delete window.webkitSpeechRecognition;",
    );
    let uploads = 0;
    page.on("request", (r) => {
      if (r.url().endsWith("/v1/audio/transcriptions")) uploads++;
    });
    await voiceButton(page).click();
    await page.locator(".cb-voice-hint").waitFor();
    await voiceButton(page).click();
    const notice = page.locator(".cb-notice-line");
    await notice.waitFor();
    // Stopped before the recorder gave data: too short. Chromium's recorder may already
    // have written its WebM header and nothing else (110 bytes), which the service also
    // calls too short; a little later it holds a few frames, heard as nothing.
    expect(["Recording too short", "No speech recognized"]).toContain(await notice.textContent());
    expect(uploads).toBeLessThanOrEqual(1);
    await expect(input(page).inputValue()).resolves.toBe("");
    await page.context().close();
  });

  it("interim results give way to the final transcript; a denied browser recognition records instead", async () => {
    // A stand-in for the engine's recognition: "hel", "hello", then the final "hello",
    // or a refusal when the page sets window.__deny.
    const page = await openApp(`
      window.__recognitions = [];
      window.SpeechRecognition = window.webkitSpeechRecognition = class {
        start() {
          window.__recognitions.push({ lang: this.lang, continuous: this.continuous, interim: this.interimResults });
          const emit = (list) => this.onresult && this.onresult({ results: list.map(([t, f]) => Object.assign([{ transcript: t }], { isFinal: f })) });
          setTimeout(() => {
            if (window.__deny) { this.onerror && this.onerror({ error: "not-allowed" }); this.onend && this.onend(); return; }
            emit([["hel", false]]);
            emit([["hello", false]]);
            emit([[" hello ", true]]);
            this.onend && this.onend();
          }, 50);
        }
        stop() { this.onend && this.onend(); }
        abort() {}
      };
    `);
    await screenshot(page, "voice-before-recognition");
    const log = collectConsole(page);
    await voiceButton(page).click();
    await page.waitForTimeout(500);
    const started = await page.evaluate(() => (window as unknown as { __recognitions: unknown[] }).__recognitions);
    expect(started, log.join("\n")).toEqual([{ lang: "en-US", continuous: false, interim: true }]);
    await expect(input(page).inputValue()).resolves.toBe("hello");

    await page.evaluate(() => ((window as unknown as { __deny: boolean }).__deny = true));
    await input(page).fill("");
    const upload = page.waitForRequest((r) => r.url().endsWith("/v1/audio/transcriptions"));
    await voiceButton(page).click();
    await page.locator(".cb-voice-hint", { hasText: "transcribe" }).waitFor();
    await page.waitForTimeout(1500);
    await voiceButton(page).click();
    await upload;
    await page.context().close();
  });
});

describe("Speak reply", () => {
  it("asks the service for speech in the reply's voice and reads one reply at a time", async () => {
    // A reply already there when the page opens.
    await service.api("POST", "/v1/bots/chief-of-staff/chat", {
      text: "Say something I can listen to",
      stream: false,
      mode: "chat",
    });
    const page = await openApp();
    const log = collectConsole(page);
    const speechBodies: Record<string, unknown>[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/v1/audio/speech")) speechBodies.push(JSON.parse(r.postData() ?? "{}"));
    });
    const speak = page.locator(".cb-msg-row.is-other .cb-msg-footer .cb-speak").last();
    await speak.waitFor({ timeout: 30_000 });
    const media = page.waitForResponse((r) => /\/v1\/media\/m_/.test(r.url()));
    await speak.click();
    await expect(speak.getAttribute("title")).resolves.toBe("Speaking");
    expect((await media).status(), log.join("\n")).toBe(200);
    await screenshot(page, "voice-speaking");
    expect(speechBodies).toHaveLength(1);
    expect(speechBodies[0]).toMatchObject({ voice: "Vivian", model: "tts-1" });
    expect(String(speechBodies[0].input).length).toBeLessThanOrEqual(2400);
    // Reading ends by itself; the button offers it again.
    await page.waitForFunction(
      () => !document.querySelector(".cb-speak.is-speaking"),
      undefined,
      { timeout: 60_000 },
    );
    await page.context().close();
  });
});
