// A loopback stand-in for the product's service, for tests. It checks every RPC input against
// the contract (defaults filled, refusals "invalid" with the key path first), answers only
// outputs that pass the contract, keeps a little state, and lets a test script each method's
// next answers: a value, a status, a raw body, a delay, a dropped connection, a stalled body or a
// 401. `/assistant/chat` streams scripted events in chosen chunks. The speech-to-text service's
// real-time endpoint answers WebSocket upgrades on the same listener (speech.ts); its keys come
// from `recordings.liveKey`. `/storage/` is the object storage that `recordings.pieceUrl` grants
// addresses on (./storage.ts); it also serves the sealed playback files of `state.playback`.
import { createServer as createHttpServer, type IncomingMessage, type ServerResponse } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import type { AddressInfo } from "node:net";
import { AnswerEvent, AskInput, Chat, contract, isRefusal, Picture, RecordingDetail, RecordingRow, Refusal } from "@zuvo/contract";
import { decodeRpc, encodeRpc } from "@zuvo/api-client/codec";
import { z } from "zod";
import { FakeAccounts } from "./accounts";
import { monotonicMs } from "./clock";
import { FakeState } from "./state";
import { SPEECH_PATH, startFakeSpeech, type FakeSpeech } from "./speech";

export const APP_ORIGIN = "zuvo-app://localhost";

export interface LoggedRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  /** The raw body text. */
  body: string;
  /** The decoded input after the contract's parse, for RPC calls that passed it. */
  input?: unknown;
  /** When the request arrived (wall clock, ms since the epoch). */
  at: number;
  /** The same moment on the system's monotonic clock (see `monotonicMs`). */
  mono: number;
}

/** What the fake does for one call of a method, in place of its own answer. */
export interface Step {
  /** Answer this value (checked against the method's output schema unless `unchecked`). */
  answer?: unknown;
  unchecked?: boolean;
  status?: number;
  /** Send this text as the body, as it is. */
  body?: string;
  headers?: Record<string, string>;
  /** Wait this long before answering. */
  delayMs?: number;
  /** Close the connection without an answer. */
  drop?: boolean;
  /** Send the first half of the body, then stall without ending it. */
  stall?: boolean;
  /** Answer 401. */
  unauthorized?: boolean;
}

export interface StreamScript {
  status?: number;
  /** The events, sent as `data:` blocks; or `text`, sent as it is. */
  events?: unknown[];
  text?: string;
  /** Sizes of the chunks the body is written in (the last size repeats); default one chunk. */
  chunks?: number[];
  /** Pause between chunks. */
  delayMs?: number;
  /** Close the connection after this many bytes instead of ending the body. */
  dropAfter?: number;
  /** Use CR LF line ends. */
  crlf?: boolean;
  /** Send events that break the contract's `AnswerEvent` without noting a problem (a test of skipping them). */
  unchecked?: boolean;
}

export interface FakeServiceOptions {
  host?: string;
  port?: number;
  tls?: { key: string | Buffer; cert: string | Buffer };
  /** When set, RPC calls without `authorization: Bearer <token>` (or a session the fake signed in) answer 401. */
  token?: string;
  /** Origins that may call it from a page (default only the application's own). */
  origins?: string[];
  /** Log each request to stderr as one line (the CLI does). */
  print?: boolean;
}

export interface FakeService {
  url: string;
  state: FakeState;
  accounts: FakeAccounts;
  /** The speech-to-text stand-in: `wss://…/transcribe-websocket` (`ws://` without TLS) on the same port. */
  speech: FakeSpeech;
  speechUrl: string;
  log: LoggedRequest[];
  /**
   * Queues steps for `<ns>.<method>` (RPC) or `<METHOD> <path>` (account endpoints; "PUT /storage"
   * for any upload to storage, where a `status` or `drop` fails it); each is used for one call,
   * then the fake answers itself.
   */
  script(key: string, ...steps: Step[]): void;
  /**
   * Makes every call of `<ns>.<method>` answer this refusal (after its input passed the contract)
   * until it is lifted with null; scripted steps still come first.
   */
  refuse(key: string, refusal: Refusal | null): void;
  /** The answer of the next `/assistant/chat` requests (the last one stays). */
  scriptStream(script: StreamScript): void;
  /** Failures of the fake's own checks (an answer that broke the output schema). */
  problems: string[];
  /** The most calls of each `<ns>.<method>` that were open at once (a test may clear it). */
  peaks: Map<string, number>;
  close(): Promise<void>;
}

