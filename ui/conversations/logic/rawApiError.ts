// Detection and one-line summary of an assistant text that is really a raw API error body.

const OK_STATUS =
  /"status"\s*:\s*"(?:ok|success|succeeded|done|complete|completed)"/i;

export function looksLikeRawApiError(text: string): boolean {
  const body = (text ?? "").replace(/^\s+/, "");
  if (!body.startsWith("{") && !body.startsWith("[")) return false;
  const head = body.slice(0, 200);
  if (/"(?:error|errors|detail)"\s*:/.test(head)) return true;
  return /"(?:message|code|status)"\s*:/.test(head) && !OK_STATUS.test(head);
}

function describe(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  if (typeof value === "string") return value;
  if (
    typeof value === "object" &&
    typeof (value as { message?: unknown }).message === "string"
  ) {
    return (value as { message: string }).message;
  }
  return JSON.stringify(value);
}

/** The one-line summary under "The API returned an error", at most 160 characters. */
export function rawApiErrorSummary(text: string): string {
  let line = "";
  try {
    const parsed = JSON.parse(text.trim()) as Record<string, unknown>;
    const obj = Array.isArray(parsed)
      ? (parsed[0] as Record<string, unknown>)
      : parsed;
    if (obj && typeof obj === "object") {
      line =
        describe(obj.error) ??
        describe(obj.detail) ??
        describe(obj.message) ??
        describe(obj.errors) ??
        "";
    }
  } catch {
    line = "";
  }
  if (!line) line = text.trim().replace(/\s+/g, " ");
  return line.length > 160 ? line.slice(0, 159) + "…" : line;
}
