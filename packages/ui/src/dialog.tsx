import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "./cn";

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  facts?: ReactNode;
  children?: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  tone?: "primary" | "destructive";
  initialFocus?: "confirm" | "cancel" | "field";
  busy?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * While `open`, everything else on the page is inert (this dialog's portal excepted), Tab stays
 * inside and Escape cancels; on close the focus goes back to where it was.
 */
export function useModal(open: boolean, panel: React.RefObject<HTMLElement | null>, onEscape: () => void): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    if (!open) return;
    const node = panel.current;
    const host = node?.closest("[data-zuvo-layer]") ?? node;
    if (!node || !host) return;
    const before = document.activeElement as HTMLElement | null;
    const made: Element[] = [];
    for (const el of Array.from(document.body.children)) {
      if (el === host || el.contains(host) || el.hasAttribute("inert")) continue;
      el.setAttribute("inert", "");
      made.push(el);
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        escape.current();
        return;
      }
      if (e.key !== "Tab") return;
      const items = Array.from(node.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) {
        e.preventDefault();
        node.focus();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
      const active = document.activeElement;
      if (e.shiftKey && (active === first || !node.contains(active))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (active === last || !node.contains(active))) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      for (const el of made) el.removeAttribute("inert");
      if (before && before.isConnected) before.focus();
    };
  }, [open, panel]);
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  const { open, tone = "primary", initialFocus = "confirm", cancelLabel = "Cancel" } = props;
  const panel = useRef<HTMLDivElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const descId = useId();
  useModal(open, panel, props.onCancel);
  useEffect(() => {
    if (!open) return;
    if (initialFocus === "cancel") cancel.current?.focus();
    else if (initialFocus === "field") (panel.current?.querySelector("input, textarea, select") as HTMLElement | null)?.focus();
    else confirm.current?.focus();
  }, [open, initialFocus]);
  if (!open) return null;
  return createPortal(
    <div data-zuvo-layer="" className="zuvo-fade fixed inset-0 z-[2147482000] flex items-center justify-center bg-scrim p-4">
      <div
        ref={panel}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={props.description ? descId : undefined}
        tabIndex={-1}
        className="w-full max-w-[420px] rounded-dialog bg-card p-6 text-fg shadow-card"
      >
        <h2 id={titleId} className="m-0 text-ui font-semibold">
          {props.title}
        </h2>
        {props.description ? (
          <p id={descId} className="mt-2 mb-0 text-body text-soft">
            {props.description}
          </p>
        ) : null}
        {props.facts ? <div className="mt-3 text-meta text-soft">{props.facts}</div> : null}
        {props.children ? <div className="mt-4">{props.children}</div> : null}
        <div className="mt-6 flex justify-end gap-2">
          <button
            ref={cancel}
            type="button"
            className="press h-9 rounded-pill border border-line px-4 text-label text-soft hover:bg-hover hover:text-fg"
            onClick={props.onCancel}
          >
            {cancelLabel}
          </button>
          <button
            ref={confirm}
            type="button"
            disabled={props.busy}
            className={cn(
              "press h-9 rounded-pill px-4 text-label font-medium shadow-primary disabled:opacity-50",
              tone === "destructive" ? "bg-record text-white" : "bg-primary text-on-primary",
            )}
            onClick={props.onConfirm}
          >
            {props.confirmLabel}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
