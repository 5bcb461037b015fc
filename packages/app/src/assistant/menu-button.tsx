// A round button of an ask box opening its menu above it; the menu closes on a click outside or
// Escape. The chat's and the recording page's ask boxes use it for "More" and the recipes.
import { useRef, useState, type ReactNode } from "react";
import { useDismiss } from "../recordings/dismiss";

export const MENU_ITEM = "press flex w-full items-center gap-2 rounded-item px-3 py-1.5 text-start text-body hover:bg-hover";
export const MENU_GROUP = "px-3 pt-2 pb-1 text-caption font-medium text-muted";

export function MenuButton({ label, icon, disabled, children }: { label: string; icon: ReactNode; disabled?: boolean; children: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false), { ownEscape: true });
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={label}
        title={label}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
        className="press flex size-9 items-center justify-center rounded-full text-soft hover:bg-hover hover:text-fg disabled:opacity-50"
      >
        {icon}
      </button>
      {open ? (
        <div role="menu" aria-label={label} className="absolute bottom-11 start-0 z-20 max-h-[60vh] min-w-[260px] overflow-y-auto rounded-dialog bg-card p-1 shadow-card">
          {children(() => setOpen(false))}
        </div>
      ) : null}
    </div>
  );
}
