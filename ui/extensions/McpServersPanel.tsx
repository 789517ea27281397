// The Extensions tab: the workspace's MCP servers with their live state, and the form
// that adds one by URL. Reloads every 1.5 s while a server is being checked.
import { useState } from "react";
import type { BotApiClient } from "../core/api/client";
import { errorText } from "../core/api/errors";
import type { McpServer } from "../core/api/records";
import { opKey, useOp, useQueryClient } from "../core/query";
import { extensionsTexts, fill } from "../i18n/extensions";
import type { Lang } from "../i18n/index";
import { McpServerRow } from "./McpServerRow";
import { addBody, anyChecking, RECHECK_MS, type AddForm } from "./rules";
import "./extensions.css";

export interface McpServersPanelProps {
  client: BotApiClient;
  lang: Lang;
  /** Stored instructions by key ("mcp:" + server id). */
  instructions: Readonly<Record<string, string>>;
  onSaveInstructions: (key: string, text: string) => Promise<unknown>;
  /** Raised by the dialog's refresh: load again. */
  reloadKey: number;
}

const EMPTY_FORM: AddForm = { name: "", url: "", token: "", transport: "auto" };

export function McpServersPanel({ client, lang, instructions, onSaveInstructions, reloadKey }: McpServersPanelProps) {
  const t = extensionsTexts(lang).mcp;
  const qc = useQueryClient();
  const [form, setForm] = useState<AddForm>(EMPTY_FORM);
  const [adding, setAdding] = useState(false);
  const [actionError, setActionError] = useState("");
  // While any server is being checked, ask again shortly.
  const cached = qc.getQueryData<{ mcp: McpServer[] }>(opKey("connectorStatus", [reloadKey]));
  const status = useOp("connectorStatus", (signal) => client.connectorStatus({}, { signal }), [reloadKey], {
    keepPrevious: true,
    pollMs: anyChecking(cached?.mcp ?? []) ? RECHECK_MS : false,
  });
  const servers: McpServer[] = status.data?.mcp ?? [];
  const setList = (mcp: McpServer[]) => qc.setQueryData(opKey("connectorStatus", [reloadKey]), { mcp });

  const add = async () => {
    setAdding(true);
    setActionError("");
    try {
      const reply = await client.addMcpServer(addBody(form));
      setList(reply.mcp);
      setForm((f) => ({ ...EMPTY_FORM, transport: f.transport }));
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      setAdding(false);
    }
  };
  const authorize = async (s: McpServer) => {
    setActionError("");
    try {
      const next = window.location.pathname + window.location.search;
      const { authorizeUrl } = await client.authorizeMcpServer(s.id, { next });
      window.location.assign(authorizeUrl);
    } catch (e) {
      setActionError(errorText(e));
    }
  };
  const revoke = async (s: McpServer) => {
    if (!window.confirm(fill(t.confirmRevoke, { name: s.name ?? s.id }))) return;
    await client.forgetMcpAuthorization(s.id).catch(() => undefined);
    await client.refreshConnectors({}).catch(() => undefined);
    await status.refetch();
  };
  const remove = async (s: McpServer) => {
    if (!window.confirm(fill(t.confirmRemove, { name: s.name ?? s.id }))) return;
    try {
      setList((await client.removeMcpServer(s.id)).mcp);
    } catch {
      // the list stays as it is
    }
  };

  const failure = status.isError ? errorText(status.error) : actionError;
  return (
    <section className="ext-panel" aria-label="MCP servers">
      {failure && (
        <div className="ext-error" role="alert">
          {failure}
        </div>
      )}
      {status.isPending ? (
        <p>{t.loading}</p>
      ) : servers.length === 0 ? (
        <p>{t.empty}</p>
      ) : (
        <ul className="ext-list">
          {servers.map((s) => (
            <McpServerRow
              key={s.id}
              server={s}
              lang={lang}
              instructions={instructions[`mcp:${s.id}`] ?? ""}
              onAuthorize={() => void authorize(s)}
              onRevoke={() => void revoke(s)}
              onRemove={() => void remove(s)}
              onSaveInstructions={(text) => onSaveInstructions(`mcp:${s.id}`, text)}
            />
          ))}
        </ul>
      )}
      <form
        className="ext-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (form.url.trim() && !adding) void add();
        }}
      >
        <h4>{t.addTitle}</h4>
        <input className="ds-input" aria-label={t.name} placeholder={t.name} maxLength={60} value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
        <input className="ds-input" aria-label={t.url} placeholder={t.urlPlaceholder} required value={form.url} onChange={(e) => setForm({ ...form, url: e.target.value })} />
        <input className="ds-input" type="password" aria-label={t.tokenField} placeholder={t.tokenField} autoComplete="off" value={form.token} onChange={(e) => setForm({ ...form, token: e.target.value })} />
        <select className="ds-input" aria-label={t.transport} value={form.transport} onChange={(e) => setForm({ ...form, transport: e.target.value as AddForm["transport"] })}>
          {(["auto", "streamable", "sse", "http"] as const).map((k) => (
            <option key={k} value={k}>
              {t.transportChoices[k]}
            </option>
          ))}
        </select>
        <button type="submit" className="ds-btn ds-btn--primary ext-form__wide" disabled={!form.url.trim() || adding}>
          {adding ? t.adding : t.add}
        </button>
        <p className="ext-hint">{t.hint}</p>
      </form>
    </section>
  );
}
