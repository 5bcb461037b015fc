// A recording folder's upload state (`upload.json`) and the one writer of it. The live side and
// the upload store both write through the UploadStateQueue, which applies each change to the
// folder's latest state, so neither loses what the other wrote.
import type { TranscriptSegment } from "@zuvo/contract";
import type { Bridge } from "../bridge";

export type UploadOutcome = "uploaded" | "gone" | "closed";

export interface UploadState {
  ownerId?: string;
  workspaceId?: string;
  sent?: string[];
  segments?: TranscriptSegment[];
  notes?: string[];
  stored?: number;
  notesOnServer?: string;
  fromMs?: number;
  outcome?: UploadOutcome;
  /** Pieces the service refused as past its longest recording: never uploaded, so the folder is kept. */
  tooLong?: string[];
  atMs?: number;
  [key: string]: unknown;
}

export type StateChange = (state: UploadState) => UploadState;

/** Where the last queued state of each folder is mirrored; it outlives a reload of the page. */
export const UPLOAD_STATE_KEY_PREFIX = "zuvo:upload-state:";

type StorageLike = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export interface UploadStateQueueOptions {
  bridge: Pick<Bridge, "uploadMark" | "uploadWaiting">;
  inShell?: () => boolean;
  /** Session storage by default; null keeps no mirror. */
  storage?: StorageLike | null;
  now?: () => number;
  /**
   * How long the live side's changes of a folder gather before one write carries them all
   * (0: each change is written at once). The state in memory changes at once either way.
   */
  coalesceMs?: number;
}

/** The desktop's gathering of live-side writes: the transcript's words arrive every few seconds, and each write is the folder's whole state. */
export const LIVE_WRITE_COALESCE_MS = 30_000;

interface Entry {
  state: UploadState;
  /** True once the state is this page's own (a write, or the mirror of one before a reload). */
  own: boolean;
  chain: Promise<unknown>;
  /** A gathered live change waits for its write. */
  timer: ReturnType<typeof setTimeout> | null;
}

/** The entry of a piece in `sent`: the run and the seq in decimal joined by a slash. */
export const pieceEntry = (run: number, seq: number) => `${run}/${seq}`;

