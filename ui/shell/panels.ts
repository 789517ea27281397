// Panels the workspace can open. Each later feature registers its panel here
// together with its entry points; an entry point is shown only when its panel exists.
import type { ComponentType } from "react";
import type { WorkspaceSession } from "../core/session/types";

export type PanelKind =
  | "PlaybookGallery"
  | "CreateBotModal"
  | "EditBotModal"
  | "CreateGroupModal"
  | "PluginsModal"
  | "SkillsModal"
  | "MemoryModal"
  | "SavedFieldsModal"
  | "RoutineEditor"
  | "RunsPanel"
  | "TasksPanel"
  | "TaskJournalPanel"
  | "ApprovalsPanel"
  | "ApprovalRulesPanel"
  | "AuditPanel"
  | "MailPanel"
  | "AccountPanel"
  | "UsagePanel"
  | "TeamPanel"
  | "PagesSurface"
  | "VaultSurface"
  | "MeetingsSurface"
  | "ProposalsSurface"
  | "TemplateExchangeSurface"
  | "ComputerFullscreen";

export interface PanelProps {
  session: WorkspaceSession;
  /** Panel-specific argument (the account tab, the bot id …). */
  arg?: string;
  /** The selected conversation. */
  selectedId: string;
  onClose: () => void;
  /** Select a conversation (and reload it). */
  onSelect: (id: string) => void;
}

type Loader = () => Promise<{ default: ComponentType<PanelProps> }>;

/** Registered panels, loaded on first use. */
export const PANEL_LOADERS: Partial<Record<PanelKind, Loader>> = {};

export function hasPanel(kind: PanelKind): boolean {
  return PANEL_LOADERS[kind] !== undefined;
}
