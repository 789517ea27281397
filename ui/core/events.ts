// The app's own events between distant components (shell ↔ conversation ↔ panels),
// typed by name. Components subscribe in an effect and get an unsubscribe back; the
// bus lives in the session's provider, so nothing here is module-level state.

import { createContext, useContext, useEffect, useRef } from "react";

export interface AppEvents {
  /** Start a new side chat in the open conversation (Mod+N, palette). */
  newThread: { botId: string };
  /** Stop the reply streaming in the open conversation. */
  stopReply: Record<string, never>;
  /** Leave the full-window computer viewer. */
  closeFullscreen: Record<string, never>;
  /** Read the open conversation again (after "Stop all", a background task…). */
  reloadConversation: { botId?: string };
  /** A turn finished: panels that show what a turn changes read again. */
  turnFinished: { botId: string; threadId?: string; roomId?: string };
  /** Skills were saved or changed. */
  skillsChanged: Record<string, never>;
  /** The service answered from a fallback model, or said it is degraded. */
  modelFallback: { from?: string; model?: string };
  /** The work mode of a bot's composer changed (agent, plan or chat). */
  workModeChanged: { botId: string; mode: WorkModeName };
  /** A reply asks for a command on this computer (the local-computer request card). */
  localRequest: { botId: string; request: Record<string, unknown> };
  /** The error deck's "retry" / "switch_model": send the last turn again. */
  retryTurn: { switchModel: boolean };
  /** Bring one message into view and mark it (a chosen search result). */
  showMessage: { botId: string; threadId?: string; messageId: string };
  /** Open a registered panel by name. */
  openPanel: { name: string; args?: Record<string, unknown> };
  /** A bot was just hired from a scenario: its first turn plans, with its skill and
   * the scenario's first message offered. */
  playbookHired: { botId: string; skillId?: string; prompt: string; promptZh: string };
}

export type WorkModeName = "agent" | "plan" | "chat";

export type AppEventName = keyof AppEvents;
type Listener<K extends AppEventName> = (detail: AppEvents[K]) => void;

export class EventBus {
  private listeners = new Map<AppEventName, Set<(detail: never) => void>>();

  on<K extends AppEventName>(name: K, fn: Listener<K>): () => void {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    const entry = fn as (detail: never) => void;
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  emit<K extends AppEventName>(name: K, detail: AppEvents[K]): void {
    for (const fn of [...(this.listeners.get(name) ?? [])])
      (fn as Listener<K>)(detail);
  }

  /** How many listeners an event has; lets a test see that a wire is connected. */
  listenerCount(name: AppEventName): number {
    return this.listeners.get(name)?.size ?? 0;
  }
}

export const EventBusContext = createContext<EventBus | null>(null);

/** The session's event bus. Outside a provider a private bus is used, so a
 * component rendered alone (in a unit test) still works. */
export function useEventBus(): EventBus {
  const bus = useContext(EventBusContext);
  const fallback = useRef<EventBus | null>(null);
  if (bus) return bus;
  fallback.current ??= new EventBus();
  return fallback.current;
}

/** Subscribe to one event for the component's lifetime; the latest handler is used. */
export function useAppEvent<K extends AppEventName>(
  name: K,
  handler: Listener<K>,
): void {
  const bus = useEventBus();
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => bus.on(name, (d) => latest.current(d)), [bus, name]);
}
