// Server state for the whole app: one TanStack Query client per session, keyed by
// operation name and arguments, so a panel reads exactly the operation it shows and
// two views of the same record share one request.
//
//   const bots = useOp("bots", () => client.bots(), [], { pollMs: 8000 });
//
// Polling pauses while the page is hidden (refetchIntervalInBackground false) and
// a query's key includes its arguments, so an answer that arrives for a selection
// the user has already left is filed under the old key and never shown.

import {
  keepPreviousData,
  QueryClient,
  useMutation,
  useQuery,
  useQueryClient,
  type QueryKey,
  type UseQueryResult,
} from "@tanstack/react-query";

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: false,
        refetchOnWindowFocus: true,
        refetchIntervalInBackground: false,
        staleTime: 2_000,
      },
      mutations: { retry: false },
    },
  });
}

/** The cache key of one operation with its arguments. */
export function opKey(name: string, args: readonly unknown[] = []): QueryKey {
  return [name, ...args];
}

export interface OpOptions<T> {
  /** Poll every this many milliseconds while the page is visible; off when absent. */
  pollMs?: number | false;
  /** Don't run until true (e.g. no bot selected yet). */
  enabled?: boolean;
  /** Shown until the first answer (e.g. what the bootstrap already brought). */
  initialData?: T;
  /** Keep showing the last answer while a changed key loads (or fails). */
  keepPrevious?: boolean;
}

/** Read one operation. Arguments are part of the key, so a changed selection is a
 * different query: late answers for the old selection never reach the view. */
export function useOp<T>(
  name: string,
  load: (signal: AbortSignal) => Promise<T>,
  args: readonly unknown[] = [],
  options: OpOptions<T> = {},
): UseQueryResult<T> {
  return useQuery({
    queryKey: opKey(name, args),
    queryFn: ({ signal }) => load(signal),
    enabled: options.enabled ?? true,
    refetchInterval: options.pollMs ?? false,
    initialData: options.initialData,
    placeholderData: options.keepPrevious ? keepPreviousData : undefined,
  });
}

/**
 * A change with an optimistic update of one cached operation: `apply` edits the
 * cached value at once; when the call fails the previous value comes back.
 */
export function useOptimisticOp<Input, Result, Cached>(
  key: QueryKey,
  call: (input: Input) => Promise<Result>,
  apply: (cached: Cached, input: Input) => Cached,
) {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: call,
    onMutate: async (input: Input) => {
      await qc.cancelQueries({ queryKey: key });
      const before = qc.getQueryData<Cached>(key);
      if (before !== undefined) qc.setQueryData<Cached>(key, apply(before, input));
      return { before };
    },
    onError: (_e, _input, ctx) => {
      if (ctx?.before !== undefined) qc.setQueryData(key, ctx.before);
    },
    onSettled: () => qc.invalidateQueries({ queryKey: key }),
  });
}

export { QueryClientProvider, useQueryClient } from "@tanstack/react-query";
