// The failures of a playback load that are shown as they are, on their own: the page that shows
// them needs the class, not the ciphers that open the audio.

/** The catalog keys of the failures a playback load shows as they are. */
export type PlaybackFailure = "live.audioPreparing" | "live.audioUnavailable" | "live.audioFetchFailed" | "live.noAudio";

/** A failure whose text is the catalog's entry `key`; callers show that entry in the interface language. */
export class PlaybackError extends Error {
  override readonly name = "PlaybackError";
  constructor(readonly key: PlaybackFailure) {
    super(key);
  }
}
