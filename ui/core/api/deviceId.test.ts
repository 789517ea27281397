// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
});

async function freshPageLoad() {
  vi.resetModules();
  return import("./device");
}

describe("device id", () => {
  it("is made once and kept in storage", async () => {
    const { deviceId } = await freshPageLoad();
    const id = deviceId();
    expect(id).toMatch(/^dev_[0-9a-z]+$/);
    expect(localStorage.getItem("morvex-bot.device-id")).toBe(id);
    expect((await freshPageLoad()).deviceId()).toBe(id);
  });

  it("with storage blocked, each page load has its own dev_session_ id", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("blocked", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("blocked", "SecurityError");
    });
    const first = await freshPageLoad();
    const a = first.deviceId();
    expect(first.deviceId()).toBe(a);
    const b = (await freshPageLoad()).deviceId();
    expect(a).toMatch(/^dev_session_[0-9a-z]{1,8}$/);
    expect(b).toMatch(/^dev_session_/);
    expect(a).not.toBe(b);
    expect((await freshPageLoad()).currentEngine()).toBe("claude");
  });
});
