// Bot faces: the nine shapes in a 100×100 box and which shape a bot draws.

export const SHAPE_KEYS = [
  "circle",
  "squircle",
  "blob",
  "arch",
  "hex",
  "drop",
  "bean",
  "flower",
  "clover",
] as const;

export type ShapeKey = (typeof SHAPE_KEYS)[number];

export const SHAPE_PATHS: Partial<Record<ShapeKey, string>> = {
  circle: "M50 4a46 46 0 1 0 0 92 46 46 0 1 0 0-92Z",
  squircle:
    "M36 6h28a30 30 0 0 1 30 30v28a30 30 0 0 1-30 30H36a30 30 0 0 1-30-30V36A30 30 0 0 1 36 6Z",
  blob: "M54 5c21 1 40 15 41 36 1 22-13 44-35 50C38 97 17 88 9 69 1 50 10 26 27 14 35 8 45 5 54 5Z",
  arch: "M50 5c25 0 45 20 45 45v45H5V50C5 25 25 5 50 5Z",
  hex: "M50 4 90 27v46L50 96 10 73V27Z",
  drop: "M50 3c7 0 11 7 15 16 8 17 26 24 26 41 0 22-18 37-41 37S9 82 9 60c0-17 18-24 26-41C39 10 43 3 50 3Z",
  bean: "M38 8c20-6 45 4 53 24 8 20-2 44-21 54-19 10-44 5-57-12C1 57 5 32 20 18 25 13 31 10 38 8Z",
};

export interface Circle {
  cx: number;
  cy: number;
  r: number;
}

const round2 = (n: number) => Math.round(n * 100) / 100;

/** A centre circle and petals of radius `petal` at `distance`, one per angle (degrees). */
function petals(centre: number, petal: number, distance: number, angles: number[]): Circle[] {
  return [
    { cx: 50, cy: 50, r: centre },
    ...angles.map((a) => ({
      cx: round2(50 + Math.cos((a * Math.PI) / 180) * distance),
      cy: round2(50 + Math.sin((a * Math.PI) / 180) * distance),
      r: petal,
    })),
  ];
}

export const SHAPE_CIRCLES: Partial<Record<ShapeKey, Circle[]>> = {
  flower: petals(27, 26, 24, [0, 60, 120, 180, 240, 300]),
  clover: petals(26, 25, 21, [45, 135, 225, 315]),
};

const ICON_SHAPES: Record<string, ShapeKey> = {
  staff: "circle",
  ea: "squircle",
  inbox: "bean",
  sales: "blob",
  talent: "flower",
  growth: "drop",
  support: "hex",
  expense: "clover",
  invoice: "arch",
  home: "squircle",
  plugin: "blob",
};

export function isShape(key: unknown): key is ShapeKey {
  return typeof key === "string" && (SHAPE_KEYS as readonly string[]).includes(key);
}

/**
 * The shape a face draws: its own `shape` when that is a known key; without one the
 * icon decides ("blob" for unknown icons); a `shape` naming no known shape, the empty
 * text included, draws a circle.
 */
export function faceShape(shape: string | null | undefined, icon: string | null | undefined): ShapeKey {
  if (shape === undefined || shape === null) return ICON_SHAPES[icon ?? ""] ?? "blob";
  return isShape(shape) ? shape : "circle";
}

/** How far each next face of a stack is shifted right. */
export function stackShift(size: number): number {
  return Math.round(size * 0.42);
}
