// The composer's draft per roster entry: typed text, reply quote, uploaded files.

import { useCallback, useState } from "react";
import {
  changeDraft,
  draftOf,
  type DraftChange,
  type DraftMap,
} from "./logic/drafts";

export function useDrafts(botId: string) {
  const [drafts, setDrafts] = useState<DraftMap>({});
  const draft = draftOf(drafts, botId);
  /** Changes the draft of `key` (the current entry unless another is named). */
  const change = useCallback(
    (c: DraftChange, key: string = botId) =>
      setDrafts((map) => changeDraft(map, key, c)),
    [botId],
  );
  return { draft, change };
}
