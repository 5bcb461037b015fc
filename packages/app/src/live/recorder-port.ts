// The recorder as the live runner reaches it: the native recorder's events and commands, and the
// recording folders' upload-state writes. A host builds it over its own transport (the desktop
// from its bridge); the records are those the recorder reports.
import type { TranscriptSegment } from "@zuvo/contract";
import type { Into } from "./record-more";
import type { SealedKey } from "./registrar";

export type Source = "mic" | "mic_and_system";

export interface InstalledApp {
  id: string;
  name: string;
}

export type RecordingOrigin = { kind: "meeting"; apps: InstalledApp[] } | { kind: "manual" };

/** A run as the recorder reports it: the answer of a start, a status read, `recorder:started`. */
export interface RecordingStatus {
  recordingId: string;
  run: number;
  continued: boolean;
  fromMs: number;
  title: string | null;
  dir: string;
  source: Source;
  startedAtMs: number;
  origin: RecordingOrigin;
  paused: boolean;
}

export interface Piece {
  index: number;
  seq: number;
  path: string;
  startMs: number;
  durationMs: number;
  bytes: number;
}

/** What `recorder:stopped` reports of a run that ended. */
export interface RecordingSummary {
  dir: string;
  durationMs: number;
  pieces: Piece[];
  error: string | null;
}

export interface Level {
  elapsedMs: number;
  mic: number;
  system: number | null;
}

/** The recorder events the live runner follows. */
export interface RecorderEvents {
  started(status: RecordingStatus): void;
  stopped(summary: RecordingSummary): void;
  paused(paused: boolean): void;
  /** Absent: the level events are not subscribed (see `onRecorderLevel`). */
  level?(level: Level): void;
  piece(piece: Piece): void;
}

export interface RecorderPort {
  /** Hooks the recorder events; rejects when they can't be heard. */
  listenRecorder(handlers: RecorderEvents): Promise<unknown>;
  /** The level events alone (ten a second while recording); answers the subscription's removal. */
  onRecorderLevel(handler: (level: Level) => void): Promise<() => Promise<void>>;
  /** The live words' audio: each payload the base64 text of one block of samples. */
  onRecorderAudio(handler: (audio: string) => void): Promise<() => Promise<void>>;
  /** Starts a run, or continues `into`; rejects with what the recorder refused it with. */
  startRecording(source: Source, into: Into | null): Promise<RecordingStatus>;
  stopRecording(): Promise<void>;
  pauseRecording(paused: boolean): Promise<void>;
  /** The run going now, or null. */
  recordingStatus(): Promise<RecordingStatus | null>;
  deviceId(): Promise<string>;
  /** The recording key of a folder sealed to the service's master key. */
  sealRecordingKey(dir: string, keyVersion: number, publicKey: string): Promise<SealedKey>;
}

/** The recording folders' upload state as the live side writes it, keyed by folder. */
export interface LiveFolderWrites {
  addUploadSegments(dir: string, segments: readonly TranscriptSegment[]): Promise<void>;
  setUploadStored(dir: string, n: number): Promise<void>;
  addUploadNote(dir: string, line: string): Promise<void>;
  putUploadNotesFirst(dir: string, lines: readonly string[]): Promise<void>;
  setUploadFromMs(dir: string, ms: number): Promise<void>;
  setUploadWorkspace(dir: string, workspaceId: string | null): Promise<void>;
  /** Pieces of a recording still waiting in local folders and how many were sent, or null. */
  waitingCounts(recordingId: string): Promise<{ pieces: number; sent: number } | null>;
  /** The folder's latest state (the segments and notes a run already heard, after a reload). */
  current(dir: string): { segments?: unknown; notes?: unknown; stored?: unknown };
  /** Writes what gathered for the folder (every folder without one) now. */
  flush(dir?: string): Promise<void>;
  /** The folder's run ended and the live side wrote its last: the folder is read from its file from now on. */
  release(dir: string): Promise<void>;
}
