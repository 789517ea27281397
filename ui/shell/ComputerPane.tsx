import { useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { ShellTexts } from "./text";
import { StatusBlock } from "../kit/StatusBlock";
import { computerTexts } from "../i18n/computer";
import type { Lang } from "../i18n";

const TABS = ["details", "library", "computer"] as const;
type PaneTab = (typeof TABS)[number];

/** The tab a key moves to: arrows wrap around, Home and End jump; null for other keys. */
export function tabAfterKey(current: number, key: string, count: number): number | null {
  if (key === "ArrowRight") return (current + 1) % count;
  if (key === "ArrowLeft") return (current - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

export interface ComputerPaneProps {
  t: ShellTexts;
  onClose: () => void;
  /** The selected bot's details (its routines), under the computer. */
  details?: ReactNode;
  /** Shown instead of the computer (a room has none: its organisation chart). */
  instead?: ReactNode;
  /** A bot's pane: its library and its computer, each in a tab beside the details. */
  library?: ReactNode;
  computer?: ReactNode;
  lang?: Lang;
}

/** The right pane; until the bot has a computer it shows the empty state. */
export function ComputerPane({ t, onClose, details, instead, library, computer, lang = "en" }: ComputerPaneProps) {
  const [tab, setTab] = useState<PaneTab>("details");
  const tabRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const labels = computerTexts(lang).tabs;
  const onKey = (e: KeyboardEvent) => {
    const next = tabAfterKey(TABS.indexOf(tab), e.key, TABS.length);
    if (next === null) return;
    e.preventDefault();
    setTab(TABS[next]);
    tabRefs.current[next]?.focus();
  };
  const tabbed = computer !== undefined;
  return (
    <>
      <button
        type="button"
        className="cb-pane-backdrop"
        aria-label={t.pane.close}
        onClick={onClose}
      />
      <aside className="cb-pane" aria-label={t.pane.title}>
        <div className="cb-pane__head">
          <h2>{t.pane.title}</h2>
          <button
            type="button"
            className="cb-icon-btn"
            aria-label={t.pane.hide}
            title={t.pane.hide}
            onClick={onClose}
          >
            ×
          </button>
        </div>
        <div className="cb-pane__body">
          {instead ?? (tabbed ? (
            <>
              <div className="cb-pane__tabs" role="tablist" aria-label={labels.label} onKeyDown={onKey}>
                {TABS.map((k, i) => (
                  <button
                    key={k}
                    ref={(el) => {
                      tabRefs.current[i] = el;
                    }}
                    type="button"
                    role="tab"
                    id={`cb-pane-tab-${k}`}
                    aria-selected={tab === k}
                    aria-controls={`cb-pane-panel-${k}`}
                    tabIndex={tab === k ? 0 : -1}
                    onClick={() => setTab(k)}
                  >
                    {labels[k]}
                  </button>
                ))}
              </div>
              <div role="tabpanel" id={`cb-pane-panel-${tab}`} aria-labelledby={`cb-pane-tab-${tab}`}>
                {tab === "details" ? details : tab === "library" ? library : computer}
              </div>
            </>
          ) : (
            <>
          <StatusBlock
            kind="empty"
            t={t}
            picture="computer"
            title={t.pane.emptyTitle}
            detail={t.pane.emptyDetail}
          />
          {details}
            </>
          ))}
        </div>
      </aside>
    </>
  );
}
