import { useCallback, useRef, useState, type ReactNode } from "react";
import { fill, type ShellTexts } from "./text";
import { usePopover } from "../kit/usePopover";

export interface StatusLine {
  key: string;
  label: string;
  value: string;
  tone?: "success" | "warn";
  tip?: string;
  href?: string;
}

export interface StatusBarProps {
  t: ShellTexts;
  lines: StatusLine[];
  modelState: "on" | "demo" | "unknown";
  stopBusy: boolean;
  onStopAll: () => void;
  userName: string;
  onAccount: () => void;
  paneOpen: boolean;
  onTogglePane: () => void;
  /** Shown only when a bot (not a room) is selected. */
  canOpenComputer: boolean;
  computerBusy: boolean;
  onOpenComputer: () => void;
  onOpenLink: (url: string) => void;
  /** The notification bell, drawn before Stop all. */
  bell?: ReactNode;
}

export function StatusBar(p: StatusBarProps) {
  const { t } = p;
  const [menuOpen, setMenuOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setMenuOpen(false), []);
  usePopover(menuOpen, close, [menu, trigger]);
  const initial = (p.userName.trim()[0] ?? "?").toUpperCase();

  return (
    <header className="cb-statusbar">
      <button
        ref={trigger}
        type="button"
        className="ds-btn ds-btn--ghost"
        aria-haspopup="true"
        aria-expanded={menuOpen}
        aria-controls={menuOpen ? "cb-status-menu" : undefined}
        onClick={() => setMenuOpen((o) => !o)}
      >
        <span
          className="cb-status-trigger__dot"
          data-state={p.modelState}
          aria-hidden="true"
        />
        {t.status.button}
        <span aria-hidden="true">▾</span>
      </button>
      {menuOpen && (
        <div
          ref={menu}
          id="cb-status-menu"
          className="cb-status-menu"
          role="group"
          aria-label={t.status.menuLabel}
        >
          {p.lines.map((line) => (
            <div
              key={line.key}
              className="cb-status-line"
              title={line.tip}
              data-line={line.key}
            >
              <span className="cb-status-line__label">{line.label}</span>
              {line.href ? (
                <a
                  className="cb-status-line__value"
                  href={line.href}
                  onClick={(e) => {
                    e.preventDefault();
                    p.onOpenLink(line.href!);
                  }}
                >
                  {line.value}
                </a>
              ) : (
                <span className="cb-status-line__value" data-tone={line.tone}>
                  {line.value}
                </span>
              )}
            </div>
          ))}
        </div>
      )}
      <span className="cb-statusbar__spacer" />
      {p.bell}
      <button
        type="button"
        className="ds-btn"
        title={t.stopAll.tip}
        disabled={p.stopBusy}
        aria-busy={p.stopBusy || undefined}
        onClick={p.onStopAll}
      >
        <span className="cb-stop-mark" aria-hidden="true" />
        {p.stopBusy ? t.stopAll.busy : t.stopAll.label}
      </button>
      <button
        type="button"
        className="ds-btn ds-btn--ghost cb-account-btn"
        onClick={p.onAccount}
        title={fill(t.account.button, { name: p.userName })}
      >
        <span className="cb-account-btn__avatar" aria-hidden="true">
          {initial}
        </span>
        <span>{p.userName}</span>
      </button>
      <button
        type="button"
        className="ds-btn"
        aria-pressed={p.paneOpen}
        onClick={p.onTogglePane}
      >
        {p.paneOpen ? t.pane.hide : t.pane.show}
      </button>
      {p.canOpenComputer && (
        <button
          type="button"
          className="ds-btn ds-btn--primary"
          disabled={p.computerBusy}
          onClick={p.onOpenComputer}
        >
          {p.computerBusy ? t.pane.connecting : t.pane.open}
        </button>
      )}
    </header>
  );
}
