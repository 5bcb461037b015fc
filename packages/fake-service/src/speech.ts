// A loopback stand-in for the speech-to-text service's real-time endpoint, for tests. It checks
// what the live transcript's session sends against what the session must speak: a key the fake
// handed out through `recordings.liveKey`, used once; the configuration of the first frame;
// audio frames of exactly 3,200 bytes (100 ms of 16 kHz mono 16-bit samples); nothing else but the
// empty frame that ends the audio. It answers scripted tokens, or finds speech by the energy of
// the frames and answers words of two alternating speakers on the audio's own clock (and at
// least once a second of audio).
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import { randomBytes } from "node:crypto";
import { WebSocketServer, type RawData, type WebSocket } from "ws";
import { monotonicMs } from "./clock";

export const SPEECH_PATH = "/transcribe-websocket";
export const SPEECH_FRAME_BYTES = 3_200;
const FRAME_MS = 100;

/** A token as the service sends it. */
export interface SpeechTokenOut {
  text: string;
  start_ms?: number;
  end_ms?: number;
  speaker?: string;
  is_final: boolean;
}

/** One scripted answer: sent once the connection has seen `afterFrames` audio frames (at the end of the audio at the latest). */
export interface ScriptedResult {
  afterFrames: number;
  tokens: SpeechTokenOut[];
}

/** What one connection brought, for the tests. */
export interface SpeechConnection {
  /** The key of the first frame (empty when the frame had none). */
  key: string;
  /** Whether the key was a voice-typing key (`me.dictationKey`) rather than a live transcript's. */
  dictation: boolean;
  /** Whether the key was one the fake handed out and not used before. */
  keyAccepted: boolean;
  /** The first frame's fields other than the key. */
  config: Record<string, unknown> | null;
  /** Sizes of the binary frames, in order. */
  frames: number[];
  /** When each binary frame arrived, on the system's monotonic clock (see `monotonicMs`), in the same order. */
  frameMono: number[];
  /** Whether the empty frame that ends the audio came. */
  ended: boolean;
  /** Whether the fake answered `finished`. */
  finished: boolean;
  /** Whether the socket is closed. */
  closed: boolean;
  /** Everything that broke the contract on this connection. */
  problems: string[];
  /** Every answer sent, in order. */
  sent: unknown[];
  /** Sends an answer now (a result or an error). */
  send(message: unknown): void;
  /** Closes the socket without a word, as a dropped network would. */
  drop(): void;
}

export type SpeechMode = { kind: "script"; results: ScriptedResult[] } | { kind: "energy"; threshold?: number };

export interface FakeSpeech {
  /** Every connection in the order they were opened (refused upgrades included as none). */
  connections: SpeechConnection[];
  /** Keys handed out, in order. */
  keys: string[];
  /** Connection attempts refused at the upgrade (see refuseUpgrades). */
  refusedUpgrades: number;
  /** A fresh key, valid for one connection: a live transcript's, or a voice-typing one. */
  issueKey(kind?: "live" | "dictation"): string;
  /** What voice-typing connections are answered, by the number of audio frames seen (any size). */
  dictationScript: ScriptedResult[];
  /** How the fake answers the audio of the next connections (default: energy). */
  mode: SpeechMode;
  /** Answers the next n upgrades with 503, before any WebSocket opens. */
  refuseUpgrades(n: number): void;
  /** Answers the first frame of the next n connections with this error, as the service does for a key it no longer takes or a spent quota. */
  failAfterOpen(n: number, error?: { error_code: number; error_message: string }): void;
  /** Holds `finished` back after the end frame for this long (the final words still go at once). */
  finishDelayMs: number;
  /** Contract breaks over all connections, with the connection's index. */
  problems(): string[];
  /** Resolves once there are at least n connections. */
  waitForConnections(n: number, timeoutMs?: number): Promise<void>;
  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void;
  close(): void;
}

/** The fields of the first frame the live session must send, with their values (other than the key). */
export const EXPECTED_CONFIG = {
  model: "stt-rt-v5",
  audio_format: "pcm_s16le",
  sample_rate: 16_000,
  num_channels: 1,
  enable_speaker_diarization: true,
  enable_endpoint_detection: false,
} as const;

const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

/** What is wrong with a configuration message (empty when nothing). */
export function configProblems(config: Record<string, unknown>): string[] {
  const out: string[] = [];
  for (const [key, want] of Object.entries(EXPECTED_CONFIG)) {
    if (config[key] !== want) out.push(`config: ${key} is ${JSON.stringify(config[key])}, not ${JSON.stringify(want)}`);
  }
  const hints = config.language_hints;
  if (hints !== undefined && (!isStringList(hints) || hints.length === 0 || hints.some((h) => !/^[a-z]+$/.test(h)))) {
    out.push(`config: language_hints ${JSON.stringify(hints)} are not lower-case codes`);
  }
  const context = config.context as { general?: unknown; terms?: unknown } | undefined;
  const general = context?.general;
  const domain = Array.isArray(general) ? (general[0] as { key?: unknown; value?: unknown } | undefined) : undefined;
  if (!domain || domain.key !== "domain" || domain.value !== "Meeting or call") out.push("config: context.general does not begin with the meeting domain");
  if (context?.terms !== undefined) {
    const terms = context.terms;
    if (!isStringList(terms) || terms.length === 0) out.push("config: context.terms is not a list of terms");
    else if (terms.reduce((used, t) => used + t.length + 2, 0) - 2 > 6_000) out.push("config: context.terms is over the budget");
  }
  return out;
}

