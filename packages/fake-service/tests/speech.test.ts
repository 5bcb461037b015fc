// The speech stand-in spoken to by a plain WebSocket client: keys from `recordings.liveKey`, used
// once; the first frame's configuration; 3,200-byte audio frames; the end frame and `finished`;
// scripted tokens and words found by energy.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { request } from "node:https";
import { join } from "node:path";
import { encodeRpc, decodeRpc } from "@zuvo/api-client/codec";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { EXPECTED_CONFIG, makeThrowawayCertificate, startFakeService, type FakeService } from "../src/index";

const RECORDING = "018bcfe5-6800-745c-b58c-edad021b883d";
const CONFIG = {
  ...EXPECTED_CONFIG,
  language_hints: ["en", "fa"],
  context: { general: [{ key: "domain", value: "Meeting or call" }], terms: ["Zuvo"] },
};

let fake: FakeService;
let dir: string;
let ca: Buffer;
beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zuvo-speech-"));
  const cert = makeThrowawayCertificate(dir);
  ca = readFileSync(cert.cert);
  fake = await startFakeService({ tls: { cert: readFileSync(cert.cert), key: readFileSync(cert.key) } });
  fake.state.recordings.set(RECORDING, { id: RECORDING });
});
afterAll(async () => {
  await fake.close();
  rmSync(dir, { recursive: true, force: true });
});

function liveKey(id = RECORDING): Promise<Record<string, unknown>> {
  return new Promise((resolve, reject) => {
    const req = request(`${fake.url}/rpc/recordings/liveKey`, { method: "POST", ca }, (res) => {
      let text = "";
      res.on("data", (part: Buffer) => (text += part.toString("utf8")));
      res.on("end", () => resolve(decodeRpc(text) as Record<string, unknown>));
    });
    req.on("error", reject);
    req.end(encodeRpc({ id }));
  });
}

/** Opens a connection, sends the frames, and collects the answers until the socket closes. */
function converse(frames: Array<string | Buffer>): Promise<Array<Record<string, unknown>>> {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(fake.speechUrl, { ca });
    const answers: Array<Record<string, unknown>> = [];
    ws.on("open", () => {
      for (const f of frames) ws.send(f, { binary: typeof f !== "string" });
    });
    ws.on("message", (data) => answers.push(JSON.parse(String(data)) as Record<string, unknown>));
    ws.on("close", () => resolve(answers));
    ws.on("error", reject);
  });
}

/** 100 ms of a 440 Hz tone at the given amplitude (0 for silence). */
function frame(amplitude: number, bytes = 3_200): Buffer {
  const out = Buffer.alloc(bytes);
  for (let i = 0; i < bytes / 2; i++) out.writeInt16LE(Math.round(amplitude * Math.sin((2 * Math.PI * 440 * i) / 16_000)), i * 2);
  return out;
}

const first = (key: string, config: Record<string, unknown> = CONFIG) => JSON.stringify({ api_key: key, ...config });

