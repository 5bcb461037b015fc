import { afterEach, describe, expect, it, vi } from "vitest";
import { audioExtension, downloadName, loadPlayback, sniffAudioType, type PlaybackClient } from "../src/playback";
import { samplePlayback } from "../src/sample-playback";
import { sealPiece, toBase64 } from "../src/seal";

const ID = "0190A3B4-C5D6-7E8F-9A0B-1C2D3E4F5A6B";
const DEV = "0190a3b4-0000-7000-8000-0000000000dd";
const dek = new Uint8Array(32).fill(7);
const ogg = Uint8Array.from([..."OggS"].map((c) => c.charCodeAt(0)).concat([0, 2, 9, 9]));

function setup(files: Record<string, Uint8Array | number>, runs = Object.keys(files).map((url, i) => ({ url, deviceId: DEV, run: i, durationMs: 1_000 * (i + 1) }))) {
  const client: PlaybackClient = {
    recordings: {
      audio: async () => ({ runs }),
      playbackKey: async () => ({ key: toBase64(dek) }),
    },
  };
  const fetch = vi.fn(async (url: string) => {
    const f = files[url]!;
    return typeof f === "number" ? new Response(null, { status: f }) : new Response(Uint8Array.from(f));
  });
  const meter = { count: vi.fn() };
  return { client, fetch: fetch as unknown as typeof globalThis.fetch, meter };
}

const playbackFile = (run: number, seq = 65_535, plain = ogg) => sealPiece(plain, dek, { recordingId: ID, deviceId: DEV, run, seq });

describe("loadPlayback", () => {
  afterEach(() => vi.restoreAllMocks());

  it("opens each run's playback file into a typed blob and counts the bytes", async () => {
    const a = playbackFile(0);
    const { client, fetch, meter } = setup({ "https://s/a": a, "https://s/b": playbackFile(1) });
    const parts = await loadPlayback(client, ID.toLowerCase(), { fetch, meter });
    expect(parts.map((p) => [p.blob.type, p.durationMs])).toEqual([
      ["audio/ogg", 1_000],
      ["audio/ogg", 2_000],
    ]);
    expect(new Uint8Array(await parts[0]!.blob.arrayBuffer())).toEqual(ogg);
    expect(meter.count).toHaveBeenCalledWith("playback", 0, a.length);
  });

  it.each([
    ["a playback file of seq 0", { "https://s/a": playbackFile(0), "https://s/b": playbackFile(1, 0) }, "piece: header doesn't match where it was stored"],
    ["a fetch that isn't OK", { "https://s/a": playbackFile(0), "https://s/b": 404 }, "live.audioFetchFailed"],
  ])("fails on %s and revokes the URLs it made", async (_name, files, text) => {
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    const made = vi.spyOn(URL, "createObjectURL");
    const { client, fetch } = setup(files);
    await expect(loadPlayback(client, ID, { fetch })).rejects.toThrow(text);
    expect(made).toHaveBeenCalledTimes(1);
    expect(revoke).toHaveBeenCalledWith(made.mock.results[0]!.value);
  });

  it.each([
    ["unavailable", "live.audioPreparing"],
    ["forbidden", "live.audioUnavailable"],
  ])("turns an audio refusal %s into %s", async (error, key) => {
    const client: PlaybackClient = { recordings: { audio: async () => ({ error }), playbackKey: async () => ({ key: toBase64(dek) }) } };
    await expect(loadPlayback(client, ID)).rejects.toMatchObject({ key });
  });

  it("answers no audio for a recording without runs", async () => {
    const { client } = setup({}, []);
    await expect(loadPlayback(client, ID)).rejects.toMatchObject({ name: "PlaybackError", key: "live.noAudio" });
  });
});

describe("audio types and names", () => {
  const b = (...x: (number | string)[]) => Uint8Array.from(x.flatMap((v) => (typeof v === "string" ? [...v].map((c) => c.charCodeAt(0)) : [v])));
  it.each([
    [b("OggS"), "audio/ogg", "ogg"],
    [b(0x1a, 0x45, 0xdf, 0xa3), "audio/webm", "webm"],
    [b(0, 0, 0, 0x20, "ftyp"), "audio/mp4", "m4a"],
    [b("RIFF"), "audio/wav", "wav"],
    [b("fLaC"), "audio/flac", "flac"],
    [b("ID3", 4), "audio/mpeg", "mp3"],
    [b(0xff, 0xfb, 0, 0), "audio/mpeg", "mp3"],
    [b(0xff, 0x1b, 0, 0), "application/octet-stream", "audio"],
  ])("sniffs %j as %s", (bytes, type, ext) => {
    expect(sniffAudioType(bytes)).toBe(type);
    expect(audioExtension(type)).toBe(ext);
  });

  it.each([
    ['Q3:"plan"<>review', 0, 1, "Q3 plan review.ogg"],
    [" \u0001 ", 1, 2, "Recording (2).ogg"],
    ["x".repeat(130), 0, 1, `${"x".repeat(120)}.ogg`],
  ])("names %j", (title, i, count, name) => {
    expect(downloadName(title, i, count, "audio/ogg")).toBe(name);
  });
});

describe("samplePlayback", () => {
  it("splits 9 s into 5 s and 4 s of 4 kHz 8-bit WAV with ticks on the seconds", async () => {
    const parts = samplePlayback(9_000);
    expect(parts.map((p) => [p.blob.type, p.durationMs])).toEqual([
      ["audio/wav", 5_000],
      ["audio/wav", 4_000],
    ]);
    const second = new Uint8Array(await parts[1]!.blob.arrayBuffer());
    expect(second.length).toBe(44 + 16_000);
    expect(String.fromCharCode(...second.subarray(0, 4))).toBe("RIFF");
    // The tick of second 5 opens the part; between ticks it is silent.
    expect(second.subarray(44, 44 + 200).some((v) => v !== 128)).toBe(true);
    expect(second.subarray(44 + 400, 44 + 3_900).every((v) => v === 128)).toBe(true);
  });

  it.each([
    [400, [400]],
    [900, [900]],
    [999, [999]],
    [1_000, [1_000]],
    [1_600, [1_000, 600]],
    [0, []],
  ])("never makes a part longer than %i ms of recording, and leaves out a part of 0 ms", (ms, lengths) => {
    const parts = samplePlayback(ms);
    expect(parts.map((p) => p.durationMs)).toEqual(lengths);
    expect(parts.map((p) => p.blob.size)).toEqual(lengths.map((l) => 44 + Math.max(1, Math.round((l / 1000) * 4_000))));
  });
});
