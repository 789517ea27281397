// One action at a time: `run` marks the view busy, clears the last error, awaits the
// action, keeps its failure for the error line, and clears busy. A run while another
// is going is ignored. Results after the view unmounted are dropped.
import { useCallback, useEffect, useRef, useState } from "react";

export function useBusy() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const going = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const run = useCallback(async (action: () => Promise<unknown>): Promise<boolean> => {
    if (going.current) return false;
    going.current = true;
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (e) {
      if (alive.current) setError(e);
      return false;
    } finally {
      going.current = false;
      if (alive.current) setBusy(false);
    }
  }, []);
  return { busy, error, setError, run };
}
