// "Hold to approve": pressing starts a tick; the button fills left to right with the
// held share and approves once the hold is complete. Letting go or leaving earlier
// empties it. Space or Enter held down works the same for keyboard users.
import { useEffect, useRef, useState } from "react";
import { HOLD_TICK_MS, holdDone, holdShare } from "./logic/approval";

export function HoldButton({ label, disabled, onDone }: { label: string; disabled: boolean; onDone(): void }) {
  const [share, setShare] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const started = useRef(0);

  const cancel = () => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
    setShare(0);
  };
  const start = () => {
    if (disabled || timer.current) return;
    started.current = performance.now();
    timer.current = setInterval(() => {
      const elapsed = performance.now() - started.current;
      setShare(holdShare(elapsed));
      if (holdDone(elapsed)) {
        cancel();
        onDone();
      }
    }, HOLD_TICK_MS);
  };
  useEffect(() => cancel, []);

  return (
    <button
      type="button"
      className="cb-card-btn is-primary cb-hold-btn"
      disabled={disabled}
      style={{ ["--cb-hold" as string]: `${Math.round(share * 100)}%` }}
      onPointerDown={start}
      onPointerUp={cancel}
      onPointerLeave={cancel}
      onPointerCancel={cancel}
      onKeyDown={(e) => {
        if ((e.key === " " || e.key === "Enter") && !e.repeat) {
          e.preventDefault();
          start();
        }
      }}
      onKeyUp={(e) => {
        if (e.key === " " || e.key === "Enter") cancel();
      }}
      onBlur={cancel}
    >
      <span className="cb-hold-fill" aria-hidden="true" />
      <span className="cb-hold-label">{label}</span>
    </button>
  );
}
