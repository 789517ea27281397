// What the mail panel reads and the one-action-at-a-time runner its buttons share.
import { useCallback, useMemo, useState } from "react";
import type { MailMessage } from "../core/api/generated/contract";
import { opKey, useOp, useQueryClient } from "../core/query";
import type { WorkspaceSession } from "../core/session/types";
import { mailTexts } from "../i18n/mail";
import { folderQuery, listsMessages, mailErrorText, type FolderId } from "./logic";

export function useMailData(session: WorkspaceSession, folder: FolderId) {
  const { client, lang } = session;
  const t = useMemo(() => mailTexts(lang), [lang]);
  const qc = useQueryClient();
  const account = useOp("mail", (signal) => client.mail({}, { signal }), []);
  const rules = useOp("mailRules", async (signal) => (await client.mailRules({}, { signal })).rules ?? [], []);
  const drafts = useOp("mailDrafts", async (signal) => (await client.mailDrafts({}, { signal })).drafts ?? [], []);
  const notes = useOp("mailNotes", async (signal) => (await client.mailNotes({}, { signal })).notes ?? [], []);
  const mailbox = account.data?.addresses?.[0];
  const mailboxId = mailbox?.id ?? "";
  const messages = useOp(
    "mailMessages",
    (signal) => client.mailMessages(folderQuery(mailboxId, folder), { signal }),
    [mailboxId, folder],
    { enabled: mailboxId !== "" && listsMessages(folder), keepPrevious: true },
  );
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");

  /** Reads the account, rules, drafts and notes again. */
  const reloadAll = useCallback(() => {
    for (const name of ["mail", "mailRules", "mailDrafts", "mailNotes"]) {
      void qc.invalidateQueries({ queryKey: opKey(name) });
    }
  }, [qc]);
  const reloadList = useCallback(() => void qc.invalidateQueries({ queryKey: opKey("mailMessages") }), [qc]);
  /** Edits the shown list in place (star, read) without a reload. */
  const patchMessage = useCallback(
    (id: string, change: Partial<MailMessage>) => {
      qc.setQueryData(opKey("mailMessages", [mailboxId, folder]), (old: { messages: MailMessage[] } | undefined) =>
        old ? { ...old, messages: old.messages.map((m) => (m.id === id ? { ...m, ...change } : m)) } : old,
      );
    },
    [qc, mailboxId, folder],
  );

  /** Runs one action with the panel busy; a failure shows in the error line. */
  const run = useCallback(
    async (action: () => Promise<unknown>, opts: { forward?: boolean } = {}): Promise<boolean> => {
      if (busy) return false;
      setBusy(true);
      setError("");
      try {
        await action();
        return true;
      } catch (e) {
        setError(mailErrorText(e, t, opts.forward));
        return false;
      } finally {
        setBusy(false);
      }
    },
    [busy, t],
  );

  const loadError = [account, rules, drafts, notes].find((q) => q.isError)?.error;
  return {
    t,
    lang,
    client,
    zone: session.data.user?.timezone ?? null,
    account,
    rules,
    drafts,
    notes,
    messages,
    mailbox,
    mailboxId,
    busy,
    run,
    error: error || (loadError ? mailErrorText(loadError, t) : ""),
    setError,
    notice,
    setNotice,
    reloadAll,
    reloadList,
    patchMessage,
  };
}

export type MailData = ReturnType<typeof useMailData>;
