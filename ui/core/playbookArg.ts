// How a view asks the scenario gallery (a panel, opened through the event bus) for
// a desk to hire at once or a purpose to start on: the panel's string argument.

/** What the gallery was opened for: a desk to hire at once, or a purpose to start on. */
export type GalleryIntent = { kind: "hire"; id: string } | { kind: "purpose"; purpose: string } | { kind: "browse" };

export function galleryArg(intent: GalleryIntent): string | undefined {
  if (intent.kind === "hire") return "hire:" + intent.id;
  if (intent.kind === "purpose") return "purpose:" + intent.purpose;
  return undefined;
}

export function readGalleryArg(arg: string | undefined): GalleryIntent {
  if (arg?.startsWith("hire:") && arg.length > 5) return { kind: "hire", id: arg.slice(5) };
  if (arg?.startsWith("purpose:")) return { kind: "purpose", purpose: arg.slice(8) };
  return { kind: "browse" };
}
