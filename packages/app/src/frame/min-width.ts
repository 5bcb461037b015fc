// Whether the window is wide enough for a layout, following changes to its width.
import { useSyncExternalStore } from "react";

/** Whether the window is at least `px` wide, following changes; `unmeasured` where it can't be asked. */
export function useMinWidth(px: number, unmeasured = false): boolean {
  const query = `(min-width: ${px}px)`;
  return useSyncExternalStore(
    (listener) => {
      if (typeof matchMedia !== "function") return () => {};
      const m = matchMedia(query);
      m.addEventListener("change", listener);
      return () => m.removeEventListener("change", listener);
    },
    () => (typeof matchMedia === "function" ? matchMedia(query).matches : unmeasured),
    () => unmeasured,
  );
}
