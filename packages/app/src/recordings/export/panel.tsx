// The frame of the export and follow-up dialogs: a modal panel with a title, a line under it, its
// content and a row of buttons; Escape and the close button ask `onClose`.
import { X } from "@zuvo/icons";
import { useModal } from "@zuvo/ui";
import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";

export interface PanelProps {
  title: string;
  intro?: string;
  closeLabel: string;
  onClose: () => void;
  footer: ReactNode;
  children: ReactNode;
  /** A data attribute's name that marks the panel for tests and styles. */
  mark: string;
}

export function Panel({ title, intro, closeLabel, onClose, footer, children, mark }: PanelProps) {
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const introId = useId();
  useModal(true, panel, onClose);
  useEffect(() => {
    (panel.current?.querySelector("input, select, textarea, button:not([data-panel-close])") as HTMLElement | null)?.focus();
  }, []);
  return createPortal(
    <div data-zuvo-layer="" className="zuvo-fade fixed inset-0 z-[2147482000] flex items-center justify-center bg-scrim p-4">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={intro ? introId : undefined}
        tabIndex={-1}
        className="flex max-h-[calc(100vh-2rem)] w-full max-w-[520px] flex-col rounded-dialog bg-card text-fg shadow-card"
        {...{ [`data-${mark}`]: "" }}
      >
        <div className="flex items-start gap-3 px-6 pt-6">
          <div className="min-w-0 flex-1">
            <h2 id={titleId} className="m-0 text-ui font-semibold">
              {title}
            </h2>
            {intro ? (
              <p id={introId} className="mt-1 mb-0 text-body text-soft">
                {intro}
              </p>
            ) : null}
          </div>
          <button type="button" data-panel-close="" aria-label={closeLabel} title={closeLabel} className="press rounded-pill p-1.5 text-soft hover:bg-hover hover:text-fg" onClick={onClose}>
            <X />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">{children}</div>
        <div className="flex flex-wrap items-center justify-end gap-2 px-6 pb-6">{footer}</div>
      </div>
    </div>,
    document.body,
  );
}

export const primaryButton = "press h-9 rounded-pill bg-primary px-4 text-label font-medium text-on-primary shadow-primary disabled:opacity-50";
export const quietButton = "press h-9 rounded-pill border border-line px-4 text-label text-soft hover:bg-hover hover:text-fg disabled:opacity-50";
