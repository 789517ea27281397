// The three-step permission guide shown once after the welcome: computer use,
// files and apps, voice input. Escape finishes it even while nothing shows.
import { useEffect, useRef, useState } from "react";
import { desktopRuntime } from "../core/bridge/bridge";
import { readStored, StorageKeys, writeStored } from "../core/storage";
import type { Lang } from "../i18n";
import { computerTexts, fill } from "../i18n/computer";
import { Modal } from "../kit/Modal";
import { coreGranted, granted, GUIDE_OPEN_EVENT, permissionsVisible, shownStep, type PermissionKey } from "./rules";
import { useMicrophone, usePermissionState } from "./usePermissionState";
import "./permissions.css";

const STEP_ROWS: (PermissionKey | "microphone")[][] = [["accessibility", "screen"], ["full_disk"], ["microphone"]];

export default function PermissionGuide({ lang }: { lang: Lang }) {
  const t = computerTexts(lang === "zh" ? "zh" : "en").permissions;
  const perm = usePermissionState();
  const { mic, askMic } = useMicrophone();
  const [hidden, setHidden] = useState(() => readStored(StorageKeys.osPermissionsDone) === "1");
  const [step, setStep] = useState(0);
  const hiddenRef = useRef(hidden);
  hiddenRef.current = hidden;

  const finish = () => {
    writeStored(StorageKeys.osPermissionsDone, "1");
    setHidden(true);
  };
  const finishRef = useRef(finish);
  finishRef.current = finish;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !hiddenRef.current) finishRef.current();
    };
    const reopen = () => {
      setStep(0);
      setHidden(false);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener(GUIDE_OPEN_EVENT, reopen);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener(GUIDE_OPEN_EVENT, reopen);
    };
  }, []);

  const status = perm.status;
  if (hidden || !desktopRuntime() || !permissionsVisible(status)) return null;
  const shown = shownStep(status, step);
  const last = shown === 2;
  const copy = t.steps[shown];
  const primary = shown === 0 ? t.continue : shown === 1 ? (coreGranted(status) ? t.continue : t.later) : t.done;
  const next = () => (last ? finish() : setStep(shown + 1));
  const anyBusy = perm.busy !== null || mic === "pending";

  return (
    <Modal title={copy.title} onClose={finish} hideTitle bare className="perm-guide">
      <div className="perm-guide__body">
        <h2>{copy.title}</h2>
        <p>{copy.text}</p>
        <ul className="perm-rows">
          {STEP_ROWS[shown].map((key) => {
            const isMic = key === "microphone";
            const ok = isMic ? mic === "granted" : granted(status, key);
            const waiting = isMic ? mic === "pending" : perm.busy === key;
            const text = isMic
              ? mic === "granted" || mic === "denied" || mic === "unavailable"
                ? t.mic[mic]
                : t.mic.other
              : ok
                ? t.granted[key]
                : t.missing[key];
            return (
              <li key={key} className="perm-row">
                <span className="perm-row__text">
                  <strong>{t.rowTitles[key]}</strong>
                  <span>{text}</span>
                </span>
                <button
                  type="button"
                  className="ds-btn ds-btn--sm"
                  disabled={anyBusy || ok}
                  onClick={() => void (isMic ? askMic() : perm.ask(key))}
                >
                  {ok ? t.allowed : waiting ? t.waiting : t.allow}
                </button>
              </li>
            );
          })}
        </ul>
        {perm.error && <p className="perm-error" role="alert">{t.error}</p>}
        {copy.note && <p className="perm-note">{copy.note}</p>}
        <div className="perm-foot">
          <span className="perm-dots" aria-hidden="true">
            {STEP_ROWS.map((_, i) => (
              <span key={i} className="perm-dot" data-on={i === shown} title={fill(t.stepDot, { n: i + 1 })} />
            ))}
          </span>
          <button type="button" className="ds-btn ds-btn--ghost" onClick={next}>
            {t.skip}
          </button>
          <button type="button" className="ds-btn ds-btn--primary" onClick={next}>
            {primary}
          </button>
        </div>
      </div>
    </Modal>
  );
}
