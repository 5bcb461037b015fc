// The words picked from the live transcript: at most one set at a time, shared by the picking
// toolbar and the composer. Words being picked show the toolbar; words held wait in the composer
// for the question asked about them.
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

let held: PickedWords | null = null;
const heldListeners = new Set<() => void>();

/** Holds words for the composer's next question (null lets them go). */
export function setHeld(words: PickedWords | null): void {
  if (words === held) return;
  held = words;
  for (const l of [...heldListeners]) l();
}

export function currentHeld(): PickedWords | null {
  return held;
}

function subscribeHeld(listener: () => void): () => void {
  heldListeners.add(listener);
  return () => heldListeners.delete(listener);
}

export function useHeld(): PickedWords | null {
  return useSyncExternalStore(subscribeHeld, currentHeld, () => null);
}
