// The playable audio of a recording: each run's sealed playback file fetched, opened with the
// recording's key and wrapped in a blob; and download names for it.
import { isRefusal, type Refusal } from "@zuvo/contract/refusal";
import { fromBase64, importKeyForOpening, openPiece } from "./seal";
import { PlaybackError, type PlaybackFailure } from "./playback-error";
import type { TrafficMeter } from "./traffic";

export { PlaybackError, type PlaybackFailure };

export const PLAYBACK_SEQ = 65_535;

const fail = (key: PlaybackFailure) => new PlaybackError(key);

export interface PlaybackPart {
  blob: Blob;
  url: string;
  durationMs: number;
}

export interface PlaybackClient {
  recordings: {
    audio(input: { id: string }): Promise<{ runs: { url: string; deviceId: string; run: number; durationMs: number }[] } | Refusal>;
    playbackKey(input: { id: string }): Promise<{ key: string } | Refusal>;
  };
}

const SNIFF: [(b: Uint8Array) => boolean, string, string][] = [
  [(b) => ascii(b, 0, 4) === "OggS", "audio/ogg", "ogg"],
  [(b) => b[0] === 0x1a && b[1] === 0x45 && b[2] === 0xdf && b[3] === 0xa3, "audio/webm", "webm"],
  [(b) => ascii(b, 4, 8) === "ftyp", "audio/mp4", "m4a"],
  [(b) => ascii(b, 0, 4) === "RIFF", "audio/wav", "wav"],
  [(b) => ascii(b, 0, 4) === "fLaC", "audio/flac", "flac"],
  [(b) => ascii(b, 0, 3) === "ID3" || (b[0] === 0xff && ((b[1] ?? 0) & 0xe0) === 0xe0), "audio/mpeg", "mp3"],
];

function ascii(b: Uint8Array, from: number, to: number): string {
  return b.length < to ? "" : String.fromCharCode(...b.subarray(from, to));
}

/** The type of opened audio from its first bytes. */
export function sniffAudioType(bytes: Uint8Array): string {
  return SNIFF.find(([test]) => test(bytes))?.[1] ?? "application/octet-stream";
}

/** The file extension of an audio type. */
export function audioExtension(type: string): string {
  return SNIFF.find(([, t]) => t === type)?.[2] ?? "audio";
}

/** The download name of run `index` of `count` runs; `fallback` is the catalog text for an untitled recording. */
export function downloadName(title: string, index: number, count: number, type: string, fallback = "Recording"): string {
  // eslint-disable-next-line no-control-regex
  let name = title.replace(/[\\/:*?"<>|\u0000-\u001F]+/g, " ").trim();
  if (name === "") name = fallback;
  name = name.slice(0, 120);
  if (count > 1) name += ` (${index + 1})`;
  return `${name}.${audioExtension(type)}`;
}

export interface PlaybackOptions {
  meter?: Pick<TrafficMeter, "count">;
  fetch?: typeof fetch;
}

/** The playable audio of a recording, one part per run; on any failure the URLs made are revoked. */
export async function loadPlayback(client: PlaybackClient, recordingId: string, options: PlaybackOptions = {}): Promise<PlaybackPart[]> {
  const audio = await client.recordings.audio({ id: recordingId });
  if (isRefusal(audio)) throw fail(audio.error === "unavailable" ? "live.audioPreparing" : "live.audioUnavailable");
  const answered = await client.recordings.playbackKey({ id: recordingId });
  if (isRefusal(answered)) throw fail("live.audioUnavailable");
  const key = await importKeyForOpening(fromBase64(answered.key));
  if (audio.runs.length === 0) throw fail("live.noAudio");
  const get = options.fetch ?? fetch;
  const parts: PlaybackPart[] = [];
  try {
    for (const run of audio.runs) {
      const res = await get(run.url);
      if (!res.ok) throw fail("live.audioFetchFailed");
      const sealed = new Uint8Array(await res.arrayBuffer());
      options.meter?.count("playback", 0, sealed.length);
      const plain = await openPiece(sealed, key, { recordingId, deviceId: run.deviceId, run: run.run, seq: PLAYBACK_SEQ });
      const blob = new Blob([plain], { type: sniffAudioType(plain) });
      parts.push({ blob, url: URL.createObjectURL(blob), durationMs: run.durationMs });
    }
  } catch (e) {
    for (const p of parts) URL.revokeObjectURL(p.url);
    throw e;
  }
  return parts;
}
