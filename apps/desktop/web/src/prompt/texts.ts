// The prompt's constants and texts. The prompt is not localised: its texts are English.
import type { InstalledApp, PromptCard } from "../bridge/types";

export const HOLD_MS = 800;
export const FADE_OUT_MS = 180;
export const MIC_BLOCKED = "mic_blocked";

/** Lifetime of a card the user does not touch; the other kinds have none. */
export const CARD_COUNTDOWN_MS: Partial<Record<PromptCard["kind"], number>> = {
  ask: 15_000,
  recording: 4_000,
  saved: 6_000,
  ended: 60_000,
};

/** The countdown of a card's kind; none for the kinds without one and for unknown kinds. */
export function cardCountdownMs(kind: string): number | undefined {
  return Object.hasOwn(CARD_COUNTDOWN_MS, kind) ? CARD_COUNTDOWN_MS[kind as PromptCard["kind"]] : undefined;
}

export type PlatformKind = "mac" | "windows" | "linux";

export function platformKind(userAgent: string): PlatformKind {
  if (userAgent.includes("Mac")) return "mac";
  if (userAgent.includes("Windows")) return "windows";
  return "linux";
}

/** "An app", "A", "A and B", "A, B and C". */
export function joinAppNames(apps: readonly InstalledApp[]): string {
  const names = apps.map((a) => a.name);
  const last = names.pop();
  if (last === undefined) return "An app";
  return names.length === 0 ? last : `${names.join(", ")} and ${last}`;
}

export function usingMicrophoneText(apps: readonly InstalledApp[]): string {
  return `${joinAppNames(apps)} ${apps.length > 1 ? "are" : "is"} using the microphone.`;
}

/** Whole minutes rounded half up; below half a minute whole seconds, at least 1. */
export function formatRecordedLength(ms: number): string {
  const minutes = Math.floor(ms / 60_000 + 0.5);
  if (minutes >= 1) return `${minutes} min`;
  return `${Math.max(1, Math.floor(ms / 1_000 + 0.5))} s`;
}

export function micSilenceHint(platform: PlatformKind, product: string): string {
  switch (platform) {
    case "mac":
      return `Ten seconds of silence. Allow the microphone for ${product} in System Settings;`;
    case "windows":
      return "Ten seconds of silence. Check that the microphone isn't muted and that Windows lets desktop apps use it (Settings › Privacy & security › Microphone);";
    case "linux":
      return "Ten seconds of silence. Check the input in your sound settings and that it isn't muted;";
  }
}
