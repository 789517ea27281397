// After a webhook routine is created: its hook address and signing secret, shown
// this once for copying. Nothing keeps the secret once this closes.
import { useEffect, useRef } from "react";
import { Modal } from "../../kit/Modal";
import type { OversightTexts } from "../../i18n/oversight";

interface Props {
  t: OversightTexts;
  hook: { url: string; secret: string };
  onClose: () => void;
}

export function HookSecret({ t, hook, onClose }: Props) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.select(), []);
  return (
    <Modal
      title={t.editor.hookTitle}
      onClose={onClose}
      footer={
        <button type="button" className="ds-btn ds-btn--sm ds-btn--primary" onClick={onClose}>
          {t.editor.done}
        </button>
      }
    >
      <p className="ov-detail">
        {t.editor.hookUrl}
        <span className="ov-secret">{hook.url}</span>
      </p>
      <label className="ov-detail" htmlFor="ov-hook-secret">
        {t.editor.hookSecret}
      </label>
      <div className="ov-row">
        <input id="ov-hook-secret" ref={field} className="ds-input ov-grow ov-secret" readOnly value={hook.secret} />
        <button
          type="button"
          className="ds-btn ds-btn--sm"
          onClick={() => {
            field.current?.select();
            void navigator.clipboard?.writeText(hook.secret).catch(() => undefined);
          }}
        >
          {t.editor.copy}
        </button>
      </div>
    </Modal>
  );
}
