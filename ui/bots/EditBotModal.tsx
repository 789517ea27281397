// "Edit bot": the selected bot's fields, model, face and links; Save, a delete that
// needs a second press, and the way on to the bot's apps and the saved fields.
import { useState } from "react";
import { WEB_ORIGIN } from "../core/api/config";
import { presentError } from "../core/api/errors";
import type { ExtraLink, StaffBot } from "../core/api/records";
import { useOp } from "../core/query";
import { useEventBus } from "../core/events";
import { botsTexts } from "../i18n/bots";
import { Face } from "../kit/Avatar";
import { PanelFrame } from "../kit/PanelFrame";
import { useBusy } from "../kit/useBusy";
import type { PanelProps } from "../shell/panels";
import { BotFields } from "./BotFields";
import { draftBody, draftOf, offeredModels } from "./botForm";
import { LinksEditor } from "./LinksEditor";
import { PanelLink } from "./PanelLink";
import { readLinks } from "../core/botLinks";
import { useBotLists } from "./useBotLists";
import "./bots.css";

export default function EditBotModal({ session, arg, selectedId, onClose, onSelect }: PanelProps) {
  const { client, lang, data } = session;
  const t = botsTexts(lang);
  const zh = lang === "zh";
  const bot = data.bots.find((b) => b.id === (arg || selectedId)) as StaffBot | undefined;
  const [draft, setDraft] = useState(() => (bot ? draftOf(bot, zh) : null));
  const [model, setModel] = useState(bot?.model || "auto");
  const [links, setLinks] = useState<ExtraLink[]>(() => (bot ? readLinks(bot, WEB_ORIGIN) : []));
  const [armed, setArmed] = useState(false);
  const { busy, error, run } = useBusy();
  const lists = useBotLists(session);
  const bus = useEventBus();
  const models = useOp("models", () => client.models() as Promise<{ data?: { id: string }[] }>, []);
  if (data.viewerRole !== "owner" || !bot || !draft) return null;
  const offered = offeredModels((models.data?.data ?? []).map((m) => m.id));

  const save = () =>
    void run(async () => {
      const reply = (await client.updateBot(bot.id, { ...draftBody(draft, t.fallback), model, extraLinks: links })) as {
        bot?: StaffBot;
      };
      const bots = await lists.reload();
      if (reply?.bot) session.actions.update({ bots: bots.map((b) => (b.id === bot.id ? { ...b, ...reply.bot } : b)) });
      // The open conversation holds the bot as it was; read it again so it does not
      // hand the old face and name back to the roster.
      bus.emit("reloadConversation", { botId: bot.id });
      onClose();
    });

  const remove = () => {
    if (!armed) return setArmed(true);
    void run(async () => {
      await client.deleteBot(bot.id);
      const bots = await lists.reload();
      onClose();
      onSelect(bots[0]?.id ?? "");
    });
  };

  const footer = (
    <>
      <button type="button" className={`ds-btn ${armed ? "bt-armed" : "ds-btn--danger"}`} disabled={busy} onClick={remove}>
        {armed ? t.edit.confirmDelete : t.edit.delete}
      </button>
      <PanelLink panel="PluginsModal" arg={bot.id} onClose={onClose}>
        {t.edit.apps}
      </PanelLink>
      <PanelLink panel="SavedFieldsModal" onClose={onClose}>
        {t.edit.savedFields}
      </PanelLink>
      <span className="bt-spacer" />
      <button type="button" className="ds-btn ds-btn--ghost" onClick={onClose}>
        {t.fields.cancel}
      </button>
      <button type="button" className="ds-btn ds-btn--primary" disabled={!draft.name.trim() || busy} onClick={save}>
        {t.edit.save}
      </button>
    </>
  );
  return (
    <PanelFrame title={t.edit.title} onClose={onClose} lang={lang} footer={footer}>
      <div className="bt-preview">
        <Face shape={draft.shape} color={draft.color} px={64} />
        <strong>{draft.name.trim() || t.create.unnamed}</strong>
      </div>
      {error ? <p className="bt-error" role="alert">{presentError(error, lang).body}</p> : null}
      <BotFields t={t} draft={draft} onChange={setDraft} promptRows={5}>
        <label className="ds-field">
          <span className="ds-field__label">{t.edit.model}</span>
          <select className="ds-input" value={model} onChange={(e) => setModel(e.target.value)}>
            {(offered.includes(model) ? offered : [model, ...offered]).map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        </label>
      </BotFields>
      <LinksEditor t={t} zh={zh} origin={WEB_ORIGIN} links={links} onChange={setLinks} />
    </PanelFrame>
  );
}