/**
 * What is wrong with a voice-typing configuration: the real-time model, speaker separation off,
 * and otherwise the service's defaults (the browser's own audio container, no hints or context).
 */
export function dictationConfigProblems(config: Record<string, unknown>): string[] {
  const out: string[] = [];
  if (config.model !== EXPECTED_CONFIG.model) out.push(`config: model is ${JSON.stringify(config.model)}, not "${EXPECTED_CONFIG.model}"`);
  if (config.enable_speaker_diarization !== false) out.push(`config: enable_speaker_diarization is ${JSON.stringify(config.enable_speaker_diarization)}, not false`);
  if (config.audio_format !== undefined && config.audio_format !== "auto") out.push(`config: audio_format is ${JSON.stringify(config.audio_format)}, not the default`);
  for (const key of ["language_hints", "context", "translation", "enable_endpoint_detection", "sample_rate", "num_channels"]) {
    if (config[key] !== undefined) out.push(`config: ${key} is set (${JSON.stringify(config[key])}), not the default`);
  }
  return out;
}

/** Root mean square of a frame of little-endian signed 16-bit samples. */
export function frameLevel(frame: Buffer): number {
  const n = Math.floor(frame.length / 2);
  if (n === 0) return 0;
  let sum = 0;
  for (let i = 0; i < n; i++) {
    const x = frame.readInt16LE(i * 2);
    sum += x * x;
  }
  return Math.sqrt(sum / n);
}

/** Speech found by energy: runs of loud frames (a quiet gap of up to 300 ms stays inside a run). */
class EnergyWords {
  private readonly threshold: number;
  private run: { from: number; to: number } | null = null;
  private quiet = 0;
  private utterance = 0;
  private word = 0;

  constructor(threshold: number) {
    this.threshold = threshold;
  }

  /** The answer to one frame (index from 0), or null. */
  frame(index: number, data: Buffer): SpeechTokenOut[] | null {
    const loud = frameLevel(data) >= this.threshold;
    if (loud) {
      this.quiet = 0;
      if (!this.run) this.run = { from: index, to: index + 1 };
      else this.run.to = index + 1;
      // The words so far, not yet final, every half second of speech.
      return (index + 1 - this.run.from) % 5 === 0 ? this.tokens(this.run, false) : null;
    }
    if (!this.run) return null;
    if (++this.quiet < 3) return null;
    return this.finish();
  }

  /** The final words of the open run, if any. */
  finish(): SpeechTokenOut[] | null {
    const run = this.run;
    this.run = null;
    this.quiet = 0;
    if (!run) return null;
    this.utterance++;
    return this.tokens(run, true);
  }

  /** One word per started 500 ms of a run; speakers "1" and "2" take turns run by run. */
  private tokens(run: { from: number; to: number }, final: boolean): SpeechTokenOut[] {
    const speaker = String(((final ? this.utterance - 1 : this.utterance) % 2) + 1);
    const out: SpeechTokenOut[] = [];
    let word = this.word;
    for (let at = run.from; at < run.to; at += 5) {
      const end = Math.min(run.to, at + 5);
      out.push({ text: ` word${++word}`, start_ms: at * FRAME_MS, end_ms: end * FRAME_MS, speaker, is_final: final });
    }
    if (final) this.word = word;
    return out;
  }
}

