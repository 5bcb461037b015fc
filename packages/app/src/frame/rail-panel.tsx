// A panel that opens beside the section rail over everything else (the workspace menu, the
// notifications inbox): a dialog that takes the focus, closed by Escape or a click outside it.
import { cn, useModal } from "@zuvo/ui";
import { useEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";

export function RailPanel({
  label,
  className,
  onClose,
  children,
}: {
  label: string;
  /** Where it stands beside the rail and its size. */
  className: string;
  onClose: () => void;
  children: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  useModal(true, panel, onClose);
  useEffect(() => panel.current?.focus(), []);
  return createPortal(
    <div data-zuvo-layer="" className="fixed inset-0 z-[2147481000]" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={panel}
        role="dialog"
        aria-label={label}
        tabIndex={-1}
        className={cn("absolute start-[calc(var(--spacing-rail,56px)+8px)] rounded-dialog bg-card text-fg shadow-card", className)}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
