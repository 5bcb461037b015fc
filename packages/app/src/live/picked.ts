// The words picked from the live transcript: at most one set at a time, shared by the picking
// toolbar and the composer.
import { useSyncExternalStore } from "react";
import type { PickedLine } from "./quote";

export interface PickedWords {
  lines: readonly PickedLine[];
  /** Time texts of the first and the last line. */
  from: string;
  to: string;
}

let picked: PickedWords | null = null;
const listeners = new Set<() => void>();

export function setPicked(words: PickedWords | null): void {
  if (words === picked) return;
  picked = words;
  for (const l of [...listeners]) l();
}

export function currentPicked(): PickedWords | null {
  return picked;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function usePicked(): PickedWords | null {
  return useSyncExternalStore(subscribe, currentPicked, () => null);
}
