import { describe, expect, it } from "vitest";
import { BotApiError, isNetworkLike, normalizeError, presentError, remedyOf, type Remedy } from "./errors";

describe("network-like failures", () => {
  it.each([
    "Load failed",
    "Failed to fetch",
    "NetworkError when attempting to fetch resource.",
    "Network request failed",
    "The network connection was lost.",
    "The Internet connection appears to be offline.",
    "error sending request for url",
    "error trying to connect: tcp connect error",
    "dns error: failed to lookup address",
    "Connection refused (os error 111)",
    "Connection timed out. Please retry.",
  ])("%s", (text) => {
    expect(isNetworkLike(text)).toBe(true);
    expect(isNetworkLike(new Error(text))).toBe(true);
    const e = normalizeError(text, "/v1/x");
    expect([e.message, e.code, e.path]).toEqual(["network", "network", "/v1/x"]);
  });

  it.each([
    ["a TypeError of any text", Object.assign(new TypeError("boom")), true],
    ["a code of network", { code: "network", message: "x" }, true],
    ["a plain failure", new Error("quota exceeded"), false],
    ["a timeout word alone", "timeout", false],
  ])("%s", (_, value, expected) => {
    expect(isNetworkLike(value)).toBe(expected);
  });

  it("keeps the status of a network failure", () => {
    expect(normalizeError({ code: "network", status: 502 }).status).toBe(502);
  });
});

describe("normalisation", () => {
  it("keeps an existing BotApiError and fills only a missing path", () => {
    const e = new BotApiError("x", { status: 404 });
    expect(normalizeError(e, "/v1/a")).toBe(e);
    expect(e.path).toBe("/v1/a");
    expect(normalizeError(e, "/v1/b").path).toBe("/v1/a");
  });

  it.each([
    ["an AbortError", new DOMException("The operation was aborted.", "AbortError"), "The operation was aborted."],
    ["the direct transport's cancel text", new Error("Request cancelled"), "Request cancelled"],
    ["a bare string, any case", "REQUEST CANCELED by user", "REQUEST CANCELED by user"],
    ["a code of aborted without text", { code: "aborted", message: "" }, "aborted"],
  ])("%s becomes code aborted", (_, value, message) => {
    const e = normalizeError(value);
    expect(e.code).toBe("aborted");
    expect(e.message).toBe(message);
  });

  it("copies the fields of an error object", () => {
    const e = normalizeError({
      message: "no",
      error: "quota",
      status: 402,
      loginUrl: "/login",
      actions: ["upgrade", 3],
      allowed: ["a"],
      retryAfter: 30,
      messageZh: "不",
    });
    expect(e).toBeInstanceOf(BotApiError);
    expect(e.name).toBe("BotApiError");
    expect({ ...e, message: e.message }).toMatchObject({
      message: "no",
      code: "quota",
      status: 402,
      loginUrl: "/login",
      actions: ["upgrade"],
      allowed: ["a"],
      retryAfter: 30,
      messageZh: "不",
    });
  });

  it.each([
    [{ error: "bad_thing" }, "bad_thing"],
    ["plain text", "plain text"],
    [42, "42"],
    [null, "null"],
  ])("message of %j", (value, message) => {
    expect(normalizeError(value).message).toBe(message);
  });
});

describe("remedy, first rule that applies", () => {
  it.each<[string, ConstructorParameters<typeof BotApiError>[1], Remedy]>([
    ["402 with only retry", { status: 402, actions: ["retry"] }, "upgrade"],
    ["403", { status: 403 }, "login"],
    ["401", { status: 401 }, "login"],
    ["429", { status: 429 }, "retry"],
    ["404 without actions", { status: 404 }, "dismiss"],
    ["503", { status: 503 }, "retry"],
    ["network", { code: "network" }, "retry"],
    ["quota code", { code: "quota" }, "upgrade"],
    ["unauthorized code", { code: "unauthorized" }, "login"],
    ["official models only beats 402", { status: 402, code: "official_models_only" }, "switch_model"],
    ["switch_model action beats login", { status: 401, actions: ["switch_model"] }, "switch_model"],
    ["login action on a 500", { status: 500, actions: ["login"] }, "login"],
    ["retry action on a 404", { status: 404, actions: ["retry"] }, "retry"],
  ])("%s", (_, fields, remedy) => {
    expect(remedyOf(new BotApiError("x", fields))).toBe(remedy);
  });
});

describe("presentation", () => {
  const cases: [string, string, string, string][] = [
    ["en", "Sign in required", "Sign in", "Could not reach the network. Check your connection and retry."],
    ["zh-CN", "需要登录", "登录", "网络连接失败，请检查网络后重试。"],
    ["ja-JP", "ログインが必要です", "ログイン", "ネットワークに接続できませんでした。再試行してください。"],
    ["ko", "로그인이 필요합니다", "로그인", "네트워크에 연결하지 못했습니다. 다시 시도해 주세요."],
  ];
  it.each(cases)("%s", (locale, loginTitle, loginLabel, networkBody) => {
    const login = presentError(new BotApiError("x", { status: 401, loginUrl: "/in" }), locale);
    expect([login.title, login.actionLabel, login.action, login.loginUrl]).toEqual([loginTitle, loginLabel, "login", "/in"]);
    const net = presentError(new TypeError("Failed to fetch"), locale);
    expect([net.body, net.action, net.code]).toEqual([networkBody, "retry", "network"]);
    expect(net.upgradeUrl).toMatch(/\/pricing$/);
  });

  it.each([
    ["en", { status: 402 }, "Plan limit", "Upgrade"],
    ["zh", { status: 402 }, "额度不足", "套餐"],
    ["ja", { code: "official_models_only" }, "公式モデルに切替", "モデル変更"],
    ["ko", { status: 404 }, "오류", "닫기"],
    ["fr", { status: 500 }, "Temporary failure", "Retry"],
    ["ja", { status: 500 }, "一時的な失敗", "再試行"],
  ] as const)("%s %j", (locale, fields, title, label) => {
    const p = presentError(new BotApiError("m", fields), locale);
    expect([p.title, p.actionLabel]).toEqual([title, label]);
  });

  it.each([
    ["Chinese prefers messageZh", "zh", { message: "Nope", messageZh: "不行" }, "不行"],
    ["Chinese without messageZh shows English", "zh", { message: "Nope" }, "Nope"],
    ["English ignores messageZh", "en", { message: "Nope", messageZh: "不行" }, "Nope"],
    ["[object Object] counts as absent", "en", { message: "[object Object]" }, "Please try again."],
    ["empty message in Chinese", "zh", { message: "" }, "请稍后重试。"],
    ["empty message in Korean", "ko", { message: "" }, "Please try again."],
  ] as const)("%s", (_, locale, body, expected) => {
    expect(presentError(body, locale).body).toBe(expected);
  });

  it("a cancellation is 'Stopped' with nothing to show", () => {
    expect(presentError(new DOMException("x", "AbortError"), "zh")).toMatchObject({
      title: "已停止",
      body: "",
      action: "dismiss",
      code: "aborted",
    });
  });
});
