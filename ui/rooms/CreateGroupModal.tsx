// "New room": a name, an optional description and at least two staff members.
import { useMemo, useState } from "react";
import { presentError } from "../core/api/errors";
import type { Room, StaffBot } from "../core/api/records";
import { opKey, useQueryClient } from "../core/query";
import { roomsTexts } from "../i18n/rooms";
import { Avatar } from "../kit/Avatar";
import { PanelFrame } from "../kit/PanelFrame";
import { useBusy } from "../kit/useBusy";
import type { PanelProps } from "../shell/panels";
import { canCreateRoom, eligibleMembers, initialMembers, toggleMember } from "./roomRules";
import "./rooms.css";

export default function CreateGroupModal({ session, onClose, onSelect }: PanelProps) {
  const { client, lang, data, actions } = session;
  const t = roomsTexts(lang).create;
  const qc = useQueryClient();
  const staff = useMemo(() => eligibleMembers(data.bots as StaffBot[]), [data.bots]);
  const [name, setName] = useState(t.defaultName);
  const [description, setDescription] = useState("");
  const [members, setMembers] = useState(() => initialMembers(staff));
  const { busy, error, run } = useBusy();
  if (data.viewerRole !== "owner") return null;
  const botName = (b: StaffBot) => (lang === "zh" && b.nameZh) || b.name;

  const create = () =>
    void run(async () => {
      const body = { name: name.trim(), nameZh: name.trim(), memberIds: members, ...(description.trim() ? { description: description.trim() } : {}) };
      const reply = (await client.createGroup(body)) as { group?: Room };
      const rooms = ((await client.groups()) as { groups?: Room[] }).groups ?? [];
      actions.update({ rooms: rooms.map((r) => ({ ...r, viewerRole: data.viewerRole })) });
      void qc.invalidateQueries({ queryKey: opKey("groups") });
      onClose();
      if (reply?.group?.id) onSelect(reply.group.id);
    });

  const footer = (
    <>
      <button type="button" className="ds-btn ds-btn--ghost" onClick={onClose}>
        {t.cancel}
      </button>
      <button type="button" className="ds-btn ds-btn--primary" disabled={!canCreateRoom(name, members) || busy} onClick={create}>
        {busy ? t.creating : t.create}
      </button>
    </>
  );
  return (
    <PanelFrame title={t.title} onClose={onClose} lang={lang} footer={footer}>
      <p className="rm-muted">{t.intro}</p>
      {error ? <p className="rm-error" role="alert">{presentError(error, lang).body}</p> : null}
      <div className="rm-fields">
        <label className="ds-field">
          <span className="ds-field__label">{t.name}</span>
          <input className="ds-input" name="name" value={name} maxLength={200} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="ds-field">
          <span className="ds-field__label">{t.description}</span>
          <input className="ds-input" name="description" value={description} maxLength={2000}
            placeholder={t.descriptionPlaceholder} onChange={(e) => setDescription(e.target.value)} />
        </label>
        <fieldset className="rm-members">
          <legend>{t.members}</legend>
          {staff.map((b) => (
            <label key={b.id} className="rm-member">
              <input type="checkbox" checked={members.includes(b.id)} onChange={() => setMembers((m) => toggleMember(m, b.id))} />
              <Avatar bot={b} px={24} />
              <span>{botName(b)}</span>
            </label>
          ))}
        </fieldset>
      </div>
    </PanelFrame>
  );
}
