import { describe, expect, it, vi } from "vitest";
import { AUDIO_BLOCK_BYTES, DesktopAudioSource } from "../src/desktop-audio-source";

function events() {
  let handler: ((audio: string) => void) | null = null;
  let release: (() => void) | null = null;
  const removed = vi.fn(async () => undefined);
  return {
    onRecorderAudio: (h: (audio: string) => void) =>
      new Promise<() => Promise<void>>((resolve) => {
        handler = h;
        release = () => resolve(removed);
      }),
    emit: (audio: unknown) => handler?.(audio as string),
    register: () => release?.(),
    removed,
  };
}

const block = (n: number) => btoa(String.fromCharCode(...new Uint8Array(n).map((_, i) => i & 0xff)));

describe("DesktopAudioSource", () => {
  it("hands on each 3,200-byte block and drops anything else, warning once", async () => {
    const ev = events();
    const dropped = vi.fn();
    const source = new DesktopAudioSource({ onRecorderAudio: ev.onRecorderAudio, dropped });
    const data: ArrayBuffer[] = [];
    const started = source.start({ onData: (c) => data.push(c), onError: () => undefined });
    ev.register();
    await started;
    ev.emit(block(AUDIO_BLOCK_BYTES));
    ev.emit(block(3_198));
    ev.emit("not base64 ***");
    ev.emit(42);
    expect(data.map((d) => d.byteLength)).toEqual([3_200]);
    expect(new Uint8Array(data[0]!)[257]).toBe(1);
    expect(dropped.mock.calls).toEqual([[3_198], [-1], [-1]]);

    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const quiet = new DesktopAudioSource({ onRecorderAudio: ev.onRecorderAudio });
    const s2 = quiet.start({ onData: () => undefined, onError: () => undefined });
    ev.register();
    await s2;
    ev.emit(block(10));
    ev.emit(block(11));
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it("removes the listener on stop, also when the stop came during registration", async () => {
    const ev = events();
    const source = new DesktopAudioSource({ onRecorderAudio: ev.onRecorderAudio });
    const data: ArrayBuffer[] = [];
    const started = source.start({ onData: (c) => data.push(c), onError: () => undefined });
    source.stop();
    ev.register();
    await started;
    expect(ev.removed).toHaveBeenCalledTimes(1);
    ev.emit(block(AUDIO_BLOCK_BYTES));
    expect(data).toEqual([]);
    expect(source.format).toEqual({ audio_format: "pcm_s16le", sample_rate: 16_000, num_channels: 1 });
  });
});
