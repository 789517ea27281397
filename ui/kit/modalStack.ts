// The shared modal behaviour: a stack of open modals, focus moved in on open
// and returned on close, Escape closing the top-most, Tab kept inside it.

interface Entry {
  backdrop: HTMLElement;
  close: () => void;
  returnTo: Element | null;
}

const stack: Entry[] = [];

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

function visible(el: HTMLElement): boolean {
  return (
    el.getClientRects().length > 0 &&
    getComputedStyle(el).visibility !== "hidden"
  );
}

export function focusablesIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el !== root && el.getAttribute("tabindex") !== "-1" && visible(el),
  );
}

function focusFirst(backdrop: HTMLElement): void {
  const first = focusablesIn(backdrop)[0];
  if (first) first.focus();
  else backdrop.focus();
}

function onKeyDown(e: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top) return;
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
    top.close();
    return;
  }
  if (e.key !== "Tab") return;
  const items = focusablesIn(top.backdrop);
  e.preventDefault();
  if (items.length === 0) {
    top.backdrop.focus();
    return;
  }
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (at === -1) next = e.shiftKey ? items.length - 1 : 0;
  else next = (at + (e.shiftKey ? -1 : 1) + items.length) % items.length;
  items[next].focus();
}

/** Push a modal; returns the function that pops it (and returns the focus). */
export function pushModal(
  backdrop: HTMLElement,
  close: () => void,
): () => void {
  const entry: Entry = { backdrop, close, returnTo: document.activeElement };
  if (stack.length === 0) window.addEventListener("keydown", onKeyDown, true);
  stack.push(entry);
  focusFirst(backdrop);
  return () => {
    const i = stack.indexOf(entry);
    if (i === -1) return;
    const wasTop = i === stack.length - 1;
    stack.splice(i, 1);
    if (stack.length === 0)
      window.removeEventListener("keydown", onKeyDown, true);
    const back = entry.returnTo as HTMLElement | null;
    if (wasTop && back && back.isConnected && typeof back.focus === "function")
      back.focus();
  };
}

export function openModalCount(): number {
  return stack.length;
}
