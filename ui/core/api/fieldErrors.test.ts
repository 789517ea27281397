import { describe, expect, it } from "vitest";
import { BotApiError } from "./errors";
import { errorIsFor, fieldErrorOf } from "./fieldErrors";

const refusal = (message: string, messageZh?: string) =>
  new BotApiError(message, { status: 400, code: "bad_request", messageZh });

describe("field errors from the service", () => {
  it.each([
    ["a required field", refusal("name: is required", "name：必填"), "en", { field: "name", message: "is required" }],
    ["the Chinese text in Chinese", refusal("name: is required", "name：必填"), "zh", { field: "name", message: "必填" }],
    ["an item of a list", refusal("tags[2]: longer than 40 characters"), "en", { field: "tags[2]", message: "longer than 40 characters" }],
    ["the body as a whole", refusal("body: malformed JSON"), "en", { field: "body", message: "malformed JSON" }],
    ["the service's quoted field", refusal("`cron` the minute field must stay within 0-59"), "en", { field: "cron", message: "`cron` the minute field must stay within 0-59" }],
    ["the quoted field in Chinese", refusal("`cron` bad", "字段 `cron` 分钟字段必须在 0-59 之间"), "zh", { field: "cron", message: "字段 `cron` 分钟字段必须在 0-59 之间" }],
    ["a missing field in Chinese", refusal("missing field `name`", "缺少字段 `name`"), "zh", { field: "name", message: "缺少字段 `name`" }],
    ["a refusal without a field", refusal("something else went wrong"), "en", null],
    ["not a refusal", new BotApiError("name: gone", { status: 500, code: "internal" }), "en", null],
    ["nothing", null, "en", null],
  ])("%s", (_name, error, lang, want) => {
    expect(fieldErrorOf(error, lang)).toEqual(want);
  });

  it("matches a field and its items, not a field whose name merely starts the same", () => {
    expect(errorIsFor({ field: "tags[2]", message: "x" }, "tags")).toBe(true);
    expect(errorIsFor({ field: "name", message: "x" }, "name")).toBe(true);
    expect(errorIsFor({ field: "nameZh", message: "x" }, "name")).toBe(false);
  });
});
