// Carries a bot's pending computer operations to the local box on this machine:
// when the box is healthy, claim the operations and post each, in order, to the
// box, then report each answer back. A box that is down makes a tick do nothing.
import { LOCAL_BOX } from "./rules";

export const RELAY_TICK_MS = 900;

export interface RelayDeps {
  healthy: () => Promise<boolean>;
  claim: () => Promise<{ ops: { id: string; type: string; payload?: unknown }[] }>;
  complete: (opId: string, body: { ok: boolean; result?: unknown; error?: string }) => Promise<unknown>;
  fetchImpl: typeof fetch;
  /** False once the relay stopped (bot, runtime or program changed). */
  live: () => boolean;
}

export async function relayTick(d: RelayDeps): Promise<number> {
  if (!(await d.healthy())) return 0;
  let ops: { id: string; type: string; payload?: unknown }[];
  try {
    ops = (await d.claim()).ops ?? [];
  } catch {
    return 0;
  }
  let done = 0;
  for (const op of ops) {
    if (!d.live()) break;
    const payload = op.payload && typeof op.payload === "object" && !Array.isArray(op.payload) ? op.payload : {};
    let body: { ok: boolean; result?: unknown; error?: string };
    try {
      const res = await d.fetchImpl(LOCAL_BOX.op, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ ...payload, type: op.type }),
      });
      const answer = (await res.json()) as { ok?: unknown; error?: unknown };
      body = { ok: answer?.ok !== false, result: answer };
      if (answer?.error !== undefined && answer.error !== null) body.error = String(answer.error);
    } catch (e) {
      body = { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
    await d.complete(op.id, body).catch(() => undefined);
    done++;
  }
  return done;
}
