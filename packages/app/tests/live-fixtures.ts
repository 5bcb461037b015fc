// What the live runner's tests share: a running recording's status, and the recorder and the
// folders' upload state as a host gives them (in memory, recording what is asked).
import type { TranscriptSegment } from "@zuvo/contract";
import type { Level, LiveFolderWrites, RecorderEvents, RecorderPort, RecordingStatus } from "../src/live/recorder-port";

export const RECORDING_ID = "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b";
export const RECORDING_DIR = "/home/u/.local/share/app.zuvo/recordings/2026-12-14 10-00-00";

/** The status of a new manual run, started now. */
export function runningStatus(over: Partial<RecordingStatus> = {}): RecordingStatus {
  return {
    recordingId: RECORDING_ID,
    run: 0,
    continued: false,
    fromMs: 0,
    title: null,
    dir: RECORDING_DIR,
    source: "mic_and_system",
    startedAtMs: Date.now(),
    origin: { kind: "manual" },
    paused: false,
    ...over,
  };
}

export interface PortCall {
  command: string;
  args: unknown[];
}

// The recorder port of a test: calls are recorded; answers come from `answers` (a value, or a
// function of the call's arguments) and `failures` (rejection values), by method name. `emit`
// tells every listener a recorder event at once, as the host's events arrive.
export class FakeRecorder implements RecorderPort {
  calls: PortCall[] = [];
  answers = new Map<string, unknown>();
  failures = new Map<string, unknown>();
  private readonly listeners = new Set<RecorderEvents>();
  /** The level events' own subscribers, as they are now. */
  readonly levelListeners = new Set<(level: Level) => void>();

  private call<T>(command: string, ...args: unknown[]): Promise<T> {
    this.calls.push({ command, args });
    if (this.failures.has(command)) return Promise.reject(this.failures.get(command));
    const answer = this.answers.get(command);
    return Promise.resolve((typeof answer === "function" ? answer(...args) : (answer ?? null)) as T);
  }

  async listenRecorder(handlers: RecorderEvents) {
    this.listeners.add(handlers);
    return async () => void this.listeners.delete(handlers);
  }
  async onRecorderLevel(handler: (level: Level) => void) {
    const own = (level: Level) => handler(level);
    this.levelListeners.add(own);
    return async () => void this.levelListeners.delete(own);
  }
  async onRecorderAudio() {
    return async () => undefined;
  }
  startRecording = (source: string, into: unknown) => this.call<RecordingStatus>("startRecording", source, into);
  stopRecording = () => this.call<void>("stopRecording");
  pauseRecording = (paused: boolean) => this.call<void>("pauseRecording", paused);
  recordingStatus = () => this.call<RecordingStatus | null>("recordingStatus");
  deviceId = () => this.call<string>("deviceId");
  sealRecordingKey = (dir: string, keyVersion: number, publicKey: string) =>
    this.call<{ keyVersion: number; sealed: string }>("sealRecordingKey", dir, keyVersion, publicKey);

  emit<K extends keyof RecorderEvents>(event: K, ...args: Parameters<NonNullable<RecorderEvents[K]>>): void {
    for (const handlers of [...this.listeners]) (handlers[event] as ((...a: unknown[]) => void) | undefined)?.(...args);
    if (event === "level") for (const listener of [...this.levelListeners]) listener(args[0] as Level);
  }
}

export interface FolderState {
  workspaceId?: string | null;
  segments?: TranscriptSegment[];
  notes?: string[];
  stored?: number;
  fromMs?: number;
}

// The folders' upload state of a test, in memory: each change applies to the folder's latest
// state and is written at once, except the transcript's (segments, stored), which with `gather`
// wait for a flush as the desktop's queue gathers them.
export class FakeFolders implements LiveFolderWrites {
  readonly states = new Map<string, FolderState>();
  /** The states written, in order. */
  readonly written: { dir: string; state: FolderState }[] = [];
  /** What waitingCounts answers, and how often it was asked. */
  waiting: (recordingId: string) => { pieces: number; sent: number } | null = () => null;
  asked = 0;
  private readonly gathered = new Set<string>();

  constructor(private readonly gather = false) {}

  current(dir: string): FolderState {
    return this.states.get(dir) ?? {};
  }
  private change(dir: string, change: (s: FolderState) => FolderState, gathered = false): Promise<void> {
    const next = change(this.current(dir));
    this.states.set(dir, next);
    if (gathered && this.gather) this.gathered.add(dir);
    else this.write(dir);
    return Promise.resolve();
  }
  private write(dir: string): void {
    this.gathered.delete(dir);
    this.written.push({ dir, state: this.current(dir) });
  }
  addUploadSegments = (dir: string, segments: readonly TranscriptSegment[]) => this.change(dir, (s) => ({ ...s, segments: [...(s.segments ?? []), ...segments] }), true);
  setUploadStored = (dir: string, n: number) => this.change(dir, (s) => ({ ...s, stored: n }), true);
  addUploadNote = (dir: string, line: string) => this.change(dir, (s) => ({ ...s, notes: [...(s.notes ?? []), line] }));
  putUploadNotesFirst = (dir: string, lines: readonly string[]) => this.change(dir, (s) => ({ ...s, notes: [...lines, ...(s.notes ?? [])] }));
  setUploadFromMs = (dir: string, ms: number) => this.change(dir, (s) => ({ ...s, fromMs: ms }));
  setUploadWorkspace = (dir: string, workspaceId: string | null) => this.change(dir, (s) => ({ ...s, workspaceId }));
  waitingCounts = async (recordingId: string) => (this.asked++, this.waiting(recordingId));
  released: string[] = [];
  release = async (dir: string) => {
    await this.flush(dir);
    this.released.push(dir);
  };
  flush = async (dir?: string) => {
    for (const d of dir === undefined ? [...this.gathered] : [dir]) if (this.gathered.has(d)) this.write(d);
  };
}
