// The bot computer's terminal in the page: an xterm widget fitted to its box,
// talking to the bot's shell through the terminal operation.
import { FitAddon } from "@xterm/addon-fit";
import { Terminal as XTerm } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { useEffect, useRef, useState } from "react";
import type { WorkspaceSession } from "../core/session/types";
import type { ComputerTexts } from "../i18n/computer";
import { fill } from "../i18n/computer";
import { TERMINAL_READ_GAP_MS } from "./rules";
import { openTerminal, type TerminalOp } from "./terminalSession";

interface Props {
  session: WorkspaceSession;
  botId: string;
  t: ComputerTexts;
  cwd?: string;
}

export function Terminal({ session, botId, t, cwd }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const fitRef = useRef<() => void>(() => undefined);
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    setOpen(false);
    setError(null);
    const term = new XTerm({
      fontSize: 13,
      fontFamily: "ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace",
      theme: { background: "#0f1115", foreground: "#e6e8eb" },
      cursorBlink: true,
      convertEol: true,
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(el);
    const safeFit = () => {
      try {
        fit.fit();
      } catch {
        // a box without size yet
      }
    };
    safeFit();
    const call = (op: TerminalOp) => session.client.computerTerminal(botId, op);
    const s = openTerminal(
      {
        call,
        print: (text) => term.write(text),
        showError: setError,
        onOpen: () => setOpen(true),
        exitedText: t.terminal.exited,
        gapMs: TERMINAL_READ_GAP_MS,
      },
      { cols: term.cols, rows: term.rows },
      cwd,
    );
    const typed = term.onData((data) => void s.write(data));
    let last = `${term.cols}x${term.rows}`;
    const refit = () => {
      safeFit();
      const now = `${term.cols}x${term.rows}`;
      if (now === last) return;
      last = now;
      void s.resize(term.cols, term.rows);
    };
    fitRef.current = () => {
      safeFit();
      last = `${term.cols}x${term.rows}`;
      void s.resize(term.cols, term.rows);
    };
    const watcher = new ResizeObserver(refit);
    watcher.observe(el);
    const leave = () => s.close();
    window.addEventListener("pagehide", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      watcher.disconnect();
      typed.dispose();
      s.close();
      term.dispose();
    };
  }, [session.client, botId, cwd, t.terminal.exited]);

  return (
    <section className="pc-term" aria-label={fill(t.terminal.head, { bot: botId })}>
      <header className="pc-term__head">
        <span>{fill(t.terminal.head, { bot: botId })}</span>
        <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" onClick={() => fitRef.current()}>
          {t.terminal.fit}
        </button>
      </header>
      {error && <p className="pc-alert" role="alert">{error}</p>}
      {!open && !error && <p className="pc-note">{t.terminal.opening}</p>}
      <div className="pc-term__box" ref={box} data-testid="bot-terminal" />
    </section>
  );
}
