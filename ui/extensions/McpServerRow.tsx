// One MCP server of the Extensions tab: name, state, badges, address and detail,
// permission notes, its buttons, tools and instructions.
import { useState } from "react";
import type { McpServer } from "../core/api/records";
import { extensionsTexts, fill } from "../i18n/extensions";
import type { Lang } from "../i18n/index";
import { ConnectorStatePill } from "../kit/ConnectorStatePill";
import { authAction, INSTRUCTIONS_MAX, permissionNote, toolsShown, transportKey } from "./rules";

export interface McpServerRowProps {
  server: McpServer;
  lang: Lang;
  instructions: string;
  onAuthorize: () => void;
  onRevoke: () => void;
  onRemove: () => void;
  onSaveInstructions: (text: string) => Promise<unknown>;
}

export function McpServerRow({ server: s, lang, instructions, onAuthorize, onRevoke, onRemove, onSaveInstructions }: McpServerRowProps) {
  const t = extensionsTexts(lang).mcp;
  const action = authAction(s);
  const note = permissionNote(s);
  const tools = toolsShown(s.tools);
  const name = s.name ?? s.id;
  return (
    <li className="ext-row" data-server={s.id}>
      <div className="ext-row__head">
        <span className="ext-row__name">{name}</span>
        <ConnectorStatePill state={s.state} detail={s.detail} lang={lang} />
        {s.source === "env" && <span className="ext-badge">{t.serverConfig}</span>}
        {s.hasToken && <span className="ext-badge">{t.token}</span>}
        <span className="ext-badge">{t.transports[transportKey(s.transport)]}</span>
        <span className="ext-row__actions">
          {action && (
            <button type="button" className="ds-btn ds-btn--sm ds-btn--primary" onClick={onAuthorize}>
              {action === "reauthorize" ? t.reauthorize : t.authorize}
            </button>
          )}
          {s.hasOAuth && s.source === "workspace" && (
            <button type="button" className="ds-btn ds-btn--sm" onClick={onRevoke}>
              {t.revoke}
            </button>
          )}
          {s.source === "workspace" && (
            <button type="button" className="ds-btn ds-btn--sm ds-btn--danger" onClick={onRemove}>
              {t.remove}
            </button>
          )}
        </span>
      </div>
      <div className="ext-row__meta">
        <code>{s.url}</code>
        {s.detail ? ` · ${s.detail}` : ""}
      </div>
      {note && (
        <div className="ext-note" role="note">
          {note === "unknown" ? t.gapUnknown : fill(note.missing === 1 ? t.missingOne : t.missingMany, { n: note.missing })}
        </div>
      )}
      {tools.shown.length > 0 && (
        <div className="ext-tools" aria-label="tools">
          {tools.shown.map((tool) => (
            <code key={tool}>{tool}</code>
          ))}
          {tools.more > 0 && <span className="ext-badge">+{tools.more}</span>}
        </div>
      )}
      <Instructions lang={lang} stored={instructions} onSave={onSaveInstructions} />
    </li>
  );
}

function Instructions({ lang, stored, onSave }: { lang: Lang; stored: string; onSave: (text: string) => Promise<unknown> }) {
  const t = extensionsTexts(lang).mcp;
  const [text, setText] = useState(stored);
  const [saved, setSaved] = useState(false);
  const changed = text.trim() !== stored.trim();
  return (
    <details className="ext-instructions">
      <summary className={stored.trim() ? "ext-dot" : undefined}>{t.instructions}</summary>
      <textarea
        className="ds-input"
        rows={2}
        maxLength={INSTRUCTIONS_MAX}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setSaved(false);
        }}
      />
      <button
        type="button"
        className="ds-btn ds-btn--sm"
        disabled={!changed}
        onClick={() => void onSave(text.trim()).then(() => setSaved(true), () => undefined)}
      >
        {t.save}
      </button>
      {saved && <span className="ext-hint"> {t.saved}</span>}
    </details>
  );
}
