// @vitest-environment jsdom
// "Copied" lasts 1400 ms from the latest press, and the label always comes back.
import { describe, expect, it } from "vitest";
import { COPIED_MS, CopyFeedback, type Clock } from "./copyFeedback";

/** A clock the test moves by hand. */
function manualClock() {
  let now = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  const clock: Clock = {
    set: (fn, ms) => {
      timers.set(next, { at: now + ms, fn });
      return next++;
    },
    clear: (h) => void timers.delete(h as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, t] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at <= now) {
        timers.delete(id);
        t.fn();
      }
    }
  };
  return { clock, advance };
}

describe("Copy button feedback", () => {
  it.each([
    ["one press", [0]],
    ["two presses 1000 ms apart", [0, 1000]],
    ["three quick presses", [0, 100, 200]],
  ])("%s", (_name, presses) => {
    const { clock, advance } = manualClock();
    const feedback = new CopyFeedback(clock);
    const button = document.createElement("button");
    button.textContent = "Copy";
    let t = 0;
    for (const at of presses) {
      advance(at - t);
      t = at;
      feedback.show(button, "Copied");
      expect(button.textContent).toBe("Copied");
    }
    advance(COPIED_MS - 1);
    expect(button.textContent).toBe("Copied");
    advance(1);
    expect(button.textContent).toBe("Copy");
    advance(5000);
    expect(button.textContent).toBe("Copy");
  });
});