describe("fake speech service", () => {
  it("hands out single-use keys for known recordings only and refuses an unknown or used key", async () => {
    expect(await liveKey("018bcfe5-6800-745c-b58c-000000000000")).toEqual({ error: "not_found" });
    const { key, maxSeconds } = await liveKey();
    expect(typeof key).toBe("string");
    expect(maxSeconds).toBeGreaterThan(0);
    const before = fake.speech.connections.length;
    expect(await converse([first(key as string), ""])).toEqual([expect.objectContaining({ finished: true })]);
    expect(await converse([first(key as string), ""])).toEqual([{ error_code: 401, error_message: "api_key already used" }]);
    expect(await converse([first("temp:made-up"), ""])).toEqual([{ error_code: 401, error_message: "unknown api_key" }]);
    const seen = fake.speech.connections.slice(before);
    expect(seen.map((c) => c.keyAccepted)).toEqual([true, false, false]);
    expect(seen[0]!.problems).toEqual([]);
  });

  it.each([
    ["a wrong model", { ...CONFIG, model: "stt-async-v3" }, /^config: model is "stt-async-v3"/],
    ["endpoint detection on", { ...CONFIG, enable_endpoint_detection: true }, /^config: enable_endpoint_detection is true/],
    ["no diarization", { ...CONFIG, enable_speaker_diarization: undefined }, /^config: enable_speaker_diarization is undefined/],
    ["regional hints", { ...CONFIG, language_hints: ["en-US"] }, /^config: language_hints/],
    ["no meeting domain", { ...CONFIG, context: { general: [] } }, /^config: context.general/],
  ])("refuses a configuration with %s", async (_name, config, message) => {
    const { key } = await liveKey();
    const answers = await converse([first(key as string, config), frame(0)]);
    expect(answers).toEqual([{ error_code: 400, error_message: expect.stringMatching(message) }]);
  });

  it.each([
    ["an audio frame of another size", [frame(0), frame(0, 3_198)], "an audio frame of 3198 bytes, not 3200"],
    ["a text frame in the audio", [frame(0), JSON.stringify({ type: "keepalive" })], 'an unexpected text frame: {"type":"keepalive"}'],
  ])("refuses %s", async (_name, frames, problem) => {
    const { key } = await liveKey();
    const answers = await converse([first(key as string), ...frames]);
    expect(answers.at(-1)).toEqual({ error_code: 400, error_message: problem });
    expect(fake.speech.connections.at(-1)!.problems).toEqual([problem]);
  });

  it("answers scripted tokens when their frame came, the rest and `finished` after the end frame", async () => {
    fake.speech.mode = {
      kind: "script",
      results: [
        { afterFrames: 2, tokens: [{ text: " Hello", start_ms: 0, end_ms: 300, speaker: "1", is_final: true }] },
        { afterFrames: 50, tokens: [{ text: " there", start_ms: 400, end_ms: 700, speaker: "2", is_final: true }] },
      ],
    };
    try {
      const { key } = await liveKey();
      const answers = await converse([first(key as string), frame(0), frame(0), frame(0), ""]);
      expect(answers.map((a) => [(a.tokens as Array<{ text: string }>).map((t) => t.text), a.finished ?? false])).toEqual([
        [[" Hello"], false],
        [[" there"], false],
        [[], true],
      ]);
      const seen = fake.speech.connections.at(-1)!;
      expect([seen.frames, seen.ended, seen.finished, seen.problems]).toEqual([[3_200, 3_200, 3_200], true, true, []]);
      // When each frame arrived, in order, on the monotonic clock that a test's steady clock reads.
      const mono = Number(process.hrtime.bigint()) / 1e6;
      expect(seen.frameMono).toHaveLength(3);
      expect([...seen.frameMono].sort((a, b) => a - b)).toEqual(seen.frameMono);
      expect(seen.frameMono[0]).toBeGreaterThan(mono - 60_000);
      expect(seen.frameMono[2]).toBeLessThanOrEqual(mono);
    } finally {
      fake.speech.mode = { kind: "energy" };
    }
  });

  it("finds speech by energy: runs of loud frames, two speakers in turn, times on the audio clock", async () => {
    const { key } = await liveKey();
    // 0.2 s quiet, 0.7 s tone, 0.5 s quiet, 0.3 s tone, 0.1 s quiet, 0.2 s tone (the 0.1 s gap stays inside the run)
    const plan: Array<[number, number]> = [[0, 2], [8_000, 7], [0, 5], [8_000, 3], [0, 1], [8_000, 2]];
    const frames = plan.flatMap(([amplitude, n]) => Array.from({ length: n }, () => frame(amplitude)));
    const answers = await converse([first(key as string), ...frames, ""]);
    const final = answers.flatMap((a) => (a.tokens as Array<Record<string, unknown>>).filter((t) => t.is_final));
    expect(final).toEqual([
      { text: " word1", start_ms: 200, end_ms: 700, speaker: "1", is_final: true },
      { text: " word2", start_ms: 700, end_ms: 900, speaker: "1", is_final: true },
      { text: " word3", start_ms: 1_400, end_ms: 1_900, speaker: "2", is_final: true },
      { text: " word4", start_ms: 1_900, end_ms: 2_000, speaker: "2", is_final: true },
    ]);
    // Words not yet final come while a run lasts.
    expect(answers.some((a) => (a.tokens as Array<{ is_final: boolean }>).some((t) => !t.is_final))).toBe(true);
    expect(answers.at(-1)).toMatchObject({ finished: true, total_audio_proc_ms: 2_000 });
  });

  it("hears espeak-ng speech as two speakers taking turns across a pause", async () => {
    // Two phrases spoken by espeak-ng, 16 kHz mono 16-bit, with 1.5 s of silence between them.
    const say = (text: string) =>
      execFileSync("sh", ["-c", 'espeak-ng --stdout "$1" | sox -t wav - -t raw -r 16000 -c 1 -b 16 -e signed-integer -', "say", text]);
    const blocks = (audio: Buffer) => Array.from({ length: Math.ceil(audio.length / 3_200) }, (_, i) => {
      const out = Buffer.alloc(3_200);
      audio.copy(out, 0, i * 3_200, (i + 1) * 3_200);
      return out;
    });
    const greeting = blocks(say("Good morning everyone"));
    const thanks = blocks(say("Thanks for joining"));
    const silence = Array.from({ length: 15 }, () => frame(0));
    const { key } = await liveKey();
    const answers = await converse([first(key as string), ...greeting, ...silence, ...thanks, ...silence, ""]);
    const final = answers.flatMap((a) => (a.tokens as Array<{ start_ms: number; end_ms: number; speaker: string; is_final: boolean }>).filter((t) => t.is_final));
    const turns = final.reduce<Array<{ speaker: string; from: number; to: number }>>((out, t) => {
      const last = out.at(-1);
      if (last?.speaker === t.speaker) last.to = t.end_ms;
      else out.push({ speaker: t.speaker, from: t.start_ms, to: t.end_ms });
      return out;
    }, []);
    expect(turns.map((t) => t.speaker)).toEqual(["1", "2"]);
    expect(turns[0]!.from).toBeLessThan(300);
    expect(turns[0]!.to).toBeLessThanOrEqual(greeting.length * 100);
    expect(turns[1]!.from).toBeGreaterThanOrEqual((greeting.length + 15) * 100);
    expect(turns[1]!.to).toBeLessThanOrEqual((greeting.length + 15 + thanks.length) * 100);
  });

  it("answers the first frame with the error it was told to, and at least once a second of quiet audio", async () => {
    fake.speech.failAfterOpen(1);
    const { key: spent } = await liveKey();
    expect(await converse([first(spent as string), frame(0)])).toEqual([{ error_code: 401, error_message: "the key has expired" }]);
    const { key } = await liveKey();
    const answers = await converse([first(key as string), ...Array.from({ length: 25 }, () => frame(0)), ""]);
    expect(answers.map((a) => [a.tokens, a.total_audio_proc_ms, a.finished ?? false])).toEqual([
      [[], 1_000, false],
      [[], 2_000, false],
      [[], 2_500, true],
    ]);
  });

  it("refuses upgrades when asked, before any socket opens, and answers nothing on other paths", async () => {
    fake.speech.refuseUpgrades(1);
    const refused = new Promise<number>((resolve) => {
      const ws = new WebSocket(fake.speechUrl, { ca });
      ws.on("unexpected-response", (_req, res) => resolve(res.statusCode ?? 0));
      ws.on("error", () => resolve(-1));
    });
    expect(await refused).toBe(503);
    const elsewhere = await new Promise<string>((resolve) => {
      const ws = new WebSocket(fake.url.replace("https", "wss") + "/other", { ca });
      ws.on("open", () => resolve("open"));
      ws.on("error", () => resolve("error"));
    });
    expect(elsewhere).toBe("error");
  });
});

