// A failed upload as the user should read it. A file over the service's size limit
// names the file and the limit in MB; anything else keeps the service's own message,
// never the raw reply body.

import { BotApiError, normalizeError } from "../../core/api/errors";

export interface UploadTexts {
  tooLarge(name: string, limitMb: string): string;
  tooLargeNoLimit(name: string): string;
}

/** "The request body is larger than 26214400 bytes." → 26214400 */
export function limitBytes(message: string): number | null {
  const m = /larger than (\d+) bytes/i.exec(message);
  return m ? Number(m[1]) : null;
}

/** 26214400 → "25"; 1572864 → "1.5" */
export function megabytes(bytes: number): string {
  const mb = bytes / (1024 * 1024);
  return mb >= 10 || Number.isInteger(mb)
    ? String(Math.round(mb))
    : String(Math.round(mb * 10) / 10);
}

/** Raw "upload 413: {json}" texts carry the service's JSON reply; read its message. */
function serviceMessage(message: string): { message: string; code?: string } {
  const brace = message.indexOf("{");
  if (brace >= 0) {
    try {
      const body = JSON.parse(message.slice(brace)) as {
        message?: unknown;
        error?: unknown;
      };
      return {
        message: typeof body.message === "string" ? body.message : message,
        code: typeof body.error === "string" ? body.error : undefined,
      };
    } catch {
      /* not JSON: keep the text */
    }
  }
  return { message };
}

export function uploadFailure(
  error: unknown,
  fileName: string,
  en: UploadTexts,
  zh: UploadTexts,
): BotApiError {
  const e = normalizeError(error);
  if (e.code === "aborted" || e.code === "network") return e;
  const own = serviceMessage(e.message);
  if (e.status === 413 || own.code === "payload_too_large") {
    const bytes = limitBytes(own.message);
    const mb = bytes === null ? null : megabytes(bytes);
    return new BotApiError(
      mb ? en.tooLarge(fileName, mb) : en.tooLargeNoLimit(fileName),
      {
        status: 413,
        code: "payload_too_large",
        path: e.path,
        messageZh: mb ? zh.tooLarge(fileName, mb) : zh.tooLargeNoLimit(fileName),
      },
    );
  }
  if (own.message !== e.message)
    return new BotApiError(own.message, {
      status: e.status,
      code: own.code ?? e.code,
      path: e.path,
      messageZh: e.messageZh,
    });
  return e;
}
