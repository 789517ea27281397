// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useVisibleInterval } from "./useVisibleInterval";

let visibility: DocumentVisibilityState = "visible";

beforeEach(() => {
  vi.useFakeTimers();
  (
    globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }
  ).IS_REACT_ACT_ENVIRONMENT = true;
  Object.defineProperty(document, "visibilityState", {
    configurable: true,
    get: () => visibility,
  });
});

afterEach(() => {
  vi.useRealTimers();
});

it("ticks while the page is visible and skips ticks while it is hidden", () => {
  const tick = vi.fn();
  function Poller() {
    useVisibleInterval(tick, 1000);
    return null;
  }
  const root = createRoot(document.createElement("div"));
  act(() => root.render(<Poller />));

  act(() => void vi.advanceTimersByTime(3000));
  expect(tick).toHaveBeenCalledTimes(3);

  visibility = "hidden";
  act(() => void vi.advanceTimersByTime(5000));
  expect(tick).toHaveBeenCalledTimes(3);

  visibility = "visible";
  act(() => void vi.advanceTimersByTime(1000));
  expect(tick).toHaveBeenCalledTimes(4);

  act(() => root.unmount());
  act(() => void vi.advanceTimersByTime(5000));
  expect(tick).toHaveBeenCalledTimes(4);
});
