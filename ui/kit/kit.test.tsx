// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { QueryClientProvider } from "@tanstack/react-query";
import { BotApiError } from "../core/api/errors";
import { fieldErrorOf } from "../core/api/fieldErrors";
import { createQueryClient } from "../core/query";
import { TextField } from "./Field";
import { nextCursorOf, PagedList } from "./PagedList";
import { panelState } from "./PanelFrame";
import { Menu } from "./Menu";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;
function mount(node: React.ReactNode) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  document.body.innerHTML = "";
  root = null;
});

describe("panel frame state", () => {
  it.each([
    ["no read, content", undefined, false, null],
    ["no read, nothing to show", undefined, true, "empty"],
    ["loading", { isPending: true }, false, "loading"],
    ["failed", { isError: true, error: new Error("x") }, false, "error"],
    ["answered empty", { isPending: false }, true, "empty"],
    ["answered", { isPending: false }, false, null],
  ] as const)("%s", (_n, data, empty, want) => {
    expect(panelState(data, empty)).toBe(want);
  });
});

describe("text field", () => {
  it("shows the service's message beside the field it names, and only there", () => {
    const err = fieldErrorOf(new BotApiError("name: is required", { status: 400, code: "bad_request" }));
    const el = mount(
      <>
        <TextField name="name" label="Name" value="" onChange={() => undefined} error={err} />
        <TextField name="role" label="Role" value="" onChange={() => undefined} error={err} />
      </>,
    );
    const [name, role] = Array.from(el.querySelectorAll("input"));
    expect(name.getAttribute("aria-invalid")).toBe("true");
    const described = document.getElementById(name.getAttribute("aria-describedby")!);
    expect(described?.textContent).toBe("is required");
    expect(role.getAttribute("aria-invalid")).toBeNull();
    expect(el.querySelectorAll("[role=alert]").length).toBe(1);
  });
});

describe("menu item with a confirming press", () => {
  it("acts only on the second press and says what the press will do", () => {
    let deleted = 0;
    let closed = 0;
    mount(
      <Menu
        label="Row"
        at={{ x: 0, y: 0 }}
        onClose={() => (closed += 1)}
        items={[{ key: "delete", label: "Delete", confirm: "Press again to delete", onSelect: () => (deleted += 1) }]}
      />,
    );
    const item = () => document.querySelector<HTMLButtonElement>("[role=menuitem]")!;
    act(() => item().click());
    expect(deleted).toBe(0);
    expect(closed).toBe(0);
    expect(item().textContent).toBe("Press again to delete");
    act(() => item().click());
    expect(deleted).toBe(1);
    expect(closed).toBe(1);
  });
});

describe("paged list", () => {
  it("follows the cursor to the end", () => {
    expect(nextCursorOf({ items: [1], nextCursor: "c2" })).toBe("c2");
    expect(nextCursorOf({ items: [1], nextCursor: "" })).toBeUndefined();
    expect(nextCursorOf({ items: [1], nextCursor: null })).toBeUndefined();
    expect(nextCursorOf({ items: [1] })).toBeUndefined();
  });

  it("asks for the next page with the cursor the last one gave", async () => {
    // jsdom lays nothing out: give the scroller a size so rows are drawn.
    for (const prop of ["clientHeight", "clientWidth", "offsetHeight", "offsetWidth"])
      Object.defineProperty(HTMLElement.prototype, prop, { configurable: true, get: () => 400 });
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    const asked: (string | undefined)[] = [];
    const load = async (cursor: string | undefined) => {
      asked.push(cursor);
      const n = cursor === undefined ? 0 : Number(cursor);
      return { items: [n, n + 1, n + 2].map(String), nextCursor: n < 6 ? String(n + 3) : null };
    };
    mount(
      <QueryClientProvider client={createQueryClient()}>
        <PagedList op="test" load={load} itemKey={(s) => s} renderItem={(s) => <span>{s}</span>} label="Rows" />
      </QueryClientProvider>,
    );
    for (let i = 0; i < 20 && asked.length < 3; i += 1)
      await act(async () => {
        await new Promise((r) => setTimeout(r, 10));
      });
    // Rows measure 400 px here: only the ones near the view exist in the page.
    const drawn = document.querySelectorAll("[role=listitem]").length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(9);
    expect(asked).toEqual([undefined, "3", "6"]);
  });
});
