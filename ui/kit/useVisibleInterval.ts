import { useEffect, useRef } from "react";

/**
 * Run `tick` every `ms` while the page is visible. The timer is replaced
 * whenever `ms` or a dependency changes; ticks are skipped while hidden.
 */
export function useVisibleInterval(
  tick: () => void,
  ms: number | null,
  deps: unknown[] = [],
): void {
  const fn = useRef(tick);
  fn.current = tick;
  useEffect(() => {
    if (ms === null) return undefined;
    const id = window.setInterval(() => {
      if (document.visibilityState === "hidden") return;
      fn.current();
    }, ms);
    return () => window.clearInterval(id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ms, ...deps]);
}
