import type { OversightPartial } from "../oversight";

export const oversight: OversightPartial = {
  routines: { heading: "예약" },
};
