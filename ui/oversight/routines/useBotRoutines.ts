// A bot's routines, as its detail record brings them.
import type { BotApiClient } from "../../core/api/client";
import type { Routine } from "../../core/api/generated/contract";
import { useOp } from "../../core/query";

export function useBotRoutines(client: BotApiClient, botId: string) {
  const detail = useOp(
    "botDetail",
    (signal) => client.botDetail(botId, {}, { signal }),
    [botId],
    { enabled: botId !== "" },
  );
  const routines: Routine[] = Array.isArray(detail.data?.routines) ? detail.data.routines : [];
  return { detail, routines };
}
