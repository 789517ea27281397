// One message: its header line, held reason, code, body and the actions on it.
import { useState } from "react";
import type { MailMessage } from "../core/api/generated/contract";
import { formatSize, forwardText, localStamp, mailErrorText, reasonText, trustable } from "./logic";
import type { MailData } from "./useMailData";

interface Props {
  d: MailData;
  message: MailMessage;
  onClose: () => void;
  onCompose: (draft: { to: string; subject: string; text: string }) => void;
}

export function MailReader({ d, message: m, onClose, onCompose }: Props) {
  const { t, client } = d;
  const [forwardTo, setForwardTo] = useState("");
  const [starred, setStarred] = useState(!!m.starred);
  const held = !!m.quarantined || m.folder === "junk";

  const toggleStar = async () => {
    const before = starred;
    setStarred(!before);
    d.patchMessage(m.id, { starred: !before });
    try {
      await client.starMail(m.id, { starred: !before });
    } catch (e) {
      setStarred(before);
      d.patchMessage(m.id, { starred: before });
      d.setError(mailErrorText(e, t));
    }
  };
  const move = async (folder: "archive" | "junk" | "trash") => {
    if (await d.run(() => client.moveMail(m.id, { folder }))) {
      onClose();
      d.reloadList();
    }
  };
  const trust = async () => {
    const sender = trustable(m.from);
    if (!sender) return;
    const ok = await d.run(async () => {
      await client.addMailRule({ pattern: sender, effect: "allow" });
      await client.moveMail(m.id, { folder: "inbox" });
    });
    if (ok) {
      onClose();
      d.reloadAll();
      d.reloadList();
    }
  };
  const remove = async () => {
    if (!window.confirm(t.reader.confirmDelete)) return;
    if (await d.run(() => client.deleteMail(m.id))) {
      onClose();
      d.reloadList();
    }
  };
  const forward = async () => {
    let draft: { to?: string; subject?: string; text?: string; attachments?: { name?: string; filename?: string }[] } = {};
    const ok = await d.run(
      async () => {
        draft = (await client.draftMailForward(m.id, { to: forwardTo.trim() })).draft;
      },
      { forward: true },
    );
    if (!ok) return;
    setForwardTo("");
    d.reloadAll();
    onCompose({ to: draft.to ?? "", subject: draft.subject ?? "", text: forwardText(draft.text ?? "", draft.attachments, t) });
  };

  return (
    <article className="ml-reader" aria-label={m.subject || t.list.noSubject}>
      <h3 className="ml-h">{m.subject || t.list.noSubject}</h3>
      <p className="ml-muted">
        {m.from || t.list.unknownSender} · {localStamp(m.receivedAt, true, d.zone)}
        {m.textBytes !== undefined ? ` · ${formatSize(m.textBytes, t)}` : ""}
      </p>
      {held && (
        <p className="ml-held">
          <span className="ml-badge" data-tone="warn">
            {t.reader.held}
          </span>{" "}
          {reasonText(m.reason, t)}
        </p>
      )}
      {m.code && (
        <p>
          <span className="ml-badge ml-code" data-tone="ok">
            {t.reader.code}
            {m.code}
          </span>
        </p>
      )}
      <div className="ml-row ml-actions">
        <button type="button" className="ds-btn ds-btn--sm" aria-pressed={starred} onClick={() => void toggleStar()}>
          {starred ? t.reader.unstar : t.reader.star}
        </button>
        <button type="button" className="ds-btn ds-btn--sm" disabled={d.busy} onClick={() => void move("archive")}>
          {t.reader.archive}
        </button>
        <button type="button" className="ds-btn ds-btn--sm" disabled={d.busy} onClick={() => void move("junk")}>
          {t.reader.junk}
        </button>
        <button type="button" className="ds-btn ds-btn--sm" disabled={d.busy} onClick={() => void move("trash")}>
          {t.reader.trash}
        </button>
        {held && (
          <button
            type="button"
            className="ds-btn ds-btn--sm"
            disabled={d.busy}
            title={t.reader.trustTip.replace("{sender}", m.from ?? "")}
            onClick={() => void trust()}
          >
            {t.reader.trust}
          </button>
        )}
        {m.folder === "trash" && (
          <button type="button" className="ds-btn ds-btn--sm ml-danger" disabled={d.busy} onClick={() => void remove()}>
            {t.reader.deleteForever}
          </button>
        )}
        <button
          type="button"
          className="ds-btn ds-btn--sm"
          onClick={() => onCompose({ to: m.from ?? "", subject: `Re: ${m.subject ?? ""}`, text: "" })}
        >
          {t.reader.reply}
        </button>
      </div>
      <div className="ml-row">
        <input
          className="ds-input"
          aria-label={t.reader.forwardTo}
          placeholder={t.reader.forwardTo}
          value={forwardTo}
          onChange={(e) => setForwardTo(e.target.value)}
        />
        <button type="button" className="ds-btn ds-btn--sm" disabled={d.busy || !forwardTo.trim()} onClick={() => void forward()}>
          {t.reader.forward}
        </button>
      </div>
      <pre className="ml-body">{m.text}</pre>
    </article>
  );
}
