import type { Lang as ShellLang } from "../i18n";
import { shellTexts } from "../i18n/shell";
import type { Dictionary } from "../i18n/types";

type ShellTexts = Dictionary["shell"];
import apps from "../assets/empty/apps.svg";
import checklist from "../assets/empty/checklist.svg";
import computer from "../assets/empty/computer.svg";
import inbox from "../assets/empty/inbox.svg";
import library from "../assets/empty/library.svg";
import lock from "../assets/empty/lock.svg";
import notes from "../assets/empty/notes.svg";
import routines from "../assets/empty/routines.svg";

export type StatusPicture =
  | "apps"
  | "checklist"
  | "computer"
  | "inbox"
  | "library"
  | "lock"
  | "notes"
  | "routines";

const PICTURES: Record<StatusPicture, string> = {
  apps,
  checklist,
  computer,
  inbox,
  library,
  lock,
  notes,
  routines,
};

export interface StatusBlockProps {
  kind: "loading" | "error" | "empty";
  /** The shell's texts, or the interface language to take them from. */
  t?: Pick<ShellTexts, "statusBlock">;
  lang?: ShellLang;
  title?: string;
  detail?: string;
  /** Empty kind only. */
  picture?: StatusPicture;
  /** Error kind only. */
  actionLabel?: string;
  onAction?: () => void;
}

/** The shared loading, error and empty block of every panel. */
export function StatusBlock({
  kind,
  t: given,
  lang = "en",
  title,
  detail,
  picture,
  actionLabel,
  onAction,
}: StatusBlockProps) {
  const t = given ?? shellTexts(lang);
  const heading =
    title ??
    (kind === "loading"
      ? t.statusBlock.loading
      : kind === "error"
        ? t.statusBlock.error
        : t.statusBlock.empty);
  return (
    <div
      className="cb-status-block"
      data-kind={kind}
      role={kind === "error" ? "alert" : "status"}
      aria-busy={kind === "loading" || undefined}
    >
      {kind === "loading" && <span className="cb-spinner" aria-hidden="true" />}
      {kind === "empty" && picture && (
        <img
          className="cb-status-block__art"
          src={PICTURES[picture]}
          alt=""
          aria-hidden="true"
        />
      )}
      <p className="cb-status-block__title">{heading}</p>
      {detail && <p className="cb-status-block__detail">{detail}</p>}
      {kind === "error" && actionLabel && onAction && (
        <button type="button" className="ds-btn ds-btn--sm" onClick={onAction}>
          {actionLabel}
        </button>
      )}
    </div>
  );
}
