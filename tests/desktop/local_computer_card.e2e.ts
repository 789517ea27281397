// The local-computer card in the real window: a bot's reply asks to list a folder
// (#local, the demo engine's marker for ~/Downloads), the card shows above the
// conversation, "Approve & run" lists the folder of a temporary home through the
// host, the outcome is posted as the user's next message and the bot's follow-up
// quotes the listing. "Deny" runs nothing and posts nothing.
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requireDesktop, startDesktop, type DesktopApp } from "../support/desktop";
import { configuredOrigin, startService, type LocalService } from "../support/service";

const shot = (name: string) => path.join(tmpdir(), `morvex-desktop-${name}.png`);

interface Message {
  id: string;
  role: string;
  text: string;
  status?: string;
}

describe("the local-computer card in the desktop window", () => {
  requireDesktop({ service: true });
  let service: LocalService;
  let app: DesktopApp;
  let scratch: string;
  let home: string;
  let token: string;

  const messages = async (): Promise<Message[]> =>
    ((await service.api("GET", "/v1/bots/chief-of-staff", undefined, token)) as { messages: Message[] })
      .messages;
  const outcomes = async () => (await messages()).filter((m) => m.role === "user" && m.text.startsWith("[Local computer"));

  async function ask(text: string): Promise<void> {
    await app.click(".cb-composer-input");
    await app.keys(".cb-composer-input", `${text}\uE007`);
  }

  beforeAll(async () => {
    scratch = realpathSync(mkdtempSync(path.join(tmpdir(), "morvex-local-card-")));
    home = path.join(scratch, "home");
    mkdirSync(path.join(home, "Downloads", "photos"), { recursive: true });
    mkdirSync(path.join(scratch, "tmp"));
    writeFileSync(path.join(home, "Downloads", "invoice-0423.pdf"), "%PDF-1.4\n");
    writeFileSync(path.join(home, "Downloads", "notes.txt"), "remember the milk\n");
    // No upstream model: the demo engine answers, with its marker for #local.
    service = await startService({ httpsPort: Number(configuredOrigin().port || 443) });
    token = await service.token();
    app = await startDesktop({
      args: [`morvex-bot://auth?token=${encodeURIComponent(token)}`],
      env: { HOME: home, TMPDIR: path.join(scratch, "tmp") },
    });
    await app.waitFor(`return !!document.querySelector(".cb-composer-input")`, 30_000);
  }, 90_000);

  afterAll(async () => {
    await app?.close();
    await service?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("approving lists the folder and the bot's follow-up quotes the listing", async () => {
    await ask("Tidy up my downloads? #local");
    await app.waitFor(`return !!document.querySelector(".cb-local-card")`, 30_000);
    const card = await app.executeScript<string>(`return document.querySelector(".cb-local-card").textContent`);
    expect(card).toContain("Needs access to your computer");
    expect(card).toContain("List local folder");
    expect(card).toContain("~/Downloads");
    expect(card).toContain("Home + /tmp only");
    await app.waitFor(`return !document.querySelector(".cb-composer .cb-stop")`, 30_000);
    await app.screenshot(shot("local-card-desktop"));

    await app.click(".cb-local-card .cb-card-btn.is-primary");
    await app.waitFor(`return !document.querySelector(".cb-local-card")`, 15_000);
    await app.waitFor(
      // A long reply is drawn folded to its head; the whole text is checked below.
      `return [...document.querySelectorAll(".cb-msg-row.is-other")].some((r) => r.textContent.includes("Here is what your computer reported"))`,
      30_000,
    );
    const [posted] = await outcomes();
    const lines = posted.text.split("\n");
    expect(lines.slice(0, 2)).toEqual(["[Local computer · list_dir]", `Path: ${path.join(home, "Downloads")}`]);
    expect(posted.text).toContain("notes.txt\t18 B");
    expect(posted.text).toContain("photos/\tdir");
    expect(posted.text.endsWith("\n\nPlease summarize based on the local result above.")).toBe(true);
    // The page draws the reply as it streams; the stored message is complete once done.
    const followUpOf = (all: Message[]) => all[all.findIndex((m) => m.id === posted.id) + 1];
    await expect
      .poll(async () => followUpOf(await messages())?.status, {
        timeout: 30_000,
      })
      .toBe("done");
    const followUp = followUpOf(await messages());
    expect(followUp.role).toBe("assistant");
    expect(followUp.text).toContain("notes.txt\t18 B");
    expect(followUp.text).toContain("invoice-0423.pdf");
    await app.screenshot(shot("local-card-desktop-followup"));
  }, 120_000);

  it("denying runs nothing and posts nothing", async () => {
    const before = (await outcomes()).length;
    await ask("Once more #local");
    await app.waitFor(`return !!document.querySelector(".cb-local-card")`, 30_000);
    await app.waitFor(`return !document.querySelector(".cb-composer .cb-stop")`, 30_000);
    await app.click(".cb-local-card .cb-card-btn:not(.is-primary)");
    await app.waitFor(`return !document.querySelector(".cb-local-card")`, 10_000);
    // The turn that raised the card is over; give a posted outcome the time to arrive.
    await new Promise((r) => setTimeout(r, 1500));
    expect((await outcomes()).length).toBe(before);
    const last = (await messages()).at(-1)!;
    expect(last.role).toBe("assistant");
    expect(last.text).not.toContain("your computer reported");
  }, 60_000);
});
