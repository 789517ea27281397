import { Fragment } from "react";
import type { ShellTexts } from "./text";
import { Modal } from "../kit/Modal";

export function ShortcutsSheet({
  t,
  onClose,
}: {
  t: ShellTexts;
  onClose: () => void;
}) {
  return (
    <Modal
      title={t.shortcuts.title}
      onClose={onClose}
      closeLabel={t.modal.close}
    >
      <ul className="cb-shortcuts">
        {t.shortcuts.rows.map((row) => (
          <li key={row.label}>
            <span>{row.label}</span>
            <span className="cb-keys">
              {row.keys.map((k, i) => (
                <Fragment key={k}>
                  {i > 0 && <span aria-hidden="true"> + </span>}
                  <kbd className="cb-kbd">{k}</kbd>
                </Fragment>
              ))}
            </span>
          </li>
        ))}
      </ul>
      <p className="cb-sheet-note">{t.shortcuts.note}</p>
    </Modal>
  );
}

export function HowToSheet({
  t,
  onClose,
}: {
  t: ShellTexts;
  onClose: () => void;
}) {
  return (
    <Modal
      title={t.howto.title}
      onClose={onClose}
      closeLabel={t.modal.close}
      footer={
        <button
          type="button"
          className="ds-btn ds-btn--primary"
          onClick={onClose}
        >
          {t.howto.close}
        </button>
      }
    >
      <p className="cb-howto__lead">{t.howto.lead}</p>
      <ol className="cb-howto__steps">
        {t.howto.steps.map(({ title, text }, i) => (
          <li key={title} className="cb-howto__step">
            <span className="cb-howto__num" aria-hidden="true">
              {i + 1}
            </span>
            <div>
              <strong>{title}</strong>
              <span>{text}</span>
            </div>
          </li>
        ))}
      </ol>
      <p className="cb-sheet-note">{t.howto.foot}</p>
    </Modal>
  );
}
