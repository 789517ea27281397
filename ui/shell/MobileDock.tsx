import type { StaffBot } from "../core/api/records";
import type { ShellTexts } from "./text";
import type { ShellLang } from "./text";
import { Avatar } from "../kit/Avatar";
import { displayName } from "./roster";

export interface MobileDockProps {
  t: ShellTexts;
  lang: ShellLang;
  bots: StaffBot[];
  selectedId: string;
  onSelect: (id: string) => void;
  /** Present once the account panel exists. */
  onSettings?: () => void;
  activityLines: string[];
}

/** Small screens only: a chip per bot, the settings chip and the last two activity lines. */
export function MobileDock({
  t,
  lang,
  bots,
  selectedId,
  onSelect,
  onSettings,
  activityLines,
}: MobileDockProps) {
  return (
    <nav className="cb-dock" aria-label={t.dock.label}>
      <div className="cb-dock__chips">
        {bots.map((b) => (
          <button
            key={b.id}
            type="button"
            className="cb-dock__chip"
            aria-current={b.id === selectedId ? "true" : undefined}
            onClick={() => onSelect(b.id)}
          >
            <Avatar bot={b} size="sm" />
            {displayName(b, lang)}
          </button>
        ))}
        {onSettings && (
          <button
            type="button"
            className="cb-dock__chip"
            aria-label={t.dock.settingsLabel}
            onClick={onSettings}
          >
            <span aria-hidden="true">⚙</span>
            {t.dock.settings}
          </button>
        )}
      </div>
      {activityLines.length > 0 && (
        <div className="cb-dock__activity">
          {activityLines.map((line, i) => (
            <p key={i}>{line}</p>
          ))}
        </div>
      )}
    </nav>
  );
}