describe("voice-typing keys", () => {
  function dictationKey(): Promise<Record<string, unknown>> {
    return new Promise((resolve, reject) => {
      const req = request(`${fake.url}/rpc/me/dictationKey`, { method: "POST", ca }, (res) => {
        let text = "";
        res.on("data", (part: Buffer) => (text += part.toString("utf8")));
        res.on("end", () => resolve(decodeRpc(text) as Record<string, unknown>));
      });
      req.on("error", reject);
      req.end(encodeRpc({}));
    });
  }
  const DICTATION = { model: "stt-rt-v5", audio_format: "auto", enable_speaker_diarization: false };

  it.each([
    ["speaker separation on", { ...DICTATION, enable_speaker_diarization: true }, "config: enable_speaker_diarization is true, not false"],
    ["separation left out", { model: "stt-rt-v5", audio_format: "auto" }, "config: enable_speaker_diarization is undefined, not false"],
    ["another model", { ...DICTATION, model: "stt-rt-v4" }, 'config: model is "stt-rt-v4", not "stt-rt-v5"'],
    ["the live transcript's settings", { ...CONFIG, enable_speaker_diarization: false }, 'config: audio_format is "pcm_s16le", not the default'],
  ])("refuses %s", async (_, config, problem) => {
    const answer = await dictationKey();
    expect(answer).toMatchObject({ maxSeconds: 300 });
    const answers = await converse([first(answer.key as string, config)]);
    expect(answers[0]).toEqual({ error_code: 400, error_message: problem });
  });

  it("takes encoded audio of any size and answers its script; a live key is still held to the live settings", async () => {
    fake.speech.dictationScript = [{ afterFrames: 2, tokens: [{ text: "Hello", is_final: true }] }];
    const answer = await dictationKey();
    const answers = await converse([first(answer.key as string, DICTATION), Buffer.alloc(517), Buffer.alloc(33), ""]);
    expect(answers[0]).toMatchObject({ tokens: [{ text: "Hello", is_final: true }] });
    expect(answers.at(-1)).toMatchObject({ finished: true });
    const connection = fake.speech.connections.at(-1)!;
    expect([connection.dictation, connection.frames, connection.problems]).toEqual([true, [517, 33], []]);
    const live = await liveKey();
    expect((await converse([first(live.key as string, DICTATION)]))[0]).toMatchObject({ error_code: 400 });
    fake.speech.dictationScript = [];
  });
});
