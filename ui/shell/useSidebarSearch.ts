// The sidebar search: the service's matching bots for the sidebar and message
// hits for the conversation column. Answers to an older query are dropped.
import { useCallback, useRef, useState } from "react";
import type { StaffBot } from "../core/api/records";
import type { SearchHit, ShellApi } from "./api";

export function useSidebarSearch(api: ShellApi, refreshRoster: () => void) {
  const [query, setQuery] = useState("");
  const [matches, setMatches] = useState<StaffBot[] | null>(null);
  const [hits, setHits] = useState<SearchHit[]>([]);
  const seq = useRef(0);

  const onQuery = useCallback(
    (q: string) => {
      setQuery(q);
      const mine = ++seq.current;
      const trimmed = q.trim();
      if (!trimmed) {
        setMatches(null);
        setHits([]);
        refreshRoster();
        return;
      }
      api.bots(trimmed).then(
        (found) => mine === seq.current && setMatches(found),
        () => undefined,
      );
      api.search(trimmed).then(
        (found) => mine === seq.current && setHits(found),
        () => mine === seq.current && setHits([]),
      );
    },
    [api, refreshRoster],
  );

  return { query, matches, hits, onQuery };
}
