// Decides when upload passes and backup sweeps run on the desktop, and hands every result of a
// pass to the listeners.
import type { UploadClient, UploadEngine, UploadResult } from "@zuvo/recorder";
import type { Bridge, RecordingStatus } from "../bridge";
import { UploadStateQueue } from "./state";
import { DesktopUploadStore, accountId, activeWorkspace, type StoreClient } from "./store";
import { sweepBackups, type SweepClient } from "./sweep";

export const PASS_EVERY_MS = 300_000;
export const SWEEP_EVERY_MS = 3_600_000;
/** The longest one presigned upload may take before it is aborted. */
export const PUT_TIMEOUT_MS = 120_000;
export const PASS_FAILED = "[upload] pass failed";

export type RunnerClient = UploadClient & StoreClient & SweepClient;
export type Put = (url: string, headers: Record<string, string>, bytes: Uint8Array) => Promise<{ status: number }>;

export interface PutOptions {
  fetch?: (url: string, init: RequestInit) => Promise<Response>;
  /** Counts the bytes sent (the traffic meter, kind `recordings`). */
  count?: (upBytes: number) => void;
}

/**
 * The presigned upload: a PUT with exactly the service's headers and the sealed bytes. It is
 * aborted after PUT_TIMEOUT_MS, which rejects, so a stalled upload ends the pass as offline.
 */
export function makePut(o: PutOptions = {}): Put {
  return async (url, headers, bytes) => {
    o.count?.(bytes.length);
    const abort = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timedOut = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        const reason = new Error(`The upload took longer than ${PUT_TIMEOUT_MS / 1000} s`);
        abort.abort(reason);
        reject(reason);
      }, PUT_TIMEOUT_MS);
    });
    try {
      const send = (o.fetch ?? fetch)(url, { method: "PUT", headers, body: bytes as BodyInit, signal: abort.signal });
      const response = await Promise.race([send, timedOut]);
      return { status: response.status };
    } finally {
      clearTimeout(timer);
    }
  };
}

export interface UploadRunnerOptions {
  client: RunnerClient;
  signedIn: () => Promise<boolean>;
  onOutcome: (result: UploadResult) => void;
  bridge: Pick<Bridge, "uploadWaiting" | "uploadMark" | "uploadPiece" | "sealRecordingKey" | "uploadKept" | "uploadForget">;
  inShell: () => boolean;
  /** The folders' one writer, shared with the live side. */
  queue: UploadStateQueue;
  put?: Put;
  info?: (message: string) => void;
  warn?: (message: string, detail?: unknown) => void;
}

export class UploadRunner {
  readonly store: DesktopUploadStore;
  // The engine, with the sealing and its ciphers, is loaded for the first pass: the page's first
  // paint does not wait for that code.
  private readonly engine: () => Promise<UploadEngine>;
  private readonly o: UploadRunnerOptions;
  private readonly info: (message: string) => void;
  private readonly warn: (message: string, detail?: unknown) => void;
  private running: Promise<void> | null = null;

  constructor(options: UploadRunnerOptions) {
    this.o = options;
    this.info = options.info ?? ((m) => console.info(m));
    this.warn = options.warn ?? ((m, d) => console.warn(m, ...(d === undefined ? [] : [d])));
    const log = (message: string, detail?: unknown) => this.warn(`[upload] ${message}`, detail);
    this.store = new DesktopUploadStore({ bridge: options.bridge, client: options.client, queue: options.queue, log });
    const put = options.put ?? makePut();
    let engine: Promise<UploadEngine> | null = null;
    this.engine = () =>
      (engine ??= import("@zuvo/recorder/upload-engine").then(
        ({ UploadEngine }) => new UploadEngine({ client: options.client, store: this.store, put, log }),
        (e: unknown) => {
          engine = null; // the next pass loads it again
          throw e;
        },
      ));
  }

  /** Requests one pass; resolves when it has ended, never rejects. A request during a pass joins it. */
  kick(): Promise<void> {
    this.running ??= this.pass().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  private async pass(): Promise<void> {
    if (!this.o.inShell()) return;
    try {
      if (!(await this.o.signedIn())) return;
      const engine = await this.engine();
      const { outcomes, stopped } = await engine.pass();
      for (const outcome of outcomes) this.o.onOutcome(outcome);
      if (stopped) this.info(`[upload] the pass stopped (${stopped}); the next one goes on`);
    } catch (e) {
      this.warn(PASS_FAILED, e);
    }
  }

  /** One sweep of the kept backups; never rejects. */
  sweep(): Promise<void> {
    if (!this.o.inShell()) return Promise.resolve();
    return sweepBackups({ bridge: this.o.bridge, client: this.o.client, signedIn: this.o.signedIn, warn: this.warn });
  }

  /** A pass now and then a sweep; then a pass every 5 minutes and a sweep every hour. Answers the stop. */
  start(): () => void {
    void this.kick().then(() => this.sweep());
    const passes = setInterval(() => void this.kick(), PASS_EVERY_MS);
    const sweeps = setInterval(() => void this.sweep(), SWEEP_EVERY_MS);
    return () => {
      clearInterval(passes);
      clearInterval(sweeps);
    };
  }

  /** Claims the new folder of a started run for the signed-in account. */
  async started(status: Pick<RecordingStatus, "dir">): Promise<void> {
    try {
      if (!(await this.o.signedIn())) return;
      const [ownerId, workspace] = await Promise.all([accountId(this.o.client), activeWorkspace(this.o.client)]);
      await this.o.queue.changeUploadState(status.dir, (s) => ({ ...s, ownerId, workspaceId: s.workspaceId ?? workspace }));
    } catch {
      // Claimed at the first pass instead.
    }
  }

  /** A last pass, waited for no longer than `timeoutMs`; answers how many recordings still wait. */
  async beforeSignOut(timeoutMs: number): Promise<number> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([this.kick(), new Promise<void>((resolve) => (timer = setTimeout(resolve, timeoutMs)))]);
    clearTimeout(timer);
    if (!this.o.inShell()) return 0;
    const rows = await this.o.bridge.uploadWaiting();
    return new Set(rows.map((r) => r.recordingId)).size;
  }
}