export function startFakeSpeech(): FakeSpeech {
  const wss = new WebSocketServer({ noServer: true });
  const issued = new Set<string>();
  const dictationKeys = new Set<string>();
  const used = new Set<string>();
  let refuse = 0;
  let failOpen = 0;
  let failWith = { error_code: 401, error_message: "the key has expired" };

  const speech: FakeSpeech = {
    connections: [],
    keys: [],
    refusedUpgrades: 0,
    mode: { kind: "energy" },
    dictationScript: [],
    finishDelayMs: 0,
    issueKey(kind = "live") {
      const key = `temp:${randomBytes(12).toString("hex")}`;
      issued.add(key);
      if (kind === "dictation") dictationKeys.add(key);
      speech.keys.push(key);
      return key;
    },
    refuseUpgrades(n) {
      refuse = n;
    },
    failAfterOpen(n, error) {
      failOpen = n;
      if (error) failWith = error;
    },
    problems() {
      return speech.connections.flatMap((c, i) => c.problems.map((p) => `connection ${i + 1}: ${p}`));
    },
    async waitForConnections(n, timeoutMs = 10_000) {
      const until = Date.now() + timeoutMs;
      while (speech.connections.length < n) {
        if (Date.now() > until) throw new Error(`fake speech: ${speech.connections.length} connections, waited for ${n}`);
        await new Promise((r) => setTimeout(r, 10));
      }
    },
    handleUpgrade(req, socket, head) {
      if (refuse > 0) {
        refuse--;
        speech.refusedUpgrades++;
        socket.end("HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
        return;
      }
      wss.handleUpgrade(req, socket, head, (ws) => serve(ws));
    },
    close() {
      for (const ws of wss.clients) ws.terminate();
      wss.close();
    },
  };

  function serve(ws: WebSocket) {
    const mode = speech.mode;
    const connection: SpeechConnection = {
      key: "",
      dictation: false,
      keyAccepted: false,
      config: null,
      frames: [],
      frameMono: [],
      ended: false,
      finished: false,
      closed: false,
      problems: [],
      sent: [],
      send(message) {
        if (ws.readyState !== ws.OPEN) return;
        connection.sent.push(message);
        ws.send(JSON.stringify(message));
      },
      drop() {
        ws.terminate();
      },
    };
    speech.connections.push(connection);
    let scripted = mode.kind === "script" ? [...mode.results] : [];
    let energy = mode.kind === "energy" ? new EnergyWords(mode.threshold ?? 500) : null;
    let audioMs = 0;

    const result = (tokens: SpeechTokenOut[], finished = false) => {
      const finalMs = tokens.filter((t) => t.is_final).reduce((ms, t) => Math.max(ms, t.end_ms ?? 0), 0);
      connection.send({ tokens, final_audio_proc_ms: finalMs, total_audio_proc_ms: audioMs, ...(finished ? { finished: true } : {}) });
    };
    const refuse = (code: number, message: string) => {
      connection.problems.push(message);
      connection.send({ error_code: code, error_message: message });
      ws.close();
    };
    const sendDue = (frames: number) => {
      while (scripted.length > 0 && scripted[0]!.afterFrames <= frames) result(scripted.shift()!.tokens);
    };

    ws.on("close", () => (connection.closed = true));
    ws.on("message", (data: RawData, binary: boolean) => {
      const bytes = Array.isArray(data) ? Buffer.concat(data) : Buffer.from(data as ArrayBuffer);
      if (connection.config === null) {
        if (binary) return refuse(400, "the first frame is not the configuration message");
        let first: Record<string, unknown>;
        try {
          first = JSON.parse(bytes.toString("utf8")) as Record<string, unknown>;
        } catch {
          return refuse(400, "the first frame is not JSON");
        }
        const { api_key, ...config } = first;
        connection.config = config;
        connection.key = typeof api_key === "string" ? api_key : "";
        if (!issued.has(connection.key)) return refuse(401, "unknown api_key");
        if (used.has(connection.key)) return refuse(401, "api_key already used");
        used.add(connection.key);
        connection.keyAccepted = true;
        connection.dictation = dictationKeys.has(connection.key);
        // voice typing sends the browser's own encoded audio: it is answered from its script
        if (connection.dictation) {
          scripted = [...speech.dictationScript];
          energy = null;
        }
        if (failOpen > 0) {
          failOpen--;
          connection.send(failWith);
          ws.close();
          return;
        }
        const wrong = connection.dictation ? dictationConfigProblems(config) : configProblems(config);
        if (wrong.length > 0) {
          connection.problems.push(...wrong.slice(1));
          return refuse(400, wrong[0]!);
        }
        return;
      }
      if (connection.ended) return refuse(400, "a frame after the end of the audio");
      if (!binary) {
        if (bytes.length > 0) return refuse(400, `an unexpected text frame: ${bytes.toString("utf8").slice(0, 80)}`);
        connection.ended = true;
        sendDue(Number.POSITIVE_INFINITY);
        const last = energy?.finish();
        if (last) result(last);
        const finish = () => {
          connection.finished = true;
          result([], true);
          ws.close();
        };
        if (speech.finishDelayMs > 0) setTimeout(finish, speech.finishDelayMs);
        else finish();
        return;
      }
      connection.frames.push(bytes.length);
      connection.frameMono.push(monotonicMs());
      if (connection.dictation) {
        audioMs = connection.frames.length * FRAME_MS;
        return sendDue(connection.frames.length);
      }
      if (bytes.length !== SPEECH_FRAME_BYTES) return refuse(400, `an audio frame of ${bytes.length} bytes, not ${SPEECH_FRAME_BYTES}`);
      const index = connection.frames.length - 1;
      audioMs = connection.frames.length * FRAME_MS;
      sendDue(connection.frames.length);
      const tokens = energy?.frame(index, bytes);
      // Like the service, it answers at least once a second of audio, with no words when it heard none.
      if (tokens) result(tokens);
      else if (energy && connection.frames.length % 10 === 0) result([]);
    });
  }

  return speech;
}
