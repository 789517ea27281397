// "New schedule" / "Edit schedule": the manual way to set up a bot's routine.
import { useState } from "react";
import { fieldErrorOf, type FieldError } from "../../core/api/fieldErrors";
import { browserTimeZone } from "../../core/time";
import { useWorkspace } from "../../core/workspace/context";
import { CheckField, TextField } from "../../kit/Field";
import { Modal } from "../../kit/Modal";
import type { PanelProps } from "../../shell/panels";
import {
  canSubmit,
  HOOK_FORMATS,
  initialForm,
  PRESETS,
  routineBody,
  SLACK_MATCHES,
  TRIGGER_TYPES,
  type RoutineForm,
} from "../logic/routineForm";
import { botName, useOversight } from "../parts";
import { Chips } from "./Chips";
import { HookSecret } from "./HookSecret";
import { useBotRoutines } from "./useBotRoutines";

export default function RoutineEditor({ session, arg, selectedId, onClose }: PanelProps) {
  const { t, lang, client, actions, reloadBot } = useOversight(session);
  const ws = useWorkspace();
  const botId = selectedId;
  const { detail, routines } = useBotRoutines(client, botId);
  const routine = arg ? (routines.find((r) => r.id === arg) ?? null) : null;
  // An edit waits for the routine before its fields take their first values.
  if (arg && !routine && detail.isPending) return null;
  return (
    <Form
      key={routine?.id ?? "new"}
      start={initialForm(routine, lang, session.data.user?.timezone, browserTimeZone())}
      editing={routine ? routine.id : null}
      botLabel={botName(ws.roster, botId, lang) ?? botId}
      t={t}
      save={async (body) => {
        if (routine) {
          await client.patchRoutine(routine.id, body);
          return null;
        }
        return (await client.createRoutine({ botId, ...body })).webhook ?? null;
      }}
      onSaved={() => reloadBot(botId)}
      onFailure={(e, editing) => {
        // A failed save keeps the editor open. A refused field is named beside
        // it; anything else (and every failed edit) goes to the failure handler.
        const field = fieldErrorOf(e, lang);
        if (editing || !field) actions.reportFailure(e);
        return field;
      }}
      onClose={onClose}
    />
  );
}

interface FormProps {
  start: RoutineForm;
  editing: string | null;
  botLabel: string;
  t: ReturnType<typeof useOversight>["t"];
  save: (body: ReturnType<typeof routineBody>) => Promise<{ url: string; secret: string } | null>;
  onSaved: () => void;
  onFailure: (e: unknown, editing: boolean) => FieldError | null;
  onClose: () => void;
}

function Form({ start, editing, botLabel, t, save, onSaved, onFailure, onClose }: FormProps) {
  const [f, setF] = useState(start);
  const [busy, setBusy] = useState(false);
  const [hook, setHook] = useState<{ url: string; secret: string } | null>(null);
  const [error, setError] = useState<FieldError | null>(null);
  const set = (patch: Partial<RoutineForm>) => setF((x) => ({ ...x, ...patch }));
  const e = t.editor;

  if (hook) return <HookSecret t={t} hook={hook} onClose={onClose} />;

  const submit = async () => {
    if (!canSubmit(f) || busy) return;
    setBusy(true);
    setError(null);
    try {
      const webhook = await save(routineBody(f));
      onSaved();
      if (webhook) setHook(webhook);
      else onClose();
    } catch (err) {
      setError(onFailure(err, editing !== null));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      title={editing ? e.editTitle : e.createTitle}
      onClose={onClose}
      size="wide"
      footer={
        <>
          <button type="button" className="ds-btn ds-btn--sm ds-btn--ghost" onClick={onClose}>
            {e.cancel}
          </button>
          <button
            type="button"
            className="ds-btn ds-btn--sm ds-btn--primary"
            disabled={!canSubmit(f) || busy}
            onClick={() => void submit()}
          >
            {editing ? e.save : e.create}
          </button>
        </>
      }
    >
      <p className="ov-sub">
        {botLabel} · {e.scheduler}
      </p>
      <TextField error={error} name="title" label={e.title} placeholder={e.titlePlaceholder} value={f.title} onChange={(title) => set({ title })} maxLength={200} />
      <TextField error={error} name="prompt" label={e.prompt} multiline value={f.prompt} onChange={(prompt) => set({ prompt })} maxLength={8000} />
      <div className="ov-group-label">{e.trigger}</div>
      <Chips
        label={e.trigger}
        options={TRIGGER_TYPES.map((v) => ({ value: v, label: e.triggers[v] }))}
        isOn={(v) => f.trigger === v}
        onPick={(trigger) => set({ trigger })}
      />
      {f.trigger === "cron" && (
        <>
          <div className="ov-group-label">{e.schedule}</div>
          <Chips
            label={e.schedule}
            options={PRESETS.map((p) => ({ value: p.expr, label: e.presets[p.key] }))}
            isOn={(v) => f.cron === v}
            onPick={(cron) => set({ cron })}
          />
          <TextField error={error} name="cron" label={e.cron} value={f.cron} onChange={(cron) => set({ cron })} maxLength={200} />
          <TextField
            error={error}
            name="timezone"
            label={e.timezone}
            placeholder={e.timezonePlaceholder}
            value={f.timezone}
            onChange={(timezone) => set({ timezone })}
            maxLength={100}
          />
        </>
      )}
      {f.trigger === "webhook" && (
        <>
          <div className="ov-group-label">{e.signature}</div>
          <Chips
            label={e.signature}
            options={HOOK_FORMATS.map((v) => ({ value: v, label: e.formats[v] }))}
            isOn={(v) => f.format === v}
            onPick={(format) => set({ format })}
          />
          <p className="ov-meta">{e.webhookNote}</p>
        </>
      )}
      {f.trigger === "slack" && (
        <>
          <TextField error={error} name="channel" label={e.channel} value={f.channel} onChange={(channel) => set({ channel })} maxLength={200} />
          <Chips
            label={e.match}
            options={SLACK_MATCHES.map((v) => ({ value: v, label: v }))}
            isOn={(v) => f.match === v}
            onPick={(match) => set({ match })}
          />
          {f.match === "keyword" && (
            <TextField error={error} name="keyword" label={e.keyword} value={f.keyword} onChange={(keyword) => set({ keyword })} maxLength={200} />
          )}
        </>
      )}
      {f.trigger === "github" && (
        <TextField error={error} name="repo" label={e.repo} value={f.repo} onChange={(repo) => set({ repo })} maxLength={200} />
      )}
      <CheckField name="runAs" label={e.worker} checked={f.worker} onChange={(worker) => set({ worker })} />
    </Modal>
  );
}
