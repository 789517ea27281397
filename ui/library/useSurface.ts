// What every library surface shares: its one read, one action at a time, the reload
// that ends each action, and the failure of the last action (or of the first load).
import { opKey, useOp, useQueryClient } from "../core/query";
import { useBusy } from "../kit/useBusy";

export function useSurface<T>(
  name: string,
  load: (signal: AbortSignal) => Promise<T>,
  args: readonly unknown[] = [],
  enabled = true,
) {
  const qc = useQueryClient();
  const data = useOp(name, load, args, { enabled });
  const { busy, error, setError, run } = useBusy();
  const reload = () => qc.invalidateQueries({ queryKey: opKey(name, args) });
  /** Runs a change and the reload; false when either failed. */
  const act = (fn: () => Promise<unknown>) =>
    run(async () => {
      try {
        await fn();
      } finally {
        await reload();
      }
    });
  return { data, busy, error: error ?? (data.isError ? data.error : null), setError, act, run };
}
