// What the player shows when a recording's audio can't be loaded.
import { PlaybackError } from "@zuvo/recorder/playback-error";
import { currentTranslator } from "../i18n/translator";

/**
 * The text of a failed playback load in the interface language: a PlaybackError's own catalog
 * entry, shown as it is; any other failure (no connection, a piece that doesn't open) reads
 * `live.audioOffline`.
 */
export function playbackFailureText(error: unknown): string {
  const t = currentTranslator();
  return error instanceof PlaybackError ? t(error.key) : t("live.audioOffline");
}
