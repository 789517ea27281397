// Meeting notes made from a pasted transcript.
import { useState } from "react";
import { libraryTexts } from "../i18n/library";
import { TextField } from "../kit/Field";
import { PanelFrame } from "../kit/PanelFrame";
import { StatusBlock } from "../kit/StatusBlock";
import type { PanelProps } from "../shell/panels";
import { meetingTime, taskCount } from "./rules";
import { errorText } from "../core/api/errors";
import { useSurface } from "./useSurface";
import "./library.css";

export default function MeetingsSurface({ session, arg, selectedId, onClose }: PanelProps) {
  const { client, lang } = session;
  const t = libraryTexts(lang);
  const m = t.meetings;
  const botId = [arg, selectedId].find((id) => id && session.data.bots.some((b) => b.id === id)) ?? "";
  // Meetings belong to a bot: with a room (or nothing) selected there is nothing to load.
  const s = useSurface("meetings", (signal) => client.meetings({ botId }, { signal }), [botId], !!botId);
  const [title, setTitle] = useState("");
  const [transcript, setTranscript] = useState("");
  const meetings = s.data.data?.meetings ?? [];
  const save = () => void s.act(() => client.ingestMeeting({ botId, title: title.trim(), transcript }));

  return (
    <PanelFrame title={m.title} onClose={onClose} lang={lang} size="wide" data={botId && s.data.isPending ? s.data : undefined}>
      {s.error ? <StatusBlock kind="error" lang={lang} title={errorText(s.error)} /> : null}
      <p className="lib-muted">{m.intro}</p>
      <form
        className="lib-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!s.busy && transcript.trim()) save();
        }}
      >
        <fieldset disabled={s.busy} className="lib-fieldset">
          <TextField name="title" label={m.fieldTitle} placeholder={m.titlePlaceholder} value={title} onChange={setTitle} />
          <TextField name="transcript" label={m.transcript} placeholder={m.transcriptPlaceholder} value={transcript} onChange={setTranscript} multiline />
        </fieldset>
        <div className="lib-actions">
          <button type="button" className="ds-btn" onClick={onClose}>
            {t.common.close}
          </button>
          <button type="submit" className="ds-btn ds-btn--primary" disabled={s.busy || !botId || !transcript.trim()}>
            {s.busy ? m.saving : m.saveNotes}
          </button>
        </div>
      </form>
      {meetings.length === 0 ? (
        <StatusBlock kind="empty" lang={lang} picture="notes" title={m.emptyTitle} />
      ) : (
        <ul className="lib-list">
          {meetings.map((x) => (
            <li key={x.id} className="lib-card">
              <div className="lib-head">
                <strong>{x.title}</strong>
                <span className="lib-chip-static">{taskCount(x.taskIds?.length ?? 0, m)}</span>
                <span className="lib-muted">{meetingTime(x.createdAt, session.locale || lang)}</span>
              </div>
              <p>{x.summary || m.noSummary}</p>
            </li>
          ))}
        </ul>
      )}
    </PanelFrame>
  );
}
