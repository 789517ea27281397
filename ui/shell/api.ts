// The service calls the shell makes, over the page's one API client.
import type { BotApiClient } from "../core/api/client";
import type { Notification } from "../core/api/generated/contract";
import type { RoomRecord, StaffBot } from "../core/api/records";
import type { PendingApproval } from "../core/workspace/context";
import { isRoomId } from "./roster";
import type { StoppedCounts } from "./stopSummary";

export interface SearchHit {
  id?: string;
  botId: string;
  text: string;
  threadId?: string;
}

export interface NotificationCounts {
  total: number;
  byBot: Record<string, number>;
  byThread: Record<string, number>;
  byRoom: Record<string, number>;
  /** The listed notifications (newest first), for the bell's centre and alerts. */
  items?: Notification[];
}

export interface Worker {
  id: string;
  botId?: string;
  threadId?: string;
  status?: string;
}

/** A worker that still runs or waits to run. */
export function workerActive(w: Pick<Worker, "status">): boolean {
  return w.status === "queued" || w.status === "running";
}

export interface ChatThread {
  id: string;
  title?: string;
  preview?: string;
  archived?: boolean;
  isDefault?: boolean;
}

export interface ShellApi {
  bots(q?: string): Promise<StaffBot[]>;
  updateBot(
    id: string,
    patch: { pinned?: boolean; unread?: boolean; hidden?: boolean },
  ): Promise<void>;
  duplicateBot(id: string): Promise<StaffBot | null>;
  deleteBot(id: string): Promise<void>;
  search(q: string): Promise<SearchHit[]>;
  stopAll(): Promise<StoppedCounts>;
  notificationCounts(): Promise<NotificationCounts>;
  /** Mark one thread's notifications read; resolves with the new counts. */
  markThreadRead(botId: string, threadId: string): Promise<NotificationCounts>;
  approvals(): Promise<PendingApproval[]>;
  rooms(): Promise<RoomRecord[]>;
  /** The bot's background workers (any status). */
  workers(botId: string): Promise<Worker[]>;
  activity(): Promise<unknown[]>;
  listThreads(botId: string): Promise<ChatThread[]>;
  /** Whether the bot's cloud browser holds a signed-in session. */
  browserSignedIn(botId: string): Promise<boolean>;
  /** Fetch through the page's API transport (the direct transport inside the desktop program). */
  fetch(url: string, init?: RequestInit): Promise<Response>;
}

type Loose = Record<string, unknown>;

const list = <T>(reply: unknown, field: string): T[] => {
  const v = (reply as Loose | null)?.[field];
  return Array.isArray(v) ? (v as T[]) : [];
};

const emptyCounts = (): NotificationCounts => ({
  total: 0,
  byBot: {},
  byThread: {},
  byRoom: {},
});

export function shellApi(client: BotApiClient): ShellApi {
  return {
    async bots(q) {
      const query = q && q.trim() ? { q: q.trim() } : {};
      return list<StaffBot>(await client.bots(query), "bots");
    },
    async updateBot(id, patch) {
      // Rooms have their own calls: marking one read clears its notifications too.
      if (!isRoomId(id)) await client.updateBot(id, patch);
      else if (patch.unread === false) await client.markRoomRead(id, {});
      else await client.updateGroup(id, patch);
    },
    async duplicateBot(id) {
      const reply = (await client.duplicateBot(id)) as Loose | null;
      return (reply?.bot as StaffBot) ?? null;
    },
    async deleteBot(id) {
      if (isRoomId(id)) await client.deleteGroup(id);
      else await client.deleteBot(id);
    },
    async search(q) {
      const reply = await client.search(q);
      // Side chats found by title come after the messages, opening that thread.
      const threads = list<{ id: string; botId: string; title?: string }>(reply, "threads");
      return [
        ...list<SearchHit>(reply, "messages"),
        ...threads.map((t) => ({ botId: t.botId, threadId: t.id, text: t.title ?? "" })),
      ];
    },
    async stopAll() {
      const reply = (await client.stopAll()) as Loose | null;
      return ((reply?.stopped as StoppedCounts) ?? {}) as StoppedCounts;
    },
    async notificationCounts() {
      const reply = (await client.notifications({ limit: 40 })) as Loose | null;
      const c = (reply?.counts ?? {}) as Partial<NotificationCounts>;
      return { ...emptyCounts(), ...c, items: list<Notification>(reply, "notifications") };
    },
    async markThreadRead(botId, threadId) {
      const reply = (await client.markNotificationsRead({
        botId,
        threadId,
      })) as Loose | null;
      return {
        ...emptyCounts(),
        ...((reply?.counts ?? {}) as Partial<NotificationCounts>),
      };
    },
    async approvals() {
      return list<PendingApproval>(
        await client.approvals("pending"),
        "approvals",
      ).filter((a) => a && typeof a.id === "string");
    },
    async rooms() {
      return list<RoomRecord>(await client.groups(), "groups");
    },
    async workers(botId) {
      return list<Worker>(await client.listWorkers({ botId }), "workers");
    },
    async activity() {
      return list(await client.activity(), "activity");
    },
    async listThreads(botId) {
      return list<ChatThread>(await client.listThreads(botId, {}), "threads");
    },
    async browserSignedIn(botId) {
      const reply = (await client.browserSession(botId)) as Loose | null;
      return reply?.hasSession === true;
    },
    fetch(url, init) {
      if (client.fetchImpl) return client.fetchImpl(url, init);
      return fetch(url, init);
    },
  };
}