/** "invalid" with the offending key path first, as the service words it. */
export function invalidRefusal(error: z.ZodError): { error: "invalid"; message: string } {
  const issue = error.issues[0];
  const path = issue ? issue.path.map(String).join(".") : "";
  const message = issue?.message ?? "invalid input";
  return { error: "invalid", message: path ? `${path}: ${message}` : message };
}

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const parts: Buffer[] = [];
    req.on("data", (part: Buffer) => parts.push(part));
    req.on("end", () => resolve(Buffer.concat(parts)));
    req.on("error", reject);
  });
}

/** The contract's methods by "<ns>.<method>", or undefined. */
function methodOf(key: string): { input: z.ZodType; output: z.ZodType } | undefined {
  const dot = key.indexOf(".");
  const methods = (contract as Record<string, Record<string, { input: z.ZodType; output: z.ZodType }>>)[key.slice(0, dot)];
  const name = key.slice(dot + 1);
  return dot > 0 && methods && Object.hasOwn(methods, name) ? methods[name] : undefined;
}

/** What a test may set of the fake's state over `/__fake/state`, checked against the contract. */
const Base64 = z.string().regex(/^[A-Za-z0-9+/]*={0,2}$/);
const StateInput = z.strictObject({
  workspaces: contract.workspaces.list.output.optional(),
  recordings: z.array(RecordingRow).optional(),
  /** What `billing.usage` answers. */
  usage: contract.billing.usage.output.optional(),
  /** The assistant's chats, newest first. */
  chats: z.array(Chat).optional(),
  /** The user's places. */
  places: contract.me.places.output.optional(),
  /** One recording's detail, with its sealed playback files and pictures (bytes in base64). */
  recording: z
    .strictObject({
      detail: RecordingDetail,
      playback: z
        .strictObject({
          key: Base64,
          runs: z.array(z.strictObject({ deviceId: z.string(), run: z.number().int(), durationMs: z.number().int(), sealed: Base64 })),
        })
        .optional(),
      pictures: z.array(z.strictObject({ picture: Picture.omit({ url: true, expiresAt: true }), sealed: Base64 })).optional(),
    })
    .optional(),
  /** What the exports make: a text per text format, a file (bytes in base64) per job kind. */
  exports: z
    .strictObject({
      texts: z.partialRecord(z.enum(["markdown", "csv", "text"]), z.strictObject({ text: z.string(), filename: z.string() })).optional(),
      files: z.partialRecord(z.enum(["pdf", "slides"]), z.strictObject({ bytes: Base64, filename: z.string() })).optional(),
    })
    .optional(),
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function eventBlocks(events: unknown[], crlf = false): string {
  const end = crlf ? "\r\n" : "\n";
  return events.map((e) => `data: ${JSON.stringify(e)}${end}${end}`).join("");
}

export async function startFakeService(options: FakeServiceOptions = {}): Promise<FakeService> {
  const speech = startFakeSpeech();
  const state = new FakeState(() => speech.issueKey(), () => speech.issueKey("dictation"));
  const accounts = new FakeAccounts();
  const log: LoggedRequest[] = [];
  const problems: string[] = [];
  const scripts = new Map<string, Step[]>();
  const refusals = new Map<string, Refusal>();
  let stream: StreamScript = { events: [{ type: "text", text: "Hello" }, { type: "done" }] };
  const stalled = new Set<ServerResponse>();
  /** Files a test handed over for a page to fetch, by name. */
  const files = new Map<string, Buffer>();
  const open = new Map<string, number>();
  const peaks = new Map<string, number>();

  /** Counts the call as open until its answer is sent or its connection closes. */
  function track(key: string, res: ServerResponse) {
    const now = (open.get(key) ?? 0) + 1;
    open.set(key, now);
    peaks.set(key, Math.max(peaks.get(key) ?? 0, now));
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      open.set(key, (open.get(key) ?? 1) - 1);
    };
    res.on("finish", end);
    res.on("close", end);
  }

  function cors(req: IncomingMessage, res: ServerResponse) {
    const origin = req.headers.origin;
    if (!origin || !(options.origins ?? [APP_ORIGIN]).includes(origin)) return;
    res.setHeader("access-control-allow-origin", origin);
    res.setHeader("access-control-allow-credentials", "true");
    res.setHeader("access-control-allow-methods", "POST, GET, PUT, OPTIONS");
    res.setHeader("access-control-allow-headers", "authorization, content-type, accept, x-zuvo-device, x-zuvo-lang, x-zuvo-connect");
    res.setHeader("access-control-expose-headers", "set-auth-token, x-zuvo-device-token, retry-after, x-retry-after");
    res.setHeader("vary", "origin");
  }

  /** With a token set, a call carries it or a session this fake's account endpoints handed out. */
  function authorized(req: IncomingMessage): boolean {
    if (!options.token) return true;
    const auth = req.headers.authorization;
    if (auth === `Bearer ${options.token}`) return true;
    return typeof auth === "string" && auth.startsWith("Bearer ") && accounts.sessions.has(auth.slice(7));
  }

  function send(res: ServerResponse, status: number, body: string, headers: Record<string, string> = {}) {
    res.writeHead(status, { "content-type": "application/json", ...headers });
    res.end(body);
  }

  async function rpc(req: IncomingMessage, res: ServerResponse, entry: LoggedRequest, ns: string, method: string) {
    const key = `${ns}.${method}`;
    track(key, res);
    const step = scripts.get(key)?.shift();
    if (step?.delayMs) await sleep(step.delayMs);
    if (step?.drop) {
      req.socket.destroy();
      return;
    }
    if (step?.unauthorized) return send(res, 401, "", step.headers);
    if (!authorized(req)) return send(res, 401, "");
    const schema = methodOf(key);
    if (!schema) return send(res, 404, encodeRpc({ error: "not_found", message: `no method ${key}` }));

    let decoded: unknown;
    try {
      decoded = decodeRpc(entry.body);
    } catch {
      return send(res, 400, encodeRpc({ error: "invalid", message: "body: not JSON" }));
    }
    const parsed = schema.input.safeParse(decoded);
    if (!parsed.success) return send(res, 400, encodeRpc(invalidRefusal(parsed.error)));
    entry.input = parsed.data;

    if (step?.body !== undefined || step?.stall) {
      const body = step.body ?? encodeRpc(step.answer ?? null);
      res.writeHead(step.status ?? 200, { "content-type": "application/json", ...step.headers });
      if (!step.stall) return void res.end(body);
      res.write(body.slice(0, Math.floor(body.length / 2)));
      stalled.add(res);
      res.on("close", () => stalled.delete(res));
      return;
    }
    const standing = step ? undefined : refusals.get(key);
    const answer = step && "answer" in step ? step.answer : (standing ?? state.answer(key, parsed.data));
    // A record with an `id` next to its `error` is data (a recording that failed), not a refusal.
    const refused = isRefusal(answer) && !Object.hasOwn(answer as object, "id");
    if (!step?.unchecked) {
      // Every method may answer a refusal.
      const checked = (refused ? Refusal : schema.output).safeParse(answer);
      if (!checked.success) {
        problems.push(`${key}: answer breaks the contract: ${invalidRefusal(checked.error).message}`);
        return send(res, 500, encodeRpc({ error: "unavailable", message: "the fake's answer breaks the contract" }));
      }
    }
    const status = step?.status ?? (refused ? 400 : 200);
    send(res, status, encodeRpc(answer), step?.headers);
  }

  async function account(req: IncomingMessage, res: ServerResponse, entry: LoggedRequest, path: string) {
    const step = scripts.get(`${req.method} ${path}`)?.shift();
    if (step?.delayMs) await sleep(step.delayMs);
    if (step?.drop) return void req.socket.destroy();
    if (step && (step.body !== undefined || "answer" in step || step.status !== undefined)) {
      return send(res, step.status ?? 200, step.body ?? JSON.stringify(step.answer ?? null), step.headers);
    }
    let input: Record<string, unknown> = {};
    if (entry.body !== "") {
      try {
        input = JSON.parse(entry.body) as Record<string, unknown>;
      } catch {
        return send(res, 400, JSON.stringify({ code: "INVALID_JSON" }));
      }
    }
    entry.input = input;
    const answer = accounts.answer(req.method ?? "", path, req.headers, input);
    if (!answer) return send(res, 404, JSON.stringify({ code: "NOT_FOUND" }));
    send(res, answer.status, JSON.stringify(answer.body), { ...answer.headers, ...step?.headers });
  }

  async function chat(req: IncomingMessage, res: ServerResponse, entry: LoggedRequest) {
    let body: unknown;
    try {
      body = JSON.parse(entry.body);
    } catch {
      return send(res, 400, JSON.stringify({ error: "invalid", message: "body: not JSON" }));
    }
    const parsed = AskInput.safeParse(body);
    if (!parsed.success) return send(res, 400, JSON.stringify(invalidRefusal(parsed.error)));
    entry.input = parsed.data;
    const script = stream;
    if (!script.unchecked) {
      for (const event of script.events ?? []) {
        const checked = AnswerEvent.safeParse(event);
        if (!checked.success) problems.push(`/assistant/chat: event breaks the contract: ${invalidRefusal(checked.error).message}`);
      }
    }
    if (!authorized(req)) return send(res, 401, "");
    if (script.status && script.status !== 200) return send(res, script.status, "");
    const bytes = Buffer.from(script.text ?? eventBlocks(script.events ?? [], script.crlf), "utf8");
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store" });
    res.flushHeaders();
    const sizes = script.chunks?.length ? script.chunks : [bytes.length || 1];
    let offset = 0;
    for (let i = 0; offset < bytes.length; i++) {
      const size = Math.max(1, sizes[Math.min(i, sizes.length - 1)]!);
      let end = Math.min(bytes.length, offset + size);
      if (script.dropAfter !== undefined && end >= script.dropAfter) {
        end = script.dropAfter;
        if (end > offset) res.write(bytes.subarray(offset, end));
        await sleep(20);
        req.socket.destroy();
        return;
      }
      res.write(bytes.subarray(offset, end));
      offset = end;
      if (script.delayMs) await sleep(script.delayMs);
    }
    res.end();
  }

  async function control(req: IncomingMessage, res: ServerResponse, path: string, body: string) {
    if (path === "/__fake/log") return send(res, 200, JSON.stringify(log.filter((e) => !e.path.startsWith("/__fake/"))));
    if (path === "/__fake/script" && req.method === "POST") {
      const { key, steps } = JSON.parse(body) as { key: string; steps: Step[] };
      scripts.set(key, [...(scripts.get(key) ?? []), ...steps]);
      return send(res, 200, "{}");
    }
    if (path === "/__fake/refuse" && req.method === "POST") {
      const { key, refusal } = JSON.parse(body) as { key: string; refusal: unknown };
      if (!methodOf(key)) return send(res, 400, JSON.stringify({ error: `no method ${key}` }));
      if (refusal === null) {
        refusals.delete(key);
        return send(res, 200, "{}");
      }
      const checked = Refusal.safeParse(refusal);
      if (!checked.success) return send(res, 400, JSON.stringify(invalidRefusal(checked.error)));
      refusals.set(key, checked.data);
      return send(res, 200, "{}");
    }
    if (path === "/__fake/state" && req.method === "POST") {
      let given: unknown;
      try {
        given = decodeRpc(body);
      } catch {
        return send(res, 400, JSON.stringify({ error: "invalid", message: "body: not JSON" }));
      }
      const checked = StateInput.safeParse(given);
      if (!checked.success) return send(res, 400, JSON.stringify(invalidRefusal(checked.error)));
      if (checked.data.workspaces) state.workspaces = checked.data.workspaces;
      if (checked.data.recordings) state.recordingRows = checked.data.recordings;
      if (checked.data.usage) state.usage = checked.data.usage;
      if (checked.data.chats) state.chats = checked.data.chats;
      if (checked.data.places) state.places = checked.data.places;
      const recording = checked.data.recording;
      if (recording) {
        const id = recording.detail.id;
        state.details.set(id, recording.detail);
        if (recording.playback) {
          const runs = recording.playback.runs.map(({ sealed, ...run }) => ({ ...run, sealed: Buffer.from(sealed, "base64") }));
          state.playback.set(id, { key: recording.playback.key, runs });
        }
        if (recording.pictures) state.pictures.set(id, recording.pictures.map(({ picture, sealed }) => ({ picture, sealed: Buffer.from(sealed, "base64") })));
      }
      for (const [format, text] of Object.entries(checked.data.exports?.texts ?? {})) state.exports.texts.set(format, text);
      for (const [kind, file] of Object.entries(checked.data.exports?.files ?? {})) {
        state.exports.files.set(kind as "pdf" | "slides", { bytes: Buffer.from(file.bytes, "base64"), filename: file.filename });
      }
      return send(res, 200, "{}");
    }
    if (path === "/__fake/storage" && req.method === "GET") {
      const pieces = state.storage.stored.map(({ bytes, ...piece }) => ({ ...piece, bytes: bytes.toString("base64") }));
      return send(res, 200, JSON.stringify(pieces));
    }
    if (path === "/__fake/imports" && req.method === "GET") {
      // Each import, with the parts `recordings.finishImport` opened (their plaintext in base64).
      const imports = [...state.imports].map(([id, entry]) => ({
        id,
        title: entry.title,
        parts: [...entry.parts].map(([fileId, part]) => ({ fileId, ...part })),
        finished: entry.finished?.map(({ plain, ...part }) => ({ ...part, plain: plain.toString("base64") })) ?? null,
      }));
      return send(res, 200, JSON.stringify(imports));
    }
    if (path === "/__fake/chat-files" && req.method === "GET") {
      // Each chat file, with what `assistant.finishAttach` opened of it with its own key (base64).
      const chatFiles = [...state.chatFiles.values()].map(({ file, plain }) => ({ ...file, plain: plain?.toString("base64") ?? null }));
      return send(res, 200, JSON.stringify(chatFiles));
    }
    if (path === "/__fake/files" && req.method === "POST") {
      // A file a test hands to a page, which fetches it back from GET /__fake/files/<name>.
      const { name, base64 } = JSON.parse(body) as { name: string; base64: string };
      files.set(name, Buffer.from(base64, "base64"));
      return send(res, 200, "{}");
    }
    const served = /^\/__fake\/files\/([^/]+)$/.exec(path);
    if (served && req.method === "GET") {
      const file = files.get(decodeURIComponent(served[1]!));
      if (!file) return send(res, 404, "{}");
      res.writeHead(200, { "content-type": "application/octet-stream" });
      return void res.end(file);
    }
    if (path === "/__fake/hand-off" && req.method === "POST") {
      const { challenge } = JSON.parse(body) as { challenge: string };
      return send(res, 200, JSON.stringify({ code: accounts.issueHandOffCode(challenge) }));
    }
    if (path === "/__fake/speech" && req.method === "GET") {
      const connections = speech.connections.map(({ send: _send, drop: _drop, ...seen }) => seen);
      return send(res, 200, JSON.stringify({ keys: speech.keys, refusedUpgrades: speech.refusedUpgrades, connections }));
    }
    if (path === "/__fake/speech" && req.method === "POST") {
      const o = JSON.parse(body) as { mode?: FakeSpeech["mode"]; finishDelayMs?: number; refuseUpgrades?: number; failAfterOpen?: number; dictationScript?: FakeSpeech["dictationScript"] };
      if (o.mode) speech.mode = o.mode;
      if (o.dictationScript) speech.dictationScript = o.dictationScript;
      if (o.finishDelayMs !== undefined) speech.finishDelayMs = o.finishDelayMs;
      if (o.refuseUpgrades !== undefined) speech.refuseUpgrades(o.refuseUpgrades);
      if (o.failAfterOpen !== undefined) speech.failAfterOpen(o.failAfterOpen);
      return send(res, 200, "{}");
    }
    if (path === "/__fake/open-key" && req.method === "POST") {
      // The data key inside a sealed key, opened with node:crypto and the master private key.
      const { sealed, recordingId } = JSON.parse(body) as { sealed: string; recordingId: string };
      try {
        return send(res, 200, JSON.stringify({ key: state.openSealedKey(sealed, recordingId).toString("base64") }));
      } catch (e) {
        return send(res, 400, JSON.stringify({ error: e instanceof Error ? e.message : String(e) }));
      }
    }
    if (path === "/__fake/stream" && req.method === "POST") {
      stream = JSON.parse(body) as StreamScript;
      return send(res, 200, "{}");
    }
    return send(res, 404, "{}");
  }

  async function handle(req: IncomingMessage, res: ServerResponse) {
    const at = Date.now();
    const mono = monotonicMs();
    const path = new URL(req.url ?? "/", "http://fake").pathname;
    const raw = await readBody(req);
    const stored = path.startsWith("/storage/");
    // Pieces are logged without their bytes.
    const body = stored ? "" : raw.toString("utf8");
    const entry: LoggedRequest = { method: req.method ?? "", path, headers: { ...req.headers }, body, at, mono };
    log.push(entry);
    if (options.print) console.error(`fake-service: ${entry.method} ${path} ${JSON.stringify(entry.headers)}`);
    cors(req, res);
    if (stored && req.method === "PUT") {
      // A scripted "PUT /storage" step fails one upload: a status, or a dropped connection.
      const failure = scripts.get("PUT /storage")?.shift();
      if (failure?.drop) return void req.socket.destroy();
      if (failure?.status !== undefined) {
        res.writeHead(failure.status, { "content-type": "text/plain" });
        return void res.end("scripted failure");
      }
      const { status, reason } = state.storage.put(path.slice("/storage/".length), req.headers, raw);
      if (status !== 200) problems.push(`PUT ${path}: ${reason}`);
      res.writeHead(status, { "content-type": "text/plain" });
      return void res.end(reason);
    }
    const playback = /^\/storage\/playback\/([^/]+)\/(\d+)$/.exec(path);
    if (playback && req.method === "GET") {
      const file = state.playback.get(playback[1]!)?.runs.find((r) => r.run === Number(playback[2]));
      if (!file) return send(res, 404, "{}");
      res.writeHead(200, { "content-type": "application/octet-stream" });
      return void res.end(file.sealed);
    }
    const made = /^\/storage\/exports\/([^/]+)$/.exec(path);
    if (made && req.method === "GET") {
      const file = state.exports.file(made[1]!);
      if (!file) return send(res, 404, "{}");
      res.writeHead(200, { "content-type": "application/octet-stream" });
      return void res.end(file.bytes);
    }
    const picture = /^\/storage\/pictures\/([^/]+)\/([^/]+)$/.exec(path);
    if (picture && req.method === "GET") {
      const file = state.pictures.get(picture[1]!)?.find((p) => p.picture.id === picture[2]);
      if (!file) return send(res, 404, "{}");
      res.writeHead(200, { "content-type": "application/octet-stream" });
      return void res.end(file.sealed);
    }
    if (path.startsWith("/__fake/")) return control(req, res, path, body);
    if (req.method === "OPTIONS") {
      res.writeHead(204);
      return void res.end();
    }
    const match = /^\/rpc\/([^/]+)\/([^/]+)$/.exec(path);
    if (req.method === "POST" && match) return rpc(req, res, entry, match[1]!, match[2]!);
    if (req.method === "POST" && path === "/assistant/chat") return chat(req, res, entry);
    if (path.startsWith("/account/") || path.startsWith("/auth/")) return account(req, res, entry, path);
    send(res, 404, JSON.stringify({ error: "not_found" }));
  }

  const listener = (req: IncomingMessage, res: ServerResponse) => {
    handle(req, res).catch((error: unknown) => {
      problems.push(String(error));
      if (!res.headersSent) send(res, 500, "{}");
      else res.destroy();
    });
  };
  const server = options.tls ? createHttpsServer({ key: options.tls.key, cert: options.tls.cert }, listener) : createHttpServer(listener);
  server.on("upgrade", (req: IncomingMessage, socket, head: Buffer) => {
    const path = new URL(req.url ?? "/", "http://fake").pathname;
    if (options.print) console.error(`fake-service: upgrade ${path}`);
    if (path === SPEECH_PATH) speech.handleUpgrade(req, socket, head);
    else socket.destroy();
  });
  const host = options.host ?? "127.0.0.1";
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, host, () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  const url = `${options.tls ? "https" : "http"}://${host}:${port}`;
  state.storage.base = url;
  state.exports.base = url;

  return {
    url,
    state,
    accounts,
    speech,
    speechUrl: `${options.tls ? "wss" : "ws"}://${host}:${port}${SPEECH_PATH}`,
    log,
    problems,
    peaks,
    script(key, ...steps) {
      scripts.set(key, [...(scripts.get(key) ?? []), ...steps]);
    },
    refuse(key, refusal) {
      if (refusal === null) refusals.delete(key);
      else refusals.set(key, Refusal.parse(refusal));
    },
    scriptStream(script) {
      stream = script;
    },
    close() {
      speech.close();
      for (const res of stalled) res.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

export type { AnswerEvent };
