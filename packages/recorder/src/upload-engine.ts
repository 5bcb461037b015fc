// Sends recordings to the service, one at a time and one step after another: registration
// under a sealed key, the transcript and notes, every sealed piece the service lacks through a
// presigned address, and the finish, re-sending what the service reports missing.
import { ApiError } from "@zuvo/api-client";
import type { TranscriptSegment } from "@zuvo/contract";
import { TOO_LONG_REFUSAL } from "@zuvo/contract/constants";
import { ServiceRefused, answerOf, isRefusal } from "@zuvo/contract/refusal";
import { fromBase64, newDataKey, sealDataKey, sealPiece, toBase64 } from "./seal";

export interface UploadRun {
  deviceId: string;
  run: number;
  pieces: number;
  mime: string;
  durationMs: number;
}

export interface UploadItem {
  id: string;
  ownerId: string;
  deviceId: string;
  /** The registration's fields other than id, device and key. */
  facts: Record<string, unknown>;
  runs: UploadRun[];
  durationMs: number;
}

export interface SealedKey {
  keyVersion: number;
  sealed: string;
}

export interface KeyRecord {
  dek?: Uint8Array;
  sealedKey: SealedKey;
}

export type UploadResultKind = "uploaded" | "incomplete" | "gone" | "closed" | "refused" | "no_minutes";
export interface UploadResult {
  id: string;
  result: UploadResultKind;
  missing?: number;
  error?: string;
  message?: string;
}
export type StopWhy = "rate" | "server" | "signed_out" | "offline";
export interface PassAnswer {
  outcomes: UploadResult[];
  stopped: StopWhy | null;
}

export interface UploadStore {
  waiting(): Promise<UploadItem[]>;
  key(id: string): Promise<KeyRecord | null>;
  saveKey(id: string, key: KeyRecord): Promise<void>;
  piece(id: string, run: number, seq: number): Promise<null | { sealed: Uint8Array } | { plain: Uint8Array }>;
  sent(id: string, run: number, seq: number): Promise<boolean>;
  markSent(id: string, run: number, seq: number, done: boolean): Promise<void>;
  settle(id: string, outcome: "uploaded" | "gone" | "closed"): Promise<void>;
  unsynced?(id: string): Promise<null | { stored: number; segments: TranscriptSegment[]; yourNotes?: string }>;
  setStored?(id: string, n: number): Promise<void>;
  setNotesSent?(id: string, text: string): Promise<void>;
  /** A piece the service refused as past the longest recording: recorded as sent, never uploaded. */
  refusedTooLong?(id: string, run: number, seq: number): Promise<void>;
}

type Call = (input: Record<string, unknown>) => Promise<unknown>;
/** The service methods the engine calls. */
export interface UploadClient {
  me: { get: Call };
  keys: { current: Call };
  recordings: { start: Call; sync: Call; pieceUrl: Call; finish: Call };
}

export interface UploadEngineOptions {
  client: UploadClient;
  store: UploadStore;
  put: (url: string, headers: Record<string, string>, bytes: Uint8Array) => Promise<{ status: number }>;
  log?: (message: string, detail?: unknown) => void;
}

/** Ends the whole pass. */
export class UploadStop extends Error {
  override readonly name = "UploadStop";
  constructor(readonly why: StopWhy) {
    super(why);
  }
}

const SYNC_BATCH = 500;
const SYNC_CALLS = 50;
const PIECE_ATTEMPTS = 2;
const FINISH_ATTEMPTS = 3;

const defaultLog = (message: string, detail?: unknown) => console.warn(`[upload] ${message}`, ...(detail === undefined ? [] : [detail]));

export class UploadEngine {
  private readonly o: UploadEngineOptions;
  private readonly log: (message: string, detail?: unknown) => void;
  private running: Promise<PassAnswer> | null = null;

  constructor(options: UploadEngineOptions) {
    this.o = options;
    this.log = options.log ?? defaultLog;
  }

  /** One pass over every waiting recording of the signed-in account; joins a pass already running. */
  pass(): Promise<PassAnswer> {
    if (!this.running) {
      this.running = this.runPass().finally(() => {
        this.running = null;
      });
    }
    return this.running;
  }

  /** The key of one recording (registering keys without a pass); a stop becomes a plain error. */
  async keyFor(id: string): Promise<KeyRecord> {
    try {
      return await this.key(id);
    } catch (e) {
      if (e instanceof UploadStop) throw new Error(e.why);
      throw e;
    }
  }

