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

/**
 * Where the last queued state of the recording now being made is mirrored; it outlives a reload
 * of the page. Only the live side's folders are mirrored, and only while they are being recorded:
 * every other folder's file is read again by `upload_waiting`, and session storage (about 5 MB
 * for the page's origin) is not shared out among them.
 */
export const UPLOAD_STATE_KEY_PREFIX = "zuvo:upload-state:";
/**
 * The most one mirror may take, in UTF-16 code units (2 bytes each in session storage). A run of
 * five hours, the longest there is, at 12 segments of 40 words a minute with 200 notes takes
 * about 960,000.
 */
export const MIRROR_BUDGET = 2_000_000;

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
  /** Told when a folder's reload mirror could not be kept (default: a console warning). */
  warn?: (message: string) => void;
}

/** The desktop's gathering of live-side writes: the transcript's words arrive every few seconds, and each write is the folder's whole state. */
export const LIVE_WRITE_COALESCE_MS = 30_000;

interface Entry {
  state: UploadState;
  /** True once the state is this page's own (a write, or the mirror of one before a reload). */
  own: boolean;
  /** The state came from the mirror and this page has not written the folder since. */
  mirrored: boolean;
  /** The live side writes this folder (it is being recorded): its writes are mirrored. */
  live: boolean;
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
      entry = { state: mirrored ?? {}, own: mirrored !== null, mirrored: mirrored !== null, live: mirrored !== null, chain: Promise.resolve(), timer: null };
      this.entries.set(dir, entry);
    }
    return entry;
  }

  private readMirror(dir: string): UploadState | null {
    try {
      const text = this.storage?.getItem(UPLOAD_STATE_KEY_PREFIX + dir);
      if (!text) return null;
      const state: unknown = JSON.parse(text);
      if (!isObject(state)) return null;
      // Segments are mirrored as [s, e, sp, t], without the keys of each record.
      const segments = state.segments;
      if (Array.isArray(segments)) state.segments = segments.map((x) => (Array.isArray(x) ? { s: x[0], e: x[1], sp: x[2], t: x[3] } : x));
      return state as UploadState;
    } catch {
      return null;
    }
  }

  private writeMirror(dir: string, state: UploadState): void {
    if (!this.storage) return;
    const key = UPLOAD_STATE_KEY_PREFIX + dir;
    const segments = state.segments?.map((x) => [x.s, x.e, x.sp, x.t]);
    const text = JSON.stringify(segments ? { ...state, segments } : state);
    let failure: unknown = null;
    if (text.length <= MIRROR_BUDGET) {
      try {
        this.storage.setItem(key, text);
        return;
      } catch (e) {
        failure = e;
      }
    }
    // Over the budget, or storage refused it: the file still gets the write, and an older mirror
    // must not pass for the latest state after a reload. Said, never silent.
    try {
      this.storage.removeItem(key);
    } catch {
      // Nothing more to do.
    }
    const why = failure === null ? `over its budget of ${MIRROR_BUDGET}` : failure instanceof Error ? failure.message : String(failure);
    (this.o.warn ?? ((m: string) => console.warn(m)))(`[upload] the reload copy of ${dir} (${text.length} characters) isn't kept: ${why}`);
  }

  private dropMirror(dir: string): void {
    try {
      this.storage?.removeItem(UPLOAD_STATE_KEY_PREFIX + dir);
    } catch {
      // A mirror left behind loses to the file's newer state (see seen).
    }
  }

  /**
   * What `upload_waiting` just read for a folder. It becomes the folder's latest state unless this
   * page has written the folder itself, whose own last write is never older than the file. A
   * mirror from before a reload is taken only when it is newer than the file (the file missed
   * the run's last write); else the file wins and the mirror goes.
   */
  seen(dir: string, state: UploadState | null): void {
    const entry = this.entry(dir);
    const file = isObject(state) ? state : {};
    if (entry.mirrored && (entry.state.atMs ?? 0) <= (typeof file.atMs === "number" ? file.atMs : 0)) {
      entry.own = entry.mirrored = entry.live = false;
      this.dropMirror(dir);
    }
    if (!entry.own) entry.state = file;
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
      entry.mirrored = false;
      // This write carries whatever live changes were gathered.
      if (entry.timer !== null) clearTimeout(entry.timer);
      entry.timer = null;
      if (entry.live) this.writeMirror(dir, next);
      await this.o.bridge.uploadMark(dir, next);
      return next;
    });
    entry.chain = step.catch(() => undefined);
    return step;
  }

  /** The live side's write: a failure of `upload_mark` is dropped. */
  async changeUploadState(dir: string, change: StateChange): Promise<void> {
    this.entry(dir).live = true;
    await this.write(dir, change).catch(() => undefined);
  }

  /**
   * The live side is done with a folder (its run ended): what gathered is written, and once the
   * file holds the last state the mirror goes; the folder is read from its file from now on.
   */
  async release(dir: string): Promise<void> {
    const entry = this.entries.get(dir);
    if (!entry?.live) return;
    try {
      await this.write(dir, (s) => s);
    } catch {
      return; // the mirror stays: it holds what the file missed
    }
    entry.live = false;
    this.dropMirror(dir);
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
    entry.own = entry.live = true;
    entry.mirrored = false;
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
        if (entry.live) this.writeMirror(d, entry.state);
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
