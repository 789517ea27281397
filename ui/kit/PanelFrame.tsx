// The frame of every panel: the shared modal behaviour (focus moved in and given
// back, Escape and the backdrop close it, Tab stays inside) and the shared status
// block while its data loads, fails or is empty.
import type { ReactNode } from "react";
import { presentError } from "../core/api/errors";
import { Modal } from "./Modal";
import { StatusBlock, type StatusPicture } from "./StatusBlock";

type Lang = "en" | "zh" | "ja" | "ko";

/** What a panel's main read looks like (a TanStack query result fits). */
export interface PanelData {
  isPending?: boolean;
  isError?: boolean;
  error?: unknown;
  refetch?: () => unknown;
}

export interface PanelFrameProps {
  title: string;
  onClose: () => void;
  lang?: Lang;
  /** The panel's main read; the status block stands in while it is not ready. */
  data?: PanelData;
  /** True when the read answered with nothing to show. */
  empty?: boolean;
  emptyTitle?: string;
  emptyDetail?: string;
  emptyPicture?: StatusPicture;
  /** Turns a failure into the error block's title, detail and remedy. */
  describeError?: (error: unknown) => { title?: string; detail?: string; actionLabel?: string; onAction?: () => void };
  footer?: ReactNode;
  size?: "normal" | "wide";
  closeLabel?: string;
  children?: ReactNode;
}

/** Which block stands in for the content, or null when the content shows. */
export function panelState(data: PanelData | undefined, empty: boolean | undefined): "loading" | "error" | "empty" | null {
  if (!data) return empty ? "empty" : null;
  if (data.isPending) return "loading";
  if (data.isError) return "error";
  return empty ? "empty" : null;
}

export function PanelFrame(p: PanelFrameProps) {
  const state = panelState(p.data, p.empty);
  let body: ReactNode = p.children;
  if (state === "loading") body = <StatusBlock kind="loading" lang={p.lang} />;
  else if (state === "error") {
    // The failure as the error presentation words it; its "retry" reads again.
    const shown = presentError(p.data?.error, p.lang);
    const retry = shown.action === "retry" && p.data?.refetch ? () => void p.data?.refetch?.() : undefined;
    const d = p.describeError?.(p.data?.error) ?? {};
    body = (
      <StatusBlock
        kind="error"
        lang={p.lang}
        title={d.title ?? shown.title}
        detail={d.detail ?? shown.body}
        actionLabel={d.actionLabel ?? (retry ? shown.actionLabel : undefined)}
        onAction={d.onAction ?? retry}
      />
    );
  } else if (state === "empty")
    body = (
      <StatusBlock kind="empty" lang={p.lang} title={p.emptyTitle} detail={p.emptyDetail} picture={p.emptyPicture} />
    );
  return (
    <Modal title={p.title} onClose={p.onClose} footer={p.footer} size={p.size} closeLabel={p.closeLabel}>
      {body}
    </Modal>
  );
}
