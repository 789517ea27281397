import { useEffect, useState } from "react";

/** True once `active` has stayed true for `ms`; false again as soon as it is not. */
export function useTimedOut(active: boolean, ms: number, restartKey: unknown = null): boolean {
  const [out, setOut] = useState(false);
  useEffect(() => {
    setOut(false);
    if (!active) return undefined;
    const id = window.setTimeout(() => setOut(true), ms);
    return () => window.clearTimeout(id);
  }, [active, ms, restartKey]);
  return active && out;
}
