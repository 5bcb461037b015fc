// Records that cross the bridge, as the web half reads and writes them. Fields the web half does
// not read are left out; the native side may send more.

export type Source = "mic" | "mic_and_system";
export type RecordingChannel = "mic" | "system";

export interface InstalledApp {
  id: string;
  name: string;
}

export type RecordingOrigin = { kind: "meeting"; apps: InstalledApp[] } | { kind: "manual" };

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

export interface RecordingSummary {
  dir: string;
  durationMs: number;
  pieces: Piece[];
  error: string | null;
}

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

export interface Level {
  elapsedMs: number;
  mic: number;
  system: number | null;
}

// The recorder's status events; only `channelFailed` is acted on.
export type RecorderStatus =
  | { kind: "channelReady"; channel: RecordingChannel; device: string | null }
  | { kind: "channelFailed"; channel: RecordingChannel; error: string }
  | { kind: "ended"; error: string | null }
  | { kind: string; [field: string]: unknown };

export type PermissionKind = "microphone" | "screen" | "notifications";
