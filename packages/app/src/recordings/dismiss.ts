// Closing a popup menu: Escape, or a press anywhere outside its box.
import { useEffect, type RefObject } from "react";

/**
 * While `open`, calls `close` on Escape or on a pointer press outside `box`. With `ownEscape`, the
 * menu takes the Escape before anything around it (a panel it sits in stays open).
 */
export function useDismiss(open: boolean, box: RefObject<HTMLElement | null>, close: () => void, { ownEscape = false } = {}) {
  useEffect(() => {
    if (!open) return;
    const listener = (e: Event) => {
      if (e instanceof KeyboardEvent) {
        if (e.key !== "Escape") return;
        if (ownEscape) e.stopPropagation();
        close();
      } else if (!box.current?.contains(e.target as Node)) close();
    };
    document.addEventListener("pointerdown", listener);
    document.addEventListener("keydown", listener, ownEscape);
    return () => {
      document.removeEventListener("pointerdown", listener);
      document.removeEventListener("keydown", listener, ownEscape);
    };
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps
}
