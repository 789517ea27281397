import { describe, expect, it } from "vitest";
import { BotApiError } from "../core/api/errors";
import { mailTexts } from "../i18n/mail";
import { folderQuery, formatSize, forwardText, mailErrorText, notePreview, reasonText, trustable } from "./logic";

const en = mailTexts("en");
const zh = mailTexts("zh");

describe("mail panel rules", () => {
  it("formats sizes", () => {
    const cases: [number, string][] = [
      [0, "0 B"],
      [1023, "1023 B"],
      [1024, "1.0 KB"],
      [1536, "1.5 KB"],
      [1048575, "1024.0 KB"],
      [3145728, "3.00 MB"],
    ];
    for (const [n, want] of cases) expect(formatSize(n, en)).toBe(want);
    expect(formatSize(12, zh)).toBe("12 字节");
  });

  it("words hold reasons, with the raw word for unknown ones", () => {
    expect(reasonText("unknown_sender", en)).toBe("Sender is not on the allowlist.");
    expect(reasonText("too_large", zh)).toBe("邮件超过大小上限。");
    expect(reasonText(undefined, en)).toBe("Policy quarantined this message.");
    expect(reasonText("greylisted", en)).toBe("greylisted");
    expect(reasonText("toString", en)).toBe("toString");
  });

  it("maps error codes", () => {
    const err = (code: string, message = "boom") => new BotApiError(message, { code, status: 409 });
    expect(mailErrorText(err("address_taken"), en)).toMatch(/^That prefix is taken/);
    expect(mailErrorText(err("no_domain"), en)).toMatch(/^No mail domain is set up yet/);
    expect(mailErrorText(err("invalid_recipient"), en, true)).toBe("That recipient address is invalid");
    expect(mailErrorText(err("invalid_recipient", "bad to"), en)).toBe("Failed: bad to");
    expect(mailErrorText(err("conflict", "dup"), zh)).toBe("操作失败：dup");
  });

  it("builds the starred query without a folder, and forward texts with attachments", () => {
    expect(folderQuery("mb", "starred")).toEqual({ mailboxId: "mb", limit: 100, starred: true, body: true });
    expect(folderQuery("mb", "junk")).toMatchObject({ folder: "junk" });
    expect(forwardText("Body", [{ name: "a.pdf" }, { filename: "b.csv" }], en)).toBe("Body\n\nAttachments: a.pdf, b.csv");
    expect(forwardText("Body", [], en)).toBe("Body");
    expect(trustable("  Ana@Partner.Test ")).toBe("ana@partner.test");
    expect(trustable("no-at-sign")).toBeNull();
    expect(notePreview("x".repeat(61))).toBe(`${"x".repeat(60)}…`);
  });
});