function defaultStorage(): StorageLike | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export class UploadStateQueue {
  private readonly entries = new Map<string, Entry>();
  private readonly o: UploadStateQueueOptions;
  private readonly storage: StorageLike | null;
  private readonly now: () => number;

  constructor(options: UploadStateQueueOptions) {
    this.o = options;
    this.storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.now = options.now ?? Date.now;
  }

  private entry(dir: string): Entry {
    let entry = this.entries.get(dir);
    if (!entry) {
      const mirrored = this.readMirror(dir);
      entry = { state: mirrored ?? {}, own: mirrored !== null, chain: Promise.resolve(), timer: null };
      this.entries.set(dir, entry);
    }
    return entry;
  }

  private readMirror(dir: string): UploadState | null {
    try {
      const text = this.storage?.getItem(UPLOAD_STATE_KEY_PREFIX + dir);
      if (!text) return null;
      const state: unknown = JSON.parse(text);
      return isObject(state) ? (state as UploadState) : null;
    } catch {
      return null;
    }
  }

  private writeMirror(dir: string, state: UploadState): void {
    const key = UPLOAD_STATE_KEY_PREFIX + dir;
    try {
      this.storage?.setItem(key, JSON.stringify(state));
    } catch {
      // Storage full or refused: the file still gets the write, and an older mirror must not
      // pass for the latest state after a reload.
      try {
        this.storage?.removeItem(key);
      } catch {
        // Nothing more to do.
      }
    }
  }

  /**
   * What `upload_waiting` just read for a folder. It becomes the folder's latest state unless this
   * page has written the folder itself, whose own last write is never older than the file.
   */
  seen(dir: string, state: UploadState | null): void {
    const entry = this.entry(dir);
    if (!entry.own) entry.state = isObject(state) ? state : {};
  }

  /** The folder's latest state as far as the writes that have run. */
  current(dir: string): UploadState {
    return this.entry(dir).state;
  }

  /**
   * Queues one write of the folder, after all earlier ones: the change applied to the latest state,
   * stamped, then `upload_mark`. Answers the written state; rejects when `upload_mark` fails.
   */
  write(dir: string, change: StateChange): Promise<UploadState> {
    const entry = this.entry(dir);
    const step = entry.chain.then(async () => {
      const next: UploadState = { ...change(entry.state), atMs: this.now() };
      entry.state = next;
      entry.own = true;
      // This write carries whatever live changes were gathered.
      if (entry.timer !== null) clearTimeout(entry.timer);
      entry.timer = null;
      this.writeMirror(dir, next);
      await this.o.bridge.uploadMark(dir, next);
      return next;
    });
    entry.chain = step.catch(() => undefined);
    return step;
  }

  /** The live side's write: a failure of `upload_mark` is dropped. */
  async changeUploadState(dir: string, change: StateChange): Promise<void> {
    await this.write(dir, change).catch(() => undefined);
  }

  /**
   * A frequent live change (the transcript's segments and stored count): with `coalesceMs` it
   * applies to the state at once and its write waits, gathered with the folder's next changes;
   * any other write of the folder carries it.
   */
  private gather(dir: string, change: StateChange): Promise<void> {
    const wait = this.o.coalesceMs ?? 0;
    if (wait <= 0) return this.changeUploadState(dir, change);
    const entry = this.entry(dir);
    entry.state = { ...change(entry.state), atMs: this.now() };
    entry.own = true;
    entry.timer ??= setTimeout(() => void this.flush(dir), wait);
    return Promise.resolve();
  }

  /** Writes the gathered live changes now: of one folder, or of every folder. */
  async flush(dir?: string): Promise<void> {
    const dirs = dir === undefined ? [...this.entries.keys()] : [dir];
    await Promise.all(
      dirs.map((d) => {
        const entry = this.entries.get(d);
        if (!entry || entry.timer === null) return undefined;
        // The mirror first, at once: the page may be going away (a reload keeps it).
        this.writeMirror(d, entry.state);
        return this.write(d, (s) => s).catch(() => undefined);
      }),
    );
  }

  setUploadWorkspace(dir: string, workspaceId: string | null): Promise<void> {
    return this.changeUploadState(dir, (s) => ({ ...s, workspaceId: workspaceId ?? "personal" }));
  }

  addUploadNote(dir: string, line: string): Promise<void> {
    return this.changeUploadState(dir, (s) => {
      const notes = s.notes ?? [];
      return { ...s, notes: notes.includes(line) ? notes : [...notes, line] };
    });
  }

  putUploadNotesFirst(dir: string, lines: readonly string[]): Promise<void> {
    return this.changeUploadState(dir, (s) => ({
      ...s,
      notes: [...lines, ...(s.notes ?? []).filter((l) => !lines.includes(l))],
    }));
  }

  setUploadFromMs(dir: string, ms: number): Promise<void> {
    return this.changeUploadState(dir, (s) => ({ ...s, fromMs: ms }));
  }

  addUploadSegments(dir: string, segments: readonly TranscriptSegment[]): Promise<void> {
    return this.gather(dir, (s) => ({ ...s, segments: [...(s.segments ?? []), ...segments] }));
  }

  setUploadStored(dir: string, n: number): Promise<void> {
    return this.gather(dir, (s) => ({ ...s, stored: n }));
  }

  /** Pieces and sent entries of a recording's waiting folders, or null (none, or outside the shell). */
  async waitingCounts(recordingId: string): Promise<{ pieces: number; sent: number } | null> {
    if (!(this.o.inShell ?? (() => true))()) return null;
    let rows: Awaited<ReturnType<Bridge["uploadWaiting"]>>;
    try {
      rows = await this.o.bridge.uploadWaiting();
    } catch {
      rows = [];
    }
    let pieces = 0;
    let sent = 0;
    for (const row of rows) {
      if (row.recordingId !== recordingId) continue;
      pieces += row.pieces;
      const list = (row.state as UploadState | null)?.sent;
      sent += Array.isArray(list) ? list.length : 0;
    }
    return pieces > 0 ? { pieces, sent } : null;
  }
}
