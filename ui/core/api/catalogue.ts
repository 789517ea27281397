// The API operations of the client, one row each, generated from
// contract/catalogue.json (npm run gen). Paths use {name} for the segments the
// caller fills in (URL-encoded). catalogue.test.ts checks the table against the
// catalogue so the two cannot drift. This module holds only types: the table
// itself loads with the workspace (./operations), the session rows with the
// entry script (./sessionOperations).
import type { OPERATIONS } from "./generated/contract";

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

/**
 * - "json": the caller's object (with `defaults` under and `fixed` over it);
 * - "empty": the literal "{}";
 * - "none": no body;
 * - "multipart": a form (uploads and transcription, written out in the client).
 */
export type BodyKind = "json" | "empty" | "none" | "multipart";

/** text: as given; number: decimal; flag: "1" when true; bit: "1" / "0". */
export type QueryKind = "text" | "number" | "flag" | "bit";

export interface OperationSpec {
  readonly method: HttpMethod;
  readonly path: string;
  readonly body: BodyKind;
  readonly query?: Readonly<Record<string, QueryKind>>;
  /** Send "?" even when no query option is set. */
  readonly alwaysQuery?: boolean;
  readonly defaults?: Readonly<Record<string, unknown>>;
  readonly fixed?: Readonly<Record<string, unknown>>;
  /** A bare string argument is sent as this one field. */
  readonly scalar?: string;
  /** Implemented by hand in the client (streams, uploads, audio, session calls). */
  readonly custom?: true;
}

export type Catalogue = typeof OPERATIONS;
export type OperationName = keyof Catalogue;
