// Whether the page is on the screen: false while its window is hidden or minimised, so that what
// only moves for the eye (a level meter, a glow) can stop asking for frames meanwhile.
import { useSyncExternalStore } from "react";

/** Calls `changed` whenever the page is shown or hidden; answers the call's removal. */
export function onPageShownChange(changed: () => void): () => void {
  if (typeof document === "undefined") return () => undefined;
  document.addEventListener("visibilitychange", changed);
  return () => document.removeEventListener("visibilitychange", changed);
}

/** True unless the document reports itself hidden. */
export function pageShown(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

/** `pageShown`, re-rendering when it changes. */
export function usePageShown(): boolean {
  return useSyncExternalStore(onPageShownChange, pageShown, () => true);
}
