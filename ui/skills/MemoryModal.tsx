// The memory dialog: every memory by scope and tier, changed in place.
import { useEffect, useRef, useState } from "react";
import type { Memory } from "../core/api/records";
import { opKey, useOp, useQueryClient } from "../core/query";
import { skillsTexts } from "../i18n/skills";
import { PanelFrame } from "../kit/PanelFrame";
import { useBusy } from "../kit/useBusy";
import type { PanelProps } from "../shell/panels";
import { Chips } from "./Chips";
import { MemoryRow } from "./MemoryRow";
import { errorText } from "../core/api/errors";
import "./skills.css";

type Scope = NonNullable<Memory["scope"]>;
type Tier = NonNullable<Memory["tier"]>;
const SCOPES: Scope[] = ["user", "bot", "conversation"];
const TIERS: Tier[] = ["profile", "note", "log"];

export default function MemoryModal({ session, arg, selectedId, onClose }: PanelProps) {
  const { client, lang } = session;
  const t = skillsTexts(lang).memory;
  const qc = useQueryClient();
  const { busy, error, run } = useBusy();
  const [query, setQuery] = useState("");
  const [scope, setScope] = useState<Scope | "">("");
  const [tier, setTier] = useState<Tier | "">("");
  const [text, setText] = useState("");
  const [newScope, setNewScope] = useState<Scope>("user");
  const [newTier, setNewTier] = useState<Tier>("note");
  const botId = [arg, selectedId].find((id) => id && session.data.bots.some((b) => b.id === id));

  const args = [scope, tier, query.trim()] as const;
  const list = useOp("listMemories", (signal) =>
    client.listMemories({ scope: args[0] || undefined, tier: args[1] || undefined, q: args[2] || undefined }, { signal }),
    [...args],
  );
  const reload = () => qc.invalidateQueries({ queryKey: ["listMemories"] });
  // The application's own memory list follows what changed here.
  const refreshApp = useRef(() => {
    void qc.invalidateQueries({ queryKey: opKey("memories") });
    return client.memories().then(
      (r) => session.actions.update({ memories: r.memories }),
      () => undefined,
    );
  });
  useEffect(() => () => void refreshApp.current(), []);

  const act = (fn: () => Promise<unknown>) => void run(async () => {
    await fn();
    await reload();
  });
  const add = () =>
    act(async () => {
      await client.addMemory({ text: text.trim(), scope: newScope, tier: newTier, botId: newScope !== "user" ? botId : undefined });
      setText("");
    });

  const memories = list.data?.memories ?? [];
  const footer = (
    <button type="button" className="ds-btn" onClick={onClose}>
      {t.done}
    </button>
  );
  return (
    <PanelFrame title={t.title} onClose={onClose} lang={lang} footer={footer}>
      {error ? <p className="sk-error" role="alert">{errorText(error)}</p> : null}
      <p className="sk-muted">{t.intro}</p>
      <div className="sk-filters">
        <input className="ds-input" type="search" placeholder={t.search} aria-label={t.search} value={query} onChange={(e) => setQuery(e.target.value)} />
        <Chips values={["", ...SCOPES] as const} value={scope} label={(v) => (v ? t.scopes[v] : t.allScopes)} onChange={setScope} />
        <Chips values={["", ...TIERS] as const} value={tier} label={(v) => (v ? t.tiers[v] : t.allTiers)} onChange={setTier} />
      </div>
      {memories.length === 0 ? (
        <p className="sk-muted">{list.isPending ? t.loading : list.isError ? errorText(list.error) : t.noMatches}</p>
      ) : (
        <ul className="sk-list">
          {memories.map((m) => (
            <MemoryRow
              key={m.id}
              memory={m}
              t={t}
              busy={busy}
              onText={(value) => act(() => client.updateMemory(m.id, { text: value }))}
              onTier={(value) => act(() => client.updateMemory(m.id, { tier: value }))}
              onForget={() =>
                act(async () => {
                  await client.forgetMemory(m.id);
                  void refreshApp.current();
                })
              }
            />
          ))}
        </ul>
      )}
      <div className="sk-new">
        <label className="ds-field__label" htmlFor="sk-new-memory">{t.newMemory}</label>
        <input id="sk-new-memory" className="ds-input" placeholder={t.newPlaceholder} value={text} disabled={busy} onChange={(e) => setText(e.target.value)} />
        <Chips values={SCOPES} value={newScope} label={(v) => t.scopes[v]} onChange={setNewScope} disabled={busy} />
        <Chips values={TIERS} value={newTier} label={(v) => t.tiers[v]} onChange={setNewTier} disabled={busy} />
        <div className="sk-actions">
          <button type="button" className="ds-btn ds-btn--primary" disabled={busy || !text.trim()} onClick={add}>
            {t.save}
          </button>
        </div>
      </div>
    </PanelFrame>
  );
}
