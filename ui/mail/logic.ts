// The mail panel's rules: sizes, reason and error texts, folders, forward drafts.
import { normalizeError } from "../core/api/errors";
import type { MailTexts } from "../i18n/mail";

export type FolderId = "inbox" | "starred" | "sent" | "drafts" | "archive" | "junk" | "trash" | "notes" | "settings";
export const FOLDERS: readonly FolderId[] = [
  "inbox",
  "starred",
  "sent",
  "drafts",
  "archive",
  "junk",
  "trash",
  "notes",
  "settings",
];

/** Folders whose content is a message list. */
export function listsMessages(f: FolderId): boolean {
  return f !== "drafts" && f !== "notes" && f !== "settings";
}

/** The message query of a folder: "starred" names no folder. */
export function folderQuery(mailboxId: string, f: FolderId) {
  return f === "starred"
    ? { mailboxId, limit: 100, starred: true, body: true }
    : { mailboxId, limit: 100, folder: f, body: true };
}

/** "512 B", "1.5 KB", "3.00 MB". */
export function formatSize(bytes: number, t: MailTexts): string {
  if (bytes < 1024) return t.bytes.replace("{n}", String(bytes));
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

/** Why a held message was held, in words. */
export function reasonText(reason: string | undefined, t: MailTexts): string {
  if (!reason) return t.reasons.none;
  const known = t.reasons as Record<string, string>;
  return Object.hasOwn(known, reason) && reason !== "none" ? known[reason] : reason;
}

/** A failed call in the panel's words (by the service's error code). */
export function mailErrorText(error: unknown, t: MailTexts, forward = false): string {
  const e = normalizeError(error);
  if (forward && e.code === "invalid_recipient") return t.errors.invalid_recipient;
  if (e.code === "no_domain" || e.code === "address_taken" || e.code === "smtp_not_configured") {
    return t.errors[e.code];
  }
  return t.errors.failed + (e.message || String(error));
}

/** A forward draft's text: with attachments it ends with their names. */
export function forwardText(text: string, attachments: readonly { name?: string; filename?: string }[] | undefined, t: MailTexts): string {
  const names = (attachments ?? []).map((a) => a.name ?? a.filename ?? "").filter(Boolean);
  if (names.length === 0) return text;
  return `${text}\n\n${t.reader.attachments}${names.join(", ")}`;
}

/** A sender that "Trust sender" can allow, or null. */
export function trustable(from: string | undefined): string | null {
  const s = (from ?? "").trim().toLowerCase();
  return s.includes("@") ? s : null;
}

export function notePreview(text: string | undefined): string {
  const s = text ?? "";
  return s.length > 60 ? `${s.slice(0, 60)}…` : s;
}

export function localStamp(iso: string | undefined, withTime: boolean, zone: string | null): string {
  if (!iso) return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  const opts: Intl.DateTimeFormatOptions = withTime
    ? { dateStyle: "medium", timeStyle: "short" }
    : { dateStyle: "medium" };
  try {
    return d.toLocaleString(undefined, zone ? { ...opts, timeZone: zone } : opts);
  } catch {
    return d.toLocaleString(undefined, opts);
  }
}
