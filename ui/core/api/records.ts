// Plain records as the service sends them. The shapes are generated from
// contract/catalogue.json (./generated/contract.ts); the names here are the ones the
// rest of the app has always imported.
import type {
  Bootstrap,
  CloudComputer,
  Health,
  OperationReplies,
  Room,
  StaffBot as StaffBotRecord,
  User,
} from "./generated/contract";

export type * from "./generated/contract";

export interface BotFace {
  color?: string;
  icon?: string;
  shape?: string;
}

/** A staff bot or a room ("room-…" / "grp-…" ids carry `memberIds`). */
export interface StaffBot extends StaffBotRecord {
  /** Older records grouped the face fields; the service now sends them flat. */
  face?: BotFace;
}

/** A room as `/v1/groups` and the bootstrap return it. */
export type RoomRecord = Room;
export type CurrentUser = User;
export type CloudComputerRecord = CloudComputer;
/** The reply of GET /v1/bootstrap. */
export type BootstrapReply = Bootstrap;
export type HealthReply = Health;
export type ModelsReply = OperationReplies["models"];
