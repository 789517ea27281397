// The workspace shell as a user meets it: built UI in Chromium against the local service.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import {
  axeViolations,
  launchBrowser,
  openWorkspace,
  startService,
  type Service,
} from "./shellHarness";

let browser: Browser;

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

const mainNames = (page: Page) =>
  page
    .locator('.cb-sidebar [data-section="main"] .cb-row')
    .evaluateAll((rows) => rows.map((r) => r.getAttribute("data-id")));
const hiddenNames = (page: Page) =>
  page
    .locator('.cb-sidebar [data-section="hidden"] .cb-row')
    .evaluateAll((rows) => rows.map((r) => r.getAttribute("data-id")));

describe("workspace as the owner", () => {
  let service: Service;
  let token: string;
  let page: Page;
  let bots: { id: string; kind?: string }[];

  beforeAll(async () => {
    service = await startService();
    token = await service.ownerToken();
    bots = (await service.api(token, "GET", "/v1/bots")).bots;
  });

  afterAll(async () => {
    await page?.context().close();
    await service?.stop();
  });

  it("orders the roster: pinned first, the coordinator next, a pinned hidden bot under Hidden", async () => {
    const plain = bots.filter(
      (b) =>
        b.id !== "chief-of-staff" &&
        b.kind !== "coordinator" &&
        !/^(room|grp)-/.test(b.id),
    );
    expect(plain.length).toBeGreaterThanOrEqual(2);
    const [pinnedHidden, pinned] = [plain[0], plain[plain.length - 1]];
    await service.api(token, "PATCH", `/v1/bots/${pinnedHidden.id}`, {
      pinned: true,
    });
    await service.api(token, "PATCH", `/v1/bots/${pinnedHidden.id}`, {
      hidden: true,
    });
    await service.api(token, "PATCH", `/v1/bots/${pinned.id}`, {
      pinned: true,
    });
    // A room, so the rooms-after-bots rule has something to order.
    const room = (
      await service.api(token, "POST", "/v1/groups", {
        name: "Launch room",
        memberIds: plain.slice(0, 2).map((b) => b.id),
      })
    ).group;

    ({ page } = await openWorkspace(browser, service, { token }));
    const main = await mainNames(page);
    expect(main[0]).toBe(pinned.id);
    expect(main[1]).toBe("chief-of-staff");
    expect(main).not.toContain(pinnedHidden.id);
    // Rooms come after every bot.
    expect(main[main.length - 1]).toBe(room.id);
    const firstRoom = main.findIndex((id) => /^(room|grp)-/.test(id ?? ""));
    expect(firstRoom).toBe(main.length - 1);
    // The rest keep the service's order.
    const rest = main.filter(
      (id) =>
        id !== pinned.id &&
        id !== "chief-of-staff" &&
        !/^(room|grp)-/.test(id ?? ""),
    );
    const serviceOrder = bots
      .map((b) => b.id)
      .filter((id) => rest.includes(id));
    expect(rest).toEqual(serviceOrder);

    const toggle = page.getByRole("button", { name: /^Hidden/ });
    await expect.poll(() => toggle.getAttribute("aria-expanded")).toBe("false");
    expect(await hiddenNames(page)).toEqual([]);
    await toggle.click();
    expect(await hiddenNames(page)).toEqual([pinnedHidden.id]);
    await expect
      .poll(() =>
        page
          .locator(`.cb-row[data-id="${pinnedHidden.id}"] .cb-row__pin`)
          .count(),
      )
      .toBe(1);
  });

  it("row menu changes go to the service and the list reloads", async () => {
    const target = (await mainNames(page)).find(
      (id) => id !== "chief-of-staff" && !/^(room|grp)-/.test(id ?? ""),
    )!;
    const row = page.locator(`.cb-row[data-id="${target}"]`);
    await row.click({ button: "right" });
    const menu = page.getByRole("menu");
    const labels = await menu.getByRole("menuitem").allTextContents();
    expect(labels).toEqual(
      expect.arrayContaining(["Duplicate", "Copy chat ID", "Delete"]),
    );
    await menu.getByRole("menuitem", { name: "Hide" }).click();
    await expect.poll(() => mainNames(page)).not.toContain(target);
    const stored = (await service.api(token, "GET", "/v1/bots")).bots.find(
      (b: { id: string }) => b.id === target,
    );
    expect(stored.hidden).toBe(true);
    // Escape closes a menu without acting.
    await page
      .locator(".cb-sidebar .cb-row")
      .first()
      .click({ button: "right" });
    await expect(page.getByRole("menu").isVisible()).resolves.toBe(true);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("menu").count()).toBe(0);
    // Opened from its button, the menu takes the focus and gives it back.
    const more = page
      .locator(".cb-sidebar .cb-row")
      .first()
      .locator(".cb-row__more");
    await more.focus();
    await page.keyboard.press("Enter");
    await expect
      .poll(() =>
        page
          .getByRole("menuitem")
          .first()
          .evaluate((el) => el === document.activeElement),
      )
      .toBe(true);
    await page.keyboard.press("Escape");
    await expect
      .poll(() => more.evaluate((el) => el === document.activeElement))
      .toBe(true);
  });

  it('Mod+K opens the palette; "stop" keeps Stop all; arrows wrap and Enter picks', async () => {
    await page.locator("body").click({ position: { x: 600, y: 300 } });
    await page.keyboard.press("Control+K");
    const input = page.getByRole("combobox", { name: "Command palette" });
    await expect
      .poll(() => input.evaluate((el) => el === document.activeElement))
      .toBe(true);
    await input.fill("stop");
    // The palette's own results (the header's skill and model pickers hold options too).
    const options = page.locator("#cb-palette-list").getByRole("option");
    await expect
      .poll(() => options.first().getAttribute("data-id"))
      .toBe("act-stop-all");
    const titles = await options.allTextContents();
    for (const t of titles) expect(t.toLowerCase()).toContain("stop");

    await input.fill("");
    const count = await options.count();
    expect(count).toBeGreaterThan(3);
    const selectedIndex = () =>
      options.evaluateAll((els) =>
        els.findIndex((e) => e.getAttribute("aria-selected") === "true"),
      );
    expect(await selectedIndex()).toBe(0);
    await page.keyboard.press("ArrowUp");
    expect(await selectedIndex()).toBe(count - 1);
    await page.keyboard.press("ArrowDown");
    expect(await selectedIndex()).toBe(0);
    await page.keyboard.press("End");
    expect(await selectedIndex()).toBe(count - 1);

    await input.fill("shortcuts");
    await expect
      .poll(() => options.first().getAttribute("data-id"))
      .toBe("act-shortcuts");
    await page.keyboard.press("Enter");
    await expect
      .poll(() => page.getByRole("dialog", { name: "Shortcuts" }).count())
      .toBe(1);
    await expect
      .poll(() =>
        page.getByRole("combobox", { name: "Command palette" }).count(),
      )
      .toBe(0);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  });

  it('"?" types in the composer and opens the sheet elsewhere', async () => {
    const composer = page.locator(".cb-composer textarea").first();
    await composer.click();
    await page.keyboard.type("why?");
    expect(await composer.inputValue()).toContain("why?");
    expect(await page.getByRole("dialog").count()).toBe(0);
    await composer.fill("draft");
    // Mod+/ brings the focus back to the composer, caret at the end.
    await page.getByRole("button", { name: "Status" }).focus();
    await page.keyboard.press("Control+/");
    await expect
      .poll(() =>
        composer.evaluate(
          (el: HTMLTextAreaElement) =>
            el === document.activeElement &&
            el.selectionStart === el.value.length,
        ),
      )
      .toBe(true);
    await composer.fill("");
    await page.getByRole("button", { name: "Status" }).focus();
    await page.keyboard.press("?");
    await expect
      .poll(() => page.getByRole("dialog", { name: "Shortcuts" }).count())
      .toBe(1);
    await page.keyboard.press("Escape");
  });

  it("with two modals open, Escape closes the upper one and the focus returns", async () => {
    const status = page.getByRole("button", { name: "Status" });
    await status.focus();
    await page.keyboard.press("?");
    const sheet = page.getByRole("dialog", { name: "Shortcuts" });
    await expect.poll(() => sheet.count()).toBe(1);
    const sheetClose = sheet.getByRole("button", { name: "Close" });
    await expect
      .poll(() => sheetClose.evaluate((el) => el === document.activeElement))
      .toBe(true);
    // Tab stays inside the top-most dialog.
    await page.keyboard.press("Tab");
    expect(
      await sheetClose.evaluate((el) => el === document.activeElement),
    ).toBe(true);

    await page.keyboard.press("Control+K");
    const palette = page.getByRole("combobox", { name: "Command palette" });
    await expect.poll(() => palette.count()).toBe(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => palette.count()).toBe(0);
    expect(await sheet.count()).toBe(1);
    await expect
      .poll(() => sheetClose.evaluate((el) => el === document.activeElement))
      .toBe(true);

    await page.keyboard.press("Escape");
    await expect.poll(() => sheet.count()).toBe(0);
    await expect
      .poll(() => status.evaluate((el) => el === document.activeElement))
      .toBe(true);

    // A click on the backdrop closes a modal; a click inside does not.
    await page.keyboard.press("?");
    await expect.poll(() => sheet.count()).toBe(1);
    await sheet.locator(".cb-modal__body").click();
    expect(await sheet.count()).toBe(1);
    await page
      .locator(".cb-modal-backdrop")
      .click({ position: { x: 10, y: 10 } });
    await expect.poll(() => sheet.count()).toBe(0);
  });

  it('Stop all with nothing running shows "Nothing was running."', async () => {
    await page.getByRole("button", { name: "Stop all" }).click();
    await expect
      .poll(() => page.locator(".cb-toast").textContent())
      .toContain("Nothing was running.");
    await page
      .locator(".cb-toast")
      .getByRole("button", { name: "Dismiss" })
      .click();
  });

  it("an unread count of 120 shows 99+", async () => {
    // Every bot visible again; the bootstrap opens the coordinator, so count another bot's notifications.
    for (const b of bots)
      await service.api(token, "PATCH", `/v1/bots/${b.id}`, { hidden: false });
    const target = bots.find(
      (b) => b.id !== "chief-of-staff" && !/^(room|grp)-/.test(b.id),
    )!.id;
    const now = Date.now();
    const values = Array.from(
      { length: 120 },
      (_, i) =>
        `('n-e2e-${i}','worker','${target}','main',NULL,'{"title":"Done ${i}"}',${now - i * 1000},NULL)`,
    ).join(",");
    await service.sql(
      `INSERT INTO notifications (id, kind, bot_id, thread_id, room_id, data, created_at, read_at) VALUES ${values};`,
    );
    await page.reload();
    await page.locator(".cb-sidebar .cb-row").first().waitFor();
    const badge = page.locator(
      `.cb-row[data-id="${target}"] [data-testid="unread-count"]`,
    );
    await expect
      .poll(() => badge.textContent(), { timeout: 15_000 })
      .toBe("99+");
  });

  it("a failing row action shows the error deck; Dismiss closes it", async () => {
    const victim = bots.find(
      (b) => b.id !== "chief-of-staff" && !/^(room|grp)-/.test(b.id),
    )!;
    const row = page.locator(`.cb-row[data-id="${victim.id}"]`);
    await row.waitFor();
    // Another window deleted the bot; this one still lists it.
    await service.api(token, "DELETE", `/v1/bots/${victim.id}`);
    await row.click({ button: "right" });
    await page
      .getByRole("menu")
      .getByRole("menuitem", { name: /^(Pin|Unpin)$/ })
      .click();
    const deck = page.locator('.cb-toast[data-kind="error"]');
    await deck.waitFor({ timeout: 10_000 });
    // The service's "not found" for that bot, as the error presentation words it.
    expect(await deck.locator(".cb-toast__title").textContent()).toBe(
      "Something went wrong",
    );
    expect(await deck.locator(".cb-toast__body").textContent()).toMatch(
      /not found/i,
    );
    await deck.getByRole("button", { name: "Dismiss" }).click();
    await expect.poll(() => deck.count()).toBe(0);
  });

  it("palette message search finds a message after a pause and picking it selects its bot", async () => {
    const live = (await service.api(token, "GET", "/v1/bots")).bots.map(
      (b: { id: string }) => b.id,
    );
    const botId = live.find((id: string) => id !== "chief-of-staff") as string;
    const now = Date.now();
    await service.sql(
      `INSERT INTO messages (id, bot_id, thread_id, role, text, status, data, created_at, updated_at) VALUES ('m-e2e-zebra','${botId}','main','assistant','The quarterly zebra census is ready.','done','{}',${now},${now});`,
    );
    await page.keyboard.press("Control+K");
    const input = page.getByRole("combobox", { name: "Command palette" });
    await input.fill("zebra census");
    const hit = page.locator(
      '.cb-palette__item:has(.cb-palette__title:text("zebra census"))',
    );
    await hit.waitFor({ timeout: 5_000 });
    // Labelled with the bot's name, not its id.
    const name = (await service.api(token, "GET", "/v1/bots")).bots.find(
      (b: { id: string }) => b.id === botId,
    ).name;
    expect(await hit.locator(".cb-palette__sub").textContent()).toBe(name);
    await page.keyboard.press("Enter");
    await expect
      .poll(() =>
        page.locator('.cb-row[data-selected="true"]').getAttribute("data-id"),
      )
      .toBe(botId);
  });

  it("lists the selected bot's side chats and switches to one", async () => {
    await service.api(token, "POST", "/v1/bots/chief-of-staff/threads", {
      title: "Launch plan",
    });
    await page.reload();
    await page
      .locator('.cb-row[data-id="chief-of-staff"] .cb-row__main')
      .click();
    const side = page.locator('.cb-sidebar [data-section="side"]');
    const chat = side.getByRole("button", { name: /Launch plan/ });
    await chat.waitFor({ timeout: 10_000 });
    expect(await side.getByRole("button").count()).toBe(1);
    await chat.click();
    await expect.poll(() => chat.getAttribute("aria-current")).toBe("true");
  });

  it("keeps the sidebar collapsed across a reload", async () => {
    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    expect(
      await page.evaluate(() =>
        localStorage.getItem("morvex-bot.railCollapsed"),
      ),
    ).toBe("1");
    await page.reload();
    await page.getByRole("button", { name: "Expand sidebar" }).waitFor();
    expect(
      (await page.locator(".cb-sidebar").boundingBox())!.width,
    ).toBeLessThan(80);
    await page.getByRole("button", { name: "Expand sidebar" }).click();
    expect(
      await page.evaluate(() =>
        localStorage.getItem("morvex-bot.railCollapsed"),
      ),
    ).toBe("0");
  });

  it("has no serious accessibility violations on the workspace, the palette and a modal", async () => {
    expect(await axeViolations(page)).toEqual([]);
    await page.keyboard.press("Control+K");
    await page.getByRole("combobox", { name: "Command palette" }).waitFor();
    expect(await axeViolations(page, ".cb-modal-backdrop")).toEqual([]);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Status" }).focus();
    await page.keyboard.press("?");
    await page.getByRole("dialog", { name: "Shortcuts" }).waitFor();
    expect(await axeViolations(page, ".cb-modal-backdrop")).toEqual([]);
    await page.keyboard.press("Escape");
  });

  it("dark theme changes only the overridden tokens", async () => {
    const tokens = () =>
      page.evaluate(() => {
        const out: Record<string, string> = {};
        const cs = getComputedStyle(document.documentElement);
        for (const sheet of Array.from(document.styleSheets)) {
          let rules: CSSRuleList;
          try {
            rules = sheet.cssRules;
          } catch {
            continue;
          }
          for (const rule of Array.from(rules)) {
            const style = (rule as CSSStyleRule).style;
            if (!style) continue;
            for (const name of Array.from(style))
              if (name.startsWith("--cb-"))
                out[name] = cs.getPropertyValue(name).trim();
          }
        }
        return out;
      });
    const light = await tokens();
    expect(
      await page.evaluate(() => document.documentElement.dataset.theme),
    ).toBe("light");
    // The palette's theme action steps system → light → dark.
    for (
      let i = 0;
      i < 3 &&
      (await page.evaluate(() => document.documentElement.dataset.theme)) !==
        "dark";
      i += 1
    ) {
      await page.keyboard.press("Control+K");
      await page
        .getByRole("combobox", { name: "Command palette" })
        .fill("theme");
      // "Account" (profile and theme) is listed too: pick the theme action itself.
      await page.locator('.cb-palette__item[data-id="act-theme"]').click();
    }
    expect(
      await page.evaluate(() => document.documentElement.dataset.theme),
    ).toBe("dark");
    const dark = await tokens();
    const changed = Object.keys(light).filter((k) => light[k] !== dark[k]);
    const overridden = await page.evaluate(() => {
      const names = new Set<string>();
      for (const sheet of Array.from(document.styleSheets)) {
        for (const rule of Array.from(sheet.cssRules)) {
          const r = rule as CSSStyleRule;
          if (r.selectorText?.includes('[data-theme="dark"]'))
            for (const n of Array.from(r.style)) names.add(n);
        }
      }
      return [...names];
    });
    const aliases = [
      "--cb-tint-violet",
      "--cb-tint-amber",
      "--cb-tint-blue",
      "--cb-tint-green",
      "--cb-tint-red",
      "--cb-on-amber",
      "--cb-on-blue",
      "--cb-on-green",
      "--cb-on-red",
      "--cb-violet-line",
      "--cb-soft-blue-grad",
      "--cb-soft-violet-grad",
      "--cb-onboard-bg",
      "--cb-focus-ring",
      "--cb-control-radius",
    ];
    for (const name of changed)
      expect([...overridden, ...aliases]).toContain(name);
    for (const fixed of [
      "--cb-radius-md",
      "--cb-fs-base",
      "--cb-z-modal",
      "--cb-sidebar-w",
      "--cb-avatar-eye",
      "--cb-code-faint",
    ]) {
      expect(dark[fixed]).toBe(light[fixed]);
    }
    expect(dark["--cb-empty-art-filter"]).toBe("brightness(0) invert(1)");
    expect(Number(dark["--cb-empty-art-ink"])).toBeLessThan(
      Number(light["--cb-empty-art-ink"]),
    );
    expect(
      await page.evaluate(
        () => getComputedStyle(document.documentElement).colorScheme,
      ),
    ).toBe("dark");
    // Back to light for whatever runs next.
    await page.keyboard.press("Control+K");
    await page.getByRole("combobox", { name: "Command palette" }).fill("theme");
    await page.locator('.cb-palette__item[data-id="act-theme"]').click();
  });
});