  private async guarded(call: () => Promise<unknown>): Promise<unknown> {
    let answer: unknown;
    try {
      answer = await call();
    } catch (e) {
      if (e instanceof ApiError) throw new UploadStop(e.kind === "unauthorized" ? "signed_out" : e.kind === "network" ? "offline" : "server");
      // Not a transport failure: say what it was, so a fault doesn't pass for an outage.
      this.log("a service call failed unexpectedly", e instanceof Error ? `${e.name}: ${e.message}` : String(e));
      throw new UploadStop("offline");
    }
    if (isRefusal(answer)) {
      if (answer.error === "rate") throw new UploadStop("rate");
      if (answer.error === "unavailable") throw new UploadStop("server");
    }
    return answer;
  }

  private async key(id: string, force = false): Promise<KeyRecord> {
    const stored = await this.o.store.key(id);
    if (stored && (!force || !stored.dek)) return stored;
    const master = (await this.guarded(() => this.o.client.keys.current({}))) as { version: number; publicKey: string };
    const dek = stored?.dek ?? newDataKey();
    const sealed = sealDataKey(dek, id, fromBase64(master.publicKey));
    const key: KeyRecord = { dek, sealedKey: { keyVersion: master.version, sealed: toBase64(sealed) } };
    await this.o.store.saveKey(id, key);
    return key;
  }

  private async transcript(item: UploadItem): Promise<"ok" | "gone"> {
    const unsynced = (await this.o.store.unsynced?.(item.id)) ?? null;
    if (!unsynced) return "ok";
    const { segments, yourNotes } = unsynced;
    let base = unsynced.stored;
    for (let call = 0; call < SYNC_CALLS; call++) {
      const batch = segments.slice(base, base + SYNC_BATCH);
      const last = base + batch.length >= segments.length;
      const answer = await this.guarded(() =>
        this.o.client.recordings.sync({
          id: item.id,
          base,
          segments: batch,
          ...(last ? { ...(yourNotes !== undefined ? { yourNotes } : {}), durationMs: item.durationMs } : {}),
        }),
      );
      if (isRefusal(answer)) return answer.error === "not_found" ? "gone" : "ok";
      const before = base;
      base = (answer as { stored: number }).stored;
      await this.o.store.setStored?.(item.id, base);
      if (last && yourNotes !== undefined && base >= before + batch.length) await this.o.store.setNotesSent?.(item.id, yourNotes);
      if (last && base >= segments.length) return "ok";
      if (call > 0 && base <= before) return "ok";
    }
    return "ok";
  }

  private async piece(item: UploadItem, run: UploadRun, seq: number, key: KeyRecord): Promise<"sent" | "lost" | "gone" | "closed"> {
    const got = await this.o.store.piece(item.id, run.run, seq);
    if (!got) return "lost";
    let bytes: Uint8Array;
    if ("sealed" in got) bytes = got.sealed;
    else {
      if (!key.dek) throw new Error("a plain piece with no key to seal it");
      bytes = sealPiece(got.plain, key.dek, { recordingId: item.id, deviceId: item.deviceId, run: run.run, seq });
    }
    for (let attempt = 0; attempt < PIECE_ATTEMPTS; attempt++) {
      const target = await this.guarded(() =>
        this.o.client.recordings.pieceUrl({ id: item.id, deviceId: run.deviceId, run: run.run, seq, bytes: bytes.length, mime: run.mime }),
      );
      if (isRefusal(target)) {
        if (target.error === "invalid" && target.message?.startsWith(TOO_LONG_REFUSAL)) {
          await this.o.store.markSent(item.id, run.run, seq, true);
          await this.o.store.refusedTooLong?.(item.id, run.run, seq);
          return "sent";
        }
        return target.error === "not_found" ? "gone" : "closed";
      }
      const { url, headers } = target as { url: string; headers: Record<string, string> };
      let status: number;
      try {
        ({ status } = await this.o.put(url, headers, bytes));
      } catch {
        throw new UploadStop("offline");
      }
      if (status >= 200 && status <= 299) {
        await this.o.store.markSent(item.id, run.run, seq, true);
        return "sent";
      }
      if (status === 429 || status >= 500) throw new UploadStop("server");
      this.log(`PUT ${item.id} ${run.run}/${seq} answered ${status}`);
    }
    throw new UploadStop("server");
  }

