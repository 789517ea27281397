// "Hire a new bot": name, role, prompt and face; the new bot is selected after.
import { useState } from "react";
import { presentError } from "../core/api/errors";
import type { StaffBot } from "../core/api/records";
import { botsTexts } from "../i18n/bots";
import { Face } from "../kit/Avatar";
import { PanelFrame } from "../kit/PanelFrame";
import { useBusy } from "../kit/useBusy";
import { hasPanel, type PanelProps } from "../shell/panels";
import { BotFields } from "./BotFields";
import { draftBody, emptyDraft } from "./botForm";
import { useBotLists } from "./useBotLists";
import { PanelLink } from "./PanelLink";
import "./bots.css";

export default function CreateBotModal({ session, onClose, onSelect }: PanelProps) {
  const { client, lang } = session;
  const t = botsTexts(lang);
  const [draft, setDraft] = useState(emptyDraft);
  const { busy, error, run } = useBusy();
  const lists = useBotLists(session);
  if (session.data.viewerRole !== "owner") return null;

  const hire = () =>
    void run(async () => {
      const reply = (await client.createBot({ ...draftBody(draft, t.fallback), icon: "custom" })) as { bot?: StaffBot };
      await lists.reload();
      onClose();
      if (reply?.bot?.id) onSelect(reply.bot.id);
    });

  const footer = (
    <>
      <button type="button" className="ds-btn ds-btn--ghost" onClick={onClose}>
        {t.fields.cancel}
      </button>
      <button type="button" className="ds-btn ds-btn--primary" disabled={!draft.name.trim() || busy} onClick={hire}>
        {t.create.hire}
      </button>
    </>
  );
  return (
    <PanelFrame title={t.create.title} onClose={onClose} lang={lang} footer={footer}>
      {hasPanel("PlaybookGallery") ? (
        <p className="bt-muted">
          {t.create.subtitle}{" "}
          <PanelLink panel="PlaybookGallery" onClose={onClose} className="bt-text-link">
            {t.create.pickScenario}
          </PanelLink>
        </p>
      ) : (
        <p className="bt-muted">{t.create.subtitleAlone}</p>
      )}
      <div className="bt-preview">
        <Face shape={draft.shape} color={draft.color} px={96} />
        <strong>{draft.name.trim() || t.create.unnamed}</strong>
      </div>
      {error ? <p className="bt-error" role="alert">{presentError(error, lang).body}</p> : null}
      <BotFields t={t} draft={draft} onChange={setDraft} promptRows={4} />
    </PanelFrame>
  );
}
