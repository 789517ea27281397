// The service refuses a body field by field: a 400 "bad_request" whose message
// reads "<field>: <what is wrong>" (and the same in Chinese). Forms show that
// text beside the field it names.
import { normalizeError } from "./errors";

export interface FieldError {
  /** The field as the service names it: "name", "tags[2]", or "body". */
  field: string;
  message: string;
}

const QUOTED = /^(?:缺少)?(?:字段\s*)?`([A-Za-z_][\w.]*(?:\[\d+\])*)`/;
const SHAPE = /^([A-Za-z_][\w.]*(?:\[\d+\])*)\s*[:：]\s*(.+)$/s;

/** The field a refusal names, with its message in the interface language; null otherwise. */
export function fieldErrorOf(error: unknown, lang = "en"): FieldError | null {
  if (error === null || error === undefined) return null;
  const e = normalizeError(error);
  if (e.code !== "bad_request" && e.status !== 400 && e.status !== 422) return null;
  const text = lang === "zh" && e.messageZh ? e.messageZh : e.message;
  const m = SHAPE.exec(text.trim());
  if (m) return { field: m[1], message: m[2].trim() };
  // The service's own wording quotes the field: "`cron` the minute field …",
  // "字段 `cron` …", "缺少字段 `name`"; the whole sentence is the message.
  const q = QUOTED.exec(text.trim());
  return q ? { field: q[1], message: text.trim() } : null;
}

/** Whether a field error belongs to `name` (the field itself or one of its items). */
export function errorIsFor(err: FieldError | null, name: string): boolean {
  if (!err) return false;
  return err.field === name || err.field.startsWith(`${name}[`) || err.field.startsWith(`${name}.`);
}
