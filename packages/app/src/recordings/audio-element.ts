// The hidden <audio> element the recording players play through, and opening a file in it.
import type { PlaybackPart } from "@zuvo/recorder/playback";

/** A hidden, preloading <audio> element added to the page, marked with `data-<marker>`. */
export function hiddenAudio(marker: string): HTMLAudioElement {
  const el = document.createElement("audio");
  el.hidden = true;
  el.dataset[marker] = "";
  el.preload = "auto";
  document.body.append(el);
  return el;
}

/** Opens `url` in `el` unless it is open already; settles once its length is known or it fails. */
export async function openSource(el: HTMLAudioElement, url: string): Promise<void> {
  if (el.src === url) return;
  el.src = url;
  await new Promise<void>((ok, fail) => {
    el.addEventListener("loadedmetadata", () => ok(), { once: true });
    el.addEventListener("error", () => fail(new Error("the audio did not load")), { once: true });
  });
}

/** Frees the object URLs of the parts once they are loaded (a failed load holds none). */
export function releaseParts(held: Promise<PlaybackPart[]> | null): void {
  void held?.then((list) => list.forEach((p) => URL.revokeObjectURL(p.url)), () => undefined);
}

/** A player's clean-up: stops `el` and takes it off the page, empties both refs and frees the parts they held. */
export function disposeAudio(el: HTMLAudioElement, audio: { current: HTMLAudioElement | null }, parts: { current: Promise<PlaybackPart[]> | null }): void {
  el.pause();
  el.remove();
  audio.current = null;
  const held = parts.current;
  parts.current = null;
  releaseParts(held);
}
