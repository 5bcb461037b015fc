// The speech stand-in spoken to by a plain WebSocket client: keys from `recordings.liveKey`, used
// once; the first frame's configuration; 3,200-byte audio frames; the end frame and `finished`;
// scripted tokens and words found by energy.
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
