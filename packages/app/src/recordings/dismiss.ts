// Closing a popup menu: Escape, or a press anywhere outside its box.
import { useEffect, type RefObject } from "react";

/** While `open`, calls `close` on Escape or on a pointer press outside `box`. */
export function useDismiss(open: boolean, box: RefObject<HTMLElement | null>, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const listener = (e: Event) => {
      if (e instanceof KeyboardEvent ? e.key === "Escape" : !box.current?.contains(e.target as Node)) close();
    };
    document.addEventListener("pointerdown", listener);
    document.addEventListener("keydown", listener);
    return () => {
      document.removeEventListener("pointerdown", listener);
      document.removeEventListener("keydown", listener);
    };
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps
}