describe("workspace as a guest", () => {
  let service: Service;

  beforeAll(async () => {
    service = await startService({ allowGuests: true });
  });

  afterAll(async () => {
    await service?.stop();
  });

  it("shows no +, no New room and no owner items in the row menu", async () => {
    const { context, page } = await openWorkspace(browser, service);
    try {
      expect(
        await page.getByRole("button", { name: "Add", exact: true }).count(),
      ).toBe(0);
      expect(await page.getByRole("button", { name: "New room" }).count()).toBe(
        0,
      );
      await page
        .locator(".cb-sidebar .cb-row")
        .first()
        .click({ button: "right" });
      const items = await page
        .getByRole("menu")
        .getByRole("menuitem")
        .allTextContents();
      expect(items.length).toBeGreaterThan(0);
      for (const owner of ["Duplicate", "Edit", "Delete"])
        expect(items).not.toContain(owner);
      expect(items).toEqual(expect.arrayContaining(["Copy chat ID"]));
    } finally {
      await context.close();
    }
  });
});

describe("roster of two entries", () => {
  let service: Service;

  beforeAll(async () => {
    service = await startService();
  });

  afterAll(async () => {
    await service?.stop();
  });

  it("Mod+3 does nothing; Mod+2 selects the second entry", async () => {
    const token = await service.ownerToken();
    const { bots } = await service.api(token, "GET", "/v1/bots");
    const { groups = [] } = await service
      .api(token, "GET", "/v1/groups")
      .catch(() => ({ groups: [] }));
    for (const g of groups)
      await service
        .api(token, "DELETE", `/v1/groups/${g.id}`)
        .catch(() => undefined);
    for (const b of bots.slice(2))
      await service.api(token, "DELETE", `/v1/bots/${b.id}`);
    const { context, page } = await openWorkspace(browser, service, { token });
    try {
      await expect
        .poll(() => page.locator(".cb-sidebar .cb-row").count())
        .toBe(2);
      const selected = () =>
        page.locator('.cb-row[data-selected="true"]').getAttribute("data-id");
      const before = await selected();
      await page.locator("body").click({ position: { x: 640, y: 200 } });
      await page.keyboard.press("Control+3");
      await new Promise((r) => setTimeout(r, 300));
      expect(await selected()).toBe(before);
      await page.keyboard.press("Control+2");
      await expect.poll(selected).toBe(bots[1].id);
    } finally {
      await context.close();
    }
  });
});
