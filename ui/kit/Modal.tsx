import { useId, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { pushModal } from "./modalStack";

export interface ModalProps {
  /** Accessible name of the dialog (shown as its heading unless `hideTitle`). */
  title: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  closeLabel?: string;
  hideTitle?: boolean;
  size?: "normal" | "wide";
  className?: string;
  /** Replaces the standard head/body frame (the palette draws its own). */
  bare?: boolean;
}

/** The one dialog primitive every panel and sheet is drawn in. */
export function Modal({
  title,
  onClose,
  children,
  footer,
  closeLabel = "Close",
  hideTitle,
  size = "normal",
  className,
  bare,
}: ModalProps) {
  const backdrop = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const titleId = `cb-modal-title-${useId().replace(/:/g, "")}`;

  useLayoutEffect(() => {
    const el = backdrop.current;
    if (!el) return undefined;
    return pushModal(el, () => closeRef.current());
  }, []);

  return createPortal(
    <div
      ref={backdrop}
      className="cb-modal-backdrop"
      tabIndex={-1}
      onClick={(e) => {
        if (e.target === e.currentTarget) closeRef.current();
      }}
    >
      <div
        className={`cb-modal${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={hideTitle ? undefined : titleId}
        aria-label={hideTitle ? title : undefined}
        data-size={size}
      >
        {bare ? (
          children
        ) : (
          <>
            <div className="cb-modal__head">
              {!hideTitle && (
                <h2 className="cb-modal__title" id={titleId}>
                  {title}
                </h2>
              )}
              <button
                type="button"
                className="cb-icon-btn"
                aria-label={closeLabel}
                onClick={() => closeRef.current()}
              >
                ×
              </button>
            </div>
            <div className="cb-modal__body">{children}</div>
            {footer && <div className="cb-modal__foot">{footer}</div>}
          </>
        )}
      </div>
    </div>,
    document.body,
  );
}
