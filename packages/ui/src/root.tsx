import { useEffect, type ReactNode } from "react";
import { applyTextSize } from "./text-size";

/**
 * The kit's root: follows the reduced-motion setting (true, false, or undefined for the system's)
 * and marks the root element with the source of the last input, so that focus outlines show only
 * for the keyboard.
 */
export function UiRoot({ reducedMotion, children }: { reducedMotion?: boolean; children: ReactNode }) {
  useEffect(() => {
    if (reducedMotion === undefined) return;
    const root = document.documentElement;
    root.setAttribute("data-reduced-motion", String(reducedMotion));
    return () => root.removeAttribute("data-reduced-motion");
  }, [reducedMotion]);
  useEffect(() => {
    applyTextSize();
    const root = document.documentElement;
    const pointer = () => root.setAttribute("data-focus-source", "pointer");
    const keyboard = () => root.setAttribute("data-focus-source", "keyboard");
    document.addEventListener("pointerdown", pointer, true);
    document.addEventListener("keydown", keyboard, true);
    return () => {
      document.removeEventListener("pointerdown", pointer, true);
      document.removeEventListener("keydown", keyboard, true);
    };
  }, []);
  return <>{children}</>;
}
