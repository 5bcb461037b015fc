// Records that cross the bridge, as the web half reads and writes them. Fields the web half does
// not read are left out; the native side may send more.

// The recorder's records are those the shared live runner reads (its RecorderPort).
import type { InstalledApp, Level, Piece, RecordingOrigin, RecordingStatus, RecordingSummary, Source } from "@zuvo/app";

export type { InstalledApp, Level, Piece, RecordingOrigin, RecordingStatus, RecordingSummary, Source };
export type RecordingChannel = "mic" | "system";

// The continuation record of start_recording: a new run recorded onto an earlier recording.
export interface Into {
  recordingId: string;
  run: number;
  key: string; // base64 of the recording's 32-byte key
  fromMs: number;
  title: string | null;
}

export interface SealedKey {
  keyVersion: number;
  sealed: string; // base64 of the 80-byte sealed key
}

export interface UploadWaitingRow {
  dir: string;
  recordingId: string;
  deviceId: string;
  run: number;
  source: Source;
  startedAtMs: number;
  durationMs: number;
  pieces: number;
  state: Record<string, unknown> | null;
}

export interface UploadKeptRow {
  dir: string;
  recordingId: string;
  startedAtMs: number;
  bytes: number;
  state: Record<string, unknown> | null;
}

export interface Settings {
  detectMeetings: boolean;
  respectFocus: boolean;
  ignoredApps: InstalledApp[];
  alwaysAskApps: InstalledApp[];
}

export interface UpdateInfo {
  version: string;
  notes: string | null;
  required: boolean;
}

export type PromptCard =
  | { kind: "ask"; apps: InstalledApp[] }
  | { kind: "starting"; apps: InstalledApp[] }
  | { kind: "recording"; apps: InstalledApp[] }
  | { kind: "failed"; error: string }
  | { kind: "silent"; channel: RecordingChannel }
  | { kind: "ended"; apps: InstalledApp[] }
  | { kind: "saved"; durationMs: number; dir: string };

export interface PromptUpdate {
  seq: number;
  card: PromptCard | null;
}

// The recorder's status events; only `channelFailed` is acted on.
export type RecorderStatus =
  | { kind: "channelReady"; channel: RecordingChannel; device: string | null }
  | { kind: "channelFailed"; channel: RecordingChannel; error: string }
  | { kind: "ended"; error: string | null }
  | { kind: string; [field: string]: unknown };

export type PermissionKind = "microphone" | "screen" | "notifications";
