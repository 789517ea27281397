// The "Copied" label of a code block's Copy button. Each press shows it for 1400 ms
// from that press; the button's own label is remembered from before the first press,
// so quick presses never leave "Copied" behind.

export const COPIED_MS = 1400;

export interface Clock {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realClock: Clock = {
  set: (fn, ms) => window.setTimeout(fn, ms),
  clear: (h) => window.clearTimeout(h as number),
};

export class CopyFeedback {
  private shown = new WeakMap<Element, { label: string; timer: unknown }>();
  constructor(private clock: Clock = realClock) {}

  show(button: HTMLElement, copied: string): void {
    const before = this.shown.get(button);
    if (before) this.clock.clear(before.timer);
    const label = before ? before.label : (button.textContent ?? "");
    button.textContent = copied;
    const timer = this.clock.set(() => {
      this.shown.delete(button);
      button.textContent = label;
    }, COPIED_MS);
    this.shown.set(button, { label, timer });
  }
}
