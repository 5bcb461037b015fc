// @vitest-environment happy-dom
// A player's hidden <audio> element and its clean-up when the player goes away.
import type { PlaybackPart } from "@zuvo/recorder/playback";
import { afterEach, describe, expect, it, vi } from "vitest";
import { disposeAudio, hiddenAudio } from "../src/recordings/audio-element";

afterEach(() => vi.restoreAllMocks());

describe("disposing a player's audio", () => {
  it("stops and removes the element, empties the refs and frees the loaded parts' URLs", async () => {
    const revoked = vi.spyOn(URL, "revokeObjectURL");
    const el = hiddenAudio("testPlayer");
    const pause = vi.spyOn(el, "pause");
    const urls = [URL.createObjectURL(new Blob(["a"])), URL.createObjectURL(new Blob(["b"]))];
    const audio = { current: el as HTMLAudioElement | null };
    const parts = { current: Promise.resolve(urls.map((url) => ({ url, durationMs: 30_000 }) as PlaybackPart)) as Promise<PlaybackPart[]> | null };
    disposeAudio(el, audio, parts);
    expect(pause).toHaveBeenCalled();
    expect(document.querySelector("audio[data-test-player]")).toBeNull();
    expect(audio.current).toBeNull();
    expect(parts.current).toBeNull();
    await vi.waitFor(() => expect(revoked.mock.calls.map((c) => c[0])).toEqual(urls));
  });

  it("holds nothing to free when the parts never loaded or failed to", async () => {
    const revoked = vi.spyOn(URL, "revokeObjectURL");
    for (const held of [null, Promise.reject(new Error("no key"))]) {
      const el = hiddenAudio("testPlayer");
      const parts = { current: held as Promise<PlaybackPart[]> | null };
      disposeAudio(el, { current: el }, parts);
      expect(parts.current).toBeNull();
    }
    await Promise.resolve();
    expect(document.querySelector("audio")).toBeNull();
    expect(revoked).not.toHaveBeenCalled();
  });
});