  /** Sends the chosen seqs of each run that aren't sent yet; answers the lost count or how it ended. */
  private async sendPieces(item: UploadItem, key: KeyRecord, choose: (run: UploadRun) => number[]): Promise<{ lost: number } | "gone" | "closed"> {
    let lost = 0;
    for (const run of item.runs) {
      for (const seq of [...choose(run)].sort((a, b) => a - b)) {
        if (await this.o.store.sent(item.id, run.run, seq)) continue;
        const r = await this.piece(item, run, seq, key);
        if (r === "lost") lost++;
        else if (r === "gone" || r === "closed") return r;
      }
    }
    return { lost };
  }

  private async recording(item: UploadItem): Promise<UploadResult> {
    const id = item.id;
    let key = await this.key(id);
    const start = () => this.o.client.recordings.start({ ...item.facts, id, deviceId: item.deviceId, sealedKey: key.sealedKey });
    let started = await this.guarded(start);
    if (isRefusal(started) && started.error === "invalid" && started.message?.startsWith("sealedKey") && key.dek) {
      key = await this.key(id, true);
      started = await this.guarded(start);
    }
    if (isRefusal(started)) {
      if (started.error === "not_found") return { id, result: "gone" };
      if (started.error === "limit") return { id, result: "no_minutes" };
      return { id, result: "refused", error: started.error, message: started.message };
    }
    if ((await this.transcript(item)) === "gone") return { id, result: "gone" };
    const all = await this.sendPieces(item, key, (run) => Array.from({ length: run.pieces }, (_, i) => i));
    if (all === "gone" || all === "closed") return { id, result: all };
    for (let attempt = 1; attempt <= FINISH_ATTEMPTS; attempt++) {
      const answer = await this.guarded(() => this.o.client.recordings.finish({ id, runs: item.runs, durationMs: item.durationMs }));
      if (isRefusal(answer)) {
        if (answer.error === "not_found") return { id, result: "gone" };
        return { id, result: "refused", error: answer.error, message: answer.message };
      }
      const missing = (answer as { missing?: { deviceId: string; run: number; seqs: number[] }[] } | undefined)?.missing;
      if (!missing) return { id, result: "uploaded" };
      const own = missing.filter((m) => m.deviceId.toLowerCase() === item.deviceId.toLowerCase());
      const count = own.reduce((n, m) => n + m.seqs.length, 0);
      if (count === 0 || attempt === FINISH_ATTEMPTS) return { id, result: "incomplete", missing: count };
      for (const m of own) for (const seq of m.seqs) await this.o.store.markSent(id, m.run, seq, false);
      const again = await this.sendPieces(item, key, (run) => own.filter((m) => m.run === run.run).flatMap((m) => m.seqs));
      if (again === "gone" || again === "closed") return { id, result: again };
      if (again.lost > 0) return { id, result: "incomplete", missing: again.lost };
    }
    return { id, result: "incomplete", missing: 0 };
  }

  private async runPass(): Promise<PassAnswer> {
    const outcomes: UploadResult[] = [];
    try {
      // Without the account's id no folder can be told as this account's: a refusal ends the pass.
      const me = answerOf("me.get", (await this.guarded(() => this.o.client.me.get({}))) as { id: string });
      const items = (await this.o.store.waiting()).filter((item) => item.ownerId === me.id);
      for (const item of items) {
        let result: UploadResult;
        try {
          result = await this.recording(item);
        } catch (e) {
          if (e instanceof UploadStop) throw e;
          // A refusal the store could not go on without (the master key, the account) would
          // refuse every recording alike: it ends the pass with its reason.
          if (e instanceof ServiceRefused) throw stopFor(e);
          this.log(`${item.id} failed`, e);
          continue;
        }
        outcomes.push(result);
        if (result.result === "uploaded" || result.result === "gone" || result.result === "closed") {
          await this.o.store.settle(item.id, result.result);
        }
      }
      return { outcomes, stopped: null };
    } catch (e) {
      if (e instanceof UploadStop) return { outcomes, stopped: e.why };
      if (e instanceof ServiceRefused) {
        const stop = stopFor(e);
        if (stop instanceof UploadStop) return { outcomes, stopped: stop.why };
      }
      throw e;
    }
  }
}

/** A refusal as the guarded call takes it: `rate` and `unavailable` stop the pass as such, any other stays the refusal. */
function stopFor(refused: ServiceRefused): UploadStop | ServiceRefused {
  if (refused.refusal.error === "rate") return new UploadStop("rate");
  if (refused.refusal.error === "unavailable") return new UploadStop("server");
  return refused;
}
