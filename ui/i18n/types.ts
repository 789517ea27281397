import type { en } from "./en";

/** Turns literal texts into plain strings, keeping the shape (objects and lists). */
export type Widen<T> = T extends string
  ? string
  : T extends readonly (infer U)[]
    ? Widen<U>[]
    : T extends object
      ? { [K in keyof T]: Widen<T[K]> }
      : T;

type DeepPartial<T> = T extends string
  ? string
  : T extends readonly (infer U)[]
    ? DeepPartial<U>[]
    : T extends object
      ? { [K in keyof T]?: DeepPartial<T[K]> }
      : T;

/** The full dictionary every complete language (en, zh) provides: a missing key fails the type check. */
export type Dictionary = Widen<typeof en>;
export type SectionName = keyof Dictionary;
/** Japanese and Korean hold only some texts; the rest shows in English. */
export type PartialDictionary = { [K in SectionName]: PartialSection<K> };
export type PartialSection<K extends SectionName> = DeepPartial<Dictionary[K]>;
