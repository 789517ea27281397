// The mail client over the workspace's mail store: folders, reader, drafts, notes,
// rules and the setup of domains and addresses.
import { useState } from "react";
import type { MailMessage } from "../core/api/generated/contract";
import { PanelFrame } from "../kit/PanelFrame";
import type { PanelProps } from "../shell/panels";
import { FOLDERS, formatSize, listsMessages, localStamp, type FolderId } from "./logic";
import { DraftsFolder, NotesFolder, RulesFolder } from "./MailLists";
import { MailReader } from "./MailReader";
import { MailSetup } from "./MailSetup";
import { ComposeSheet, NoteSheet, type ComposeDraft, type NoteDraft } from "./MailSheets";
import { useMailData } from "./useMailData";
import "./mail.css";

export default function MailPanel({ session, onClose }: PanelProps) {
  const [folder, setFolder] = useState<FolderId>("inbox");
  const d = useMailData(session, folder);
  const { t } = d;
  const [openId, setOpenId] = useState<string | null>(null);
  const [compose, setCompose] = useState<ComposeDraft | null>(null);
  const [note, setNote] = useState<NoteDraft | null>(null);
  const list: MailMessage[] = d.mailboxId && listsMessages(folder) ? (d.messages.data?.messages ?? []) : [];
  const usage = d.messages.data?.usage;
  const open = list.find((m) => m.id === openId) ?? null;
  const unread = folder === "inbox" ? list.filter((m) => !m.read).length : 0;

  const choose = (f: FolderId) => {
    setFolder(f);
    setOpenId(null);
  };
  const openMessage = (m: MailMessage) => {
    setOpenId(m.id);
    if (!m.read) {
      d.patchMessage(m.id, { read: true });
      d.client.markMailRead(m.id, { read: true }).catch(() => undefined);
    }
  };

  return (
    <PanelFrame title={t.title} onClose={onClose} lang={d.lang} size="wide" closeLabel={t.close} data={d.account}>
      <header className="ml-head">
        <span className="ml-address">{d.mailbox?.address ?? t.noAddress}</span>
        {usage && (
          <span className="ml-muted" title={t.usageTip}>
            {usage.count ?? 0} · {formatSize(usage.storedBytes ?? 0, t)} / {formatSize(usage.rawBytes ?? 0, t)}
          </span>
        )}
        <button
          type="button"
          className="ds-btn ds-btn--sm"
          disabled={!d.mailboxId || d.busy}
          onClick={() => setCompose({ to: "", subject: "", text: "" })}
        >
          {t.compose}
        </button>
      </header>
      {d.error && (
        <p className="ml-error" role="alert">
          {d.error}
        </p>
      )}
      {d.notice && (
        <p className="ml-notice" role="status">
          {d.notice}
        </p>
      )}
      {!d.mailbox && <MailSetup d={d} />}
      <div className="ml-body-grid">
        <nav className="ml-nav" aria-label={t.title}>
          {FOLDERS.map((f) => (
            <button key={f} type="button" className="ml-folder" aria-current={f === folder || undefined} onClick={() => choose(f)}>
              {t.folders[f]}
              {f === "inbox" && unread > 0 && (
                <span className="ml-count" aria-label={`${unread} ${t.list.unread}`}>
                  {unread}
                </span>
              )}
            </button>
          ))}
        </nav>
        <div className="ml-main">
          {folder === "drafts" && <DraftsFolder d={d} onOpen={setCompose} />}
          {folder === "notes" && <NotesFolder d={d} onOpen={setNote} />}
          {folder === "settings" && <RulesFolder d={d} />}
          {listsMessages(folder) && (
            <div className="ml-split">
              <ul className="ml-list" aria-label={t.folders[folder]}>
                {list.length === 0 && <li className="ml-muted">{t.list.empty + t.folders[folder]}</li>}
                {list.map((m) => (
                  <li key={m.id}>
                    <button
                      type="button"
                      className="ml-open ml-message"
                      data-unread={!m.read || undefined}
                      aria-current={m.id === openId || undefined}
                      onClick={() => openMessage(m)}
                    >
                      <span className="ml-strong">{m.from || t.list.unknownSender}</span>
                      <span className="ml-clip">
                        {m.starred ? "★ " : ""}
                        {m.subject || t.list.noSubject}
                      </span>
                      <span className="ml-muted">
                        {localStamp(m.receivedAt, false, d.zone)}
                        {m.code && (
                          <span className="ml-badge" data-tone="ok">
                            {m.code}
                          </span>
                        )}
                        {m.folder === "junk" && (
                          <span className="ml-badge" data-tone="warn">
                            {t.list.junk}
                          </span>
                        )}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
              {open ? (
                <MailReader key={open.id} d={d} message={open} onClose={() => setOpenId(null)} onCompose={setCompose} />
              ) : (
                <p className="ml-muted ml-reader">{t.reader.select}</p>
              )}
            </div>
          )}
        </div>
      </div>
      {compose && <ComposeSheet d={d} draft={compose} onDone={() => setCompose(null)} />}
      {note && <NoteSheet d={d} note={note} onDone={() => setNote(null)} />}
    </PanelFrame>
  );
}
