// The current time, read again every `everyMs` while the page is visible.
import { useState } from "react";
import { useVisibleInterval } from "../kit/useVisibleInterval";

export function useVisibleNow(everyMs: number | null = 60_000): number {
  const [now, setNow] = useState(() => Date.now());
  useVisibleInterval(() => setNow(Date.now()), everyMs);
  return now;
}
