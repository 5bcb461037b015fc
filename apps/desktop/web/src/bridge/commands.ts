// Wrappers of the program's own bridge commands. Each sends exactly the argument object the
// native side reads and answers what the web half reads of the answer. Rejections pass through
// unchanged (for own commands: the native side's error text); the caller decides what a failure
// means (see failures.ts).

import type { RawArgs, Transport } from "./transport";
import type {
  Into,
  PermissionKind,
  PromptUpdate,
  RecordingChannel,
  RecordingStatus,
  SealedKey,
  Settings,
  Source,
  UpdateInfo,
  UploadKeptRow,
  UploadWaitingRow,
} from "./types";

// The header that carries save_download's file name, percent-encoded as a URI component.
export const FILE_NAME_HEADER = "x-file-name";

export interface Commands {
  // The recorder (main window, island).
  startRecording(source: Source, device?: null, into?: Into | null): Promise<RecordingStatus>;
  stopRecording(): Promise<void>;
  pauseRecording(paused: boolean): Promise<void>;
  recordingStatus(): Promise<RecordingStatus | null>;
  deviceId(): Promise<string>;
  sealRecordingKey(dir: string, keyVersion: number, publicKey: string): Promise<SealedKey>;
  // Recording folders and their upload state (main window).
  uploadWaiting(): Promise<UploadWaitingRow[]>;
  uploadMark(dir: string, state: Record<string, unknown>): Promise<void>;
  uploadPiece(dir: string, seq: number): Promise<Uint8Array>;
  uploadKept(): Promise<UploadKeptRow[]>;
  uploadForget(dir: string): Promise<void>;
  saveDownload(bytes: RawArgs, fileName: string): Promise<string>;
  // Meeting settings.
  meetingSettings(): Promise<Settings>;
  setMeetingSettings(settings: Settings): Promise<Settings>;
  // Shell.
  updateStatus(): Promise<UpdateInfo | null>;
  updateInstall(): Promise<void>;
  locationNow(): Promise<unknown>;
  permissionStatus(kind: PermissionKind): Promise<string>;
  permissionRequest(kind: PermissionKind): Promise<"granted" | "denied">;
  permissionSettings(kind: PermissionKind): Promise<void>;
  // The island.
  islandFit(width: number, height: number): Promise<void>;
  islandOpen(): Promise<void>;
  islandFaded(): Promise<void>;
  // The prompt.
  promptState(): Promise<PromptUpdate>;
  promptFit(height: number): Promise<void>;
  promptFaded(): Promise<void>;
  promptDismiss(): Promise<void>;
  promptOpenApp(): Promise<void>;
  promptOpenPrivacy(channel: RecordingChannel): Promise<void>;
  promptRecord(): Promise<void>;
  promptStop(): Promise<void>;
  promptIgnoreApp(id: string): Promise<void>;
  // Part of the command set; no page calls them.
  listInputDevices(): Promise<unknown>;
  recordingsDir(): Promise<unknown>;
}

function bytesOf(answer: unknown): Uint8Array {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  throw new Error("Expected the piece's bytes");
}

export function createCommands(transport: Transport): Commands {
  // A command without an argument object.
  const bare = (command: string) => transport.invoke(command);
  const ignored = async (answer: Promise<unknown>): Promise<void> => {
    await answer;
  };

  return {
    startRecording: (source, device = null, into = null) =>
      transport.invoke("start_recording", { source, device, into }) as Promise<RecordingStatus>,
    stopRecording: () => ignored(bare("stop_recording")),
    pauseRecording: (paused) => ignored(transport.invoke("pause_recording", { paused })),
    recordingStatus: () => bare("recording_status") as Promise<RecordingStatus | null>,
    deviceId: () => bare("device_id") as Promise<string>,
    sealRecordingKey: (dir, keyVersion, publicKey) =>
      transport.invoke("seal_recording_key", { dir, keyVersion, publicKey }) as Promise<SealedKey>,

    uploadWaiting: () => bare("upload_waiting") as Promise<UploadWaitingRow[]>,
    uploadMark: (dir, state) => ignored(transport.invoke("upload_mark", { dir, state })),
    uploadPiece: async (dir, seq) => bytesOf(await transport.invoke("upload_piece", { dir, seq })),
    uploadKept: () => bare("upload_kept") as Promise<UploadKeptRow[]>,
    uploadForget: (dir) => ignored(transport.invoke("upload_forget", { dir })),
    saveDownload: (bytes, fileName) =>
      transport.invoke("save_download", bytes, {
        headers: { [FILE_NAME_HEADER]: encodeURIComponent(fileName) },
      }) as Promise<string>,

    meetingSettings: () => bare("meeting_settings") as Promise<Settings>,
    setMeetingSettings: (settings) => transport.invoke("set_meeting_settings", { settings }) as Promise<Settings>,

    updateStatus: () => bare("update_status") as Promise<UpdateInfo | null>,
    updateInstall: () => ignored(bare("update_install")),
    locationNow: () => bare("location_now"),
    permissionStatus: (kind) => transport.invoke("permission_status", { kind }) as Promise<string>,
    permissionRequest: async (kind) =>
      (await transport.invoke("permission_request", { kind })) === "granted" ? "granted" : "denied",
    permissionSettings: (kind) => ignored(transport.invoke("permission_settings", { kind })),

    islandFit: (width, height) =>
      ignored(transport.invoke("island_fit", { width: Math.ceil(width), height: Math.ceil(height) })),
    islandOpen: () => ignored(bare("island_open")),
    islandFaded: () => ignored(bare("island_faded")),

    promptState: () => bare("prompt_state") as Promise<PromptUpdate>,
    promptFit: (height) => ignored(transport.invoke("prompt_fit", { height: Math.ceil(height) })),
    promptFaded: () => ignored(bare("prompt_faded")),
    promptDismiss: () => ignored(bare("prompt_dismiss")),
    promptOpenApp: () => ignored(bare("prompt_open_app")),
    promptOpenPrivacy: (channel) => ignored(transport.invoke("prompt_open_privacy", { channel })),
    promptRecord: () => ignored(bare("prompt_record")),
    promptStop: () => ignored(bare("prompt_stop")),
    promptIgnoreApp: (id) => ignored(transport.invoke("prompt_ignore_app", { id })),

    listInputDevices: () => bare("list_input_devices"),
    recordingsDir: () => bare("recordings_dir"),
  };
}

// The names of all own commands, in the order of the Commands interface.
export const COMMAND_NAMES = [
  "start_recording",
  "stop_recording",
  "pause_recording",
  "recording_status",
  "device_id",
  "seal_recording_key",
  "upload_waiting",
  "upload_mark",
  "upload_piece",
  "upload_kept",
  "upload_forget",
  "save_download",
  "meeting_settings",
  "set_meeting_settings",
  "update_status",
  "update_install",
  "location_now",
  "permission_status",
  "permission_request",
  "permission_settings",
  "island_fit",
  "island_open",
  "island_faded",
  "prompt_state",
  "prompt_fit",
  "prompt_faded",
  "prompt_dismiss",
  "prompt_open_app",
  "prompt_open_privacy",
  "prompt_record",
  "prompt_stop",
  "prompt_ignore_app",
  "list_input_devices",
  "recordings_dir",
] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];
