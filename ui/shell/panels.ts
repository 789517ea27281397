// Panels the workspace can open. A feature registers its panel with one line,
//
//   ApprovalsPanel: () => import("../panels/approvals/ApprovalsPanel"),
//
// (a dynamic import, so the panel is its own chunk, fetched on first use) and draws
// itself inside <PanelFrame> from ui/kit. Every entry point of a panel (palette
// action, sidebar button, menu item, account tab) is shown only once it is here.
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
export const PANEL_LOADERS: Partial<Record<PanelKind, Loader>> = {
  PlaybookGallery: () => import("../playbooks/PlaybookGallery"),
  CreateBotModal: () => import("../bots/CreateBotModal"),
  EditBotModal: () => import("../bots/EditBotModal"),
  CreateGroupModal: () => import("../rooms/CreateGroupModal"),
  SkillsModal: () => import("../skills/SkillsModal"),
  MemoryModal: () => import("../skills/MemoryModal"),
  SavedFieldsModal: () => import("../skills/SavedFieldsModal"),
  PagesSurface: () => import("../library/PagesSurface"),
  VaultSurface: () => import("../library/VaultSurface"),
  MeetingsSurface: () => import("../library/MeetingsSurface"),
  ProposalsSurface: () => import("../library/ProposalsSurface"),
  TemplateExchangeSurface: () => import("../library/TemplateExchangeSurface"),
  ApprovalsPanel: () => import("../oversight/approvals/ApprovalsPanel"),
  ApprovalRulesPanel: () => import("../oversight/approvals/ApprovalRulesPanel"),
  AuditPanel: () => import("../oversight/approvals/AuditPanel"),
  RoutineEditor: () => import("../oversight/routines/RoutineEditor"),
  RunsPanel: () => import("../oversight/work/RunsPanel"),
  TasksPanel: () => import("../oversight/work/TasksPanel"),
  TaskJournalPanel: () => import("../oversight/work/TaskJournalPanel"),
  MailPanel: () => import("../mail/MailPanel"),
  AccountPanel: () => import("../account/AccountPanel"),
  UsagePanel: () => import("../account/UsagePanel"),
  TeamPanel: () => import("../account/TeamPanel"),
  PluginsModal: () => import("../apps/AppsDialog"),
  ComputerFullscreen: () => import("../computer/ComputerFullscreen"),
};

export function hasPanel(kind: PanelKind): boolean {
  return PANEL_LOADERS[kind] !== undefined;
}
