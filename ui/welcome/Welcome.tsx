// The first-run welcome: four steps over the workspace, shown until finished once.
// It also acts on a desk the page address asked for. Hiring and browsing happen in
// the scenario gallery, opened through the event bus.
import { useEffect, useRef, useState } from "react";
import { useEventBus } from "../core/events";
import { galleryArg, type GalleryIntent } from "../core/playbookArg";
import type { WorkspaceSession } from "../core/session/types";
import { writeStored, StorageKeys } from "../core/storage";
import { playbookTexts } from "../i18n/playbooks";
import { shellTexts } from "../i18n/shell";
import { Face } from "../kit/Avatar";
import { Modal } from "../kit/Modal";
import { finishWelcome, FOCUSES, JOBS, takePendingDesk, welcomeDone } from "./welcome";
import "./welcome.css";

export default function Welcome({ session }: { session: WorkspaceSession }) {
  const t = playbookTexts(session.lang);
  const w = t.welcome;
  const bus = useEventBus();
  const [open, setOpen] = useState(() => !welcomeDone());
  const [step, setStep] = useState(0);
  const stepRef = useRef<HTMLDivElement>(null);

  const finish = () => {
    finishWelcome();
    setOpen(false);
  };
  const gallery = (intent: GalleryIntent) => {
    finish();
    bus.emit("openPanel", { name: "PlaybookGallery", args: { arg: galleryArg(intent) } });
  };

  // A desk from the page address, taken once per page load.
  useEffect(() => {
    const desk = takePendingDesk();
    if (desk) gallery({ kind: "hire", id: desk });
    // Runs once, when the workspace first shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    stepRef.current?.focus();
  }, [step, open]);

  if (!open) return null;
  const nav = (to: number, label: string, primary = false) => (
    <button
      type="button"
      className={`ds-btn ${primary ? "ds-btn--primary" : "ds-btn--ghost"}`}
      onClick={() => setStep(to)}
    >
      {label}
    </button>
  );
  let body;
  let footer;
  if (step === 0) {
    body = (
      <>
        <h2 className="wl-title">
          {w.step0[0]}
          <br />
          {w.step0[1]}
        </h2>
        <div className="wl-art" aria-hidden="true">
          <Face shape="squircle" color="var(--cb-accent)" px={64} />
          <Face shape="bean" color="#14B8A6" px={44} />
          <Face shape="hex" color="#6366F1" px={44} />
        </div>
      </>
    );
    footer = nav(1, w.next, true);
  } else if (step === 1) {
    body = (
      <>
        <h2 className="wl-title">{w.step1}</h2>
        <p className="wl-text">{w.step1Text}</p>
        <div className="wl-options">
          {FOCUSES.map((f) => (
            <button
              key={f.id}
              type="button"
              className="wl-option"
              onClick={() => {
                writeStored(StorageKeys.purpose, f.id);
                gallery({ kind: "purpose", purpose: f.id });
              }}
            >
              <span className="wl-dot" style={{ background: f.color }} aria-hidden="true" />
              {shellTexts(session.lang).purposes[f.id]}
            </button>
          ))}
        </div>
      </>
    );
    footer = (
      <>
        {nav(0, w.back)}
        {nav(2, w.seeJobs, true)}
      </>
    );
  } else if (step === 2) {
    body = (
      <>
        <h2 className="wl-title">{w.step2}</h2>
        <div className="wl-options">
          {JOBS.map((j) => (
            <button key={j.key} type="button" className="wl-option" onClick={() => gallery({ kind: "hire", id: j.playbook })}>
              <span className="wl-dot" style={{ background: j.color }} aria-hidden="true" />
              {w[j.key]}
            </button>
          ))}
        </div>
      </>
    );
    footer = (
      <>
        {nav(1, w.back)}
        <button type="button" className="ds-btn ds-btn--ghost" onClick={() => gallery({ kind: "browse" })}>
          {w.fromScenarios}
        </button>
        {nav(3, w.next, true)}
      </>
    );
  } else {
    body = (
      <>
        <h2 className="wl-title">
          {w.step3[0]}
          <br />
          {w.step3[1]}
        </h2>
        <p className="wl-text">{w.step3Text}</p>
      </>
    );
    footer = (
      <>
        {nav(2, w.back)}
        <button type="button" className="ds-btn ds-btn--primary" onClick={finish}>
          {w.startTalking}
        </button>
      </>
    );
  }
  return (
    <Modal title={w.label} hideTitle onClose={finish} footer={footer} className="wl-modal" closeLabel={t.gallery.close}>
      <div ref={stepRef} tabIndex={-1} className="wl-step" data-step={step}>
        {body}
      </div>
    </Modal>
  );
}
