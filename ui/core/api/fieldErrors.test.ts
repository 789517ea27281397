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
