// Synthetic audio standing in for a recording's: ticks at every second of its timeline, pitched
// by the minute and longer and higher every ten seconds, in two WAV parts (60% and the rest).
import type { PlaybackPart } from "./playback";

const RATE = 4_000;

/** A silent 8-bit mono WAV at 4 kHz, `lengthMs` long (one sample at the least). */
export function silentWav(lengthMs: number): Uint8Array<ArrayBuffer> {
  const samples = Math.max(1, Math.round((lengthMs / 1000) * RATE));
  const bytes = new Uint8Array(44 + samples);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  text(0, "RIFF");
  view.setUint32(4, 36 + samples, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, RATE, true);
  view.setUint32(28, RATE, true);
  view.setUint16(32, 1, true);
  view.setUint16(34, 8, true);
  text(36, "data");
  view.setUint32(40, samples, true);
  bytes.fill(128, 44);
  return bytes;
}

function wav(startMs: number, lengthMs: number): Uint8Array<ArrayBuffer> {
  const bytes = silentWav(lengthMs);
  const samples = bytes.length - 44;
  const endMs = startMs + lengthMs;
  for (let t = Math.ceil(startMs / 1000); t * 1000 < endMs; t++) {
    const tenth = t % 10 === 0;
    const freq = (300 + 40 * (Math.floor(t / 60) % 10)) * (tenth ? 2 : 1);
    const length = Math.round((tenth ? 0.14 : 0.05) * RATE);
    const first = Math.round(((t * 1000 - startMs) / 1000) * RATE);
    for (let k = 0; k < length && first + k < samples; k++) {
      const amp = 26 * Math.min(1, k / 40, (length - k) / 40);
      bytes[44 + first + k] = 128 + Math.round(amp * Math.sin((2 * Math.PI * freq * k) / RATE));
    }
  }
  return bytes;
}

/**
 * Sample audio of the given length: a first part of round(0.6 x length) whole seconds, then the
 * rest. Under a second that rounding can reach past the end (0.9 s gives 1 s): the first part
 * then is the whole length.
 */
export function samplePlayback(durationMs: number): PlaybackPart[] {
  const length = Math.max(0, durationMs);
  const first = Math.min(Math.round((0.6 * length) / 1000) * 1000, length);
  const parts: [number, number][] = [
    [0, first],
    [first, length - first],
  ];
  return parts
    .filter(([, length]) => length > 0)
    .map(([start, length]) => {
      const blob = new Blob([wav(start, length)], { type: "audio/wav" });
      return { blob, url: URL.createObjectURL(blob), durationMs: length };
    });
}
