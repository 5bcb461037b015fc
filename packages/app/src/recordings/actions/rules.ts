// The checks behind the recording page's actions: which "More" entries a recording offers, when
// recording more is refused, what "Transcribe again" sends, and which files can be added to a
// recording (their type, sealed size and length) with the texts of the service's refusals.
import { MAX_RECORDING_MS, TOO_LONG_REFUSAL, encryptedSize } from "@zuvo/contract/constants";
import type { RecordingStatus } from "../model";
import { addActionsTexts } from "../../i18n/catalogs/actions-en";

addActionsTexts();

const finished = (status: RecordingStatus) => status === "ready" || status === "failed";

/** The fields of `recordings.get` the actions read. */
export interface ActionRecording {
  id: string;
  title: string;
  status: RecordingStatus;
  durationMs: number;
  transcript: readonly unknown[];
  /** How many recordings were merged into this one (absent or 0: not a merge). */
  mergedFrom?: number;
}

export type MoreEntry = "export" | "rename" | "changeWhoSpoke" | "transcribeAgain" | "followUp" | "recordMore" | "addRecording" | "mergeWith" | "undoMerge" | "delete";

/**
 * The "More" entries in menu order. `recordsMore`: the host records more into a recording (the
 * desktop); `translated`: a translation is shown instead of the recording's own language;
 * `exportInMenu`: the window is too narrow for the header's "Export".
 */
export function moreEntries(recording: ActionRecording, host: { recordsMore: boolean; translated?: boolean; exportInMenu?: boolean }): MoreEntry[] {
  const entries: MoreEntry[] = host.exportInMenu ? ["export", "rename"] : ["rename"];
  if (finished(recording.status) && recording.transcript.length > 0 && !host.translated) entries.push("changeWhoSpoke");
  if (finished(recording.status)) entries.push("transcribeAgain");
  entries.push("followUp");
  if (host.recordsMore) entries.push("recordMore");
  entries.push("addRecording", "mergeWith");
  if ((recording.mergedFrom ?? 0) > 0) entries.push("undoMerge");
  entries.push("delete");
  return entries;
}

/** Whether a follow-up email can be drafted: once the summary exists and the service's work is done. */
export function mayDraftFollowUp(recording: { status: RecordingStatus; summaryMarkdown?: string | null }): boolean {
  return recording.status === "ready" && Boolean(recording.summaryMarkdown?.trim());
}

/** Why recording more can't start now (a catalog key), or null when it can. */
export function recordMoreRefusal(runningHere: boolean, status: RecordingStatus): string | null {
  if (runningHere) return "recordingActions.finishRunningFirst";
  if (!finished(status)) return "recordingActions.waitForNotes";
  return null;
}

export const TRANSCRIBE_REASONS = ["speakers", "words", "language", "missing", "other"] as const;
export type TranscribeReason = (typeof TRANSCRIBE_REASONS)[number];
export const NOTE_MAX = 500;

/**
 * The input of `recordings.transcribeAgain`, or null while no reason is chosen. Reasons go in
 * their listed order; the note is trimmed, cut to 500 characters and left out when empty.
 */
export function transcribeAgainInput(
  id: string,
  reasons: ReadonlySet<TranscribeReason>,
  note: string,
): { id: string; reasons: TranscribeReason[]; note?: string } | null {
  const chosen = TRANSCRIBE_REASONS.filter((r) => reasons.has(r));
  if (chosen.length === 0) return null;
  const text = note.trim().slice(0, NOTE_MAX).trimEnd();
  return text === "" ? { id, reasons: chosen } : { id, reasons: chosen, note: text };
}

// --- adding a file ---

export type ImportMime = "audio/mpeg" | "audio/mp4" | "audio/aac" | "audio/wav" | "audio/flac" | "audio/ogg" | "audio/webm" | "video/mp4" | "video/webm";

const BY_TYPE: Record<string, ImportMime> = {
  "audio/mpeg": "audio/mpeg",
  "audio/mp3": "audio/mpeg",
  "audio/mp4": "audio/mp4",
  "audio/x-m4a": "audio/mp4",
  "audio/m4a": "audio/mp4",
  "audio/aac": "audio/aac",
  "audio/wav": "audio/wav",
  "audio/x-wav": "audio/wav",
  "audio/wave": "audio/wav",
  "audio/flac": "audio/flac",
  "audio/x-flac": "audio/flac",
  "audio/ogg": "audio/ogg",
  "audio/opus": "audio/ogg",
  "audio/webm": "audio/webm",
  "video/mp4": "video/mp4",
  "video/quicktime": "video/mp4",
  "video/webm": "video/webm",
};

const BY_EXTENSION: Record<string, ImportMime> = {
  mp3: "audio/mpeg",
  m4a: "audio/mp4",
  mp4: "video/mp4",
  mov: "video/mp4",
  aac: "audio/aac",
  wav: "audio/wav",
  flac: "audio/flac",
  ogg: "audio/ogg",
  opus: "audio/ogg",
  oga: "audio/ogg",
  webm: "audio/webm",
};

/** What the file picker offers. */
export const IMPORT_ACCEPT = "audio/*,video/mp4,video/webm,video/quicktime,.m4a,.mp3,.wav,.flac,.ogg,.opus,.webm,.mp4,.mov";

/** The type a file is sent as: from its MIME type (parameters and case ignored), else its name's extension; null when not accepted. */
export function importMime(file: { type: string; name: string }): ImportMime | null {
  const type = file.type.split(";")[0]!.trim().toLowerCase();
  const byType = Object.hasOwn(BY_TYPE, type) ? BY_TYPE[type] : undefined;
  if (byType) return byType;
  const dot = file.name.lastIndexOf(".");
  const extension = dot >= 0 ? file.name.slice(dot + 1).toLowerCase() : "";
  return Object.hasOwn(BY_EXTENSION, extension) ? BY_EXTENSION[extension]! : null;
}

/** The largest sealed file the service takes. */
export const FILE_MAX_SEALED_BYTES = 600_000_000;
/** The longest file, as the longest recording: 5 hours. */
export const FILE_MAX_MS = MAX_RECORDING_MS;
export const FILE_MAX_HOURS = FILE_MAX_MS / 3_600_000;

export type FileCheck = { ok: true; mime: ImportMime } | { ok: false; key: string };

/** Whether a picked file can be added: an accepted type, not empty, sealed no larger than the limit. */
export function checkFile(file: { type: string; name: string; size: number }): FileCheck {
  const mime = importMime(file);
  if (mime === null) return { ok: false, key: "recordingActions.cantImport" };
  if (file.size <= 0 || encryptedSize(file.size) > FILE_MAX_SEALED_BYTES) return { ok: false, key: "recordingActions.tooLarge" };
  return { ok: true, mime };
}

/** A length read from a media element as a whole number of ms, or null when unknown (not finite, not positive). */
export function knownLength(seconds: number): number | null {
  return Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 1000) : null;
}

/** Whether a file of this length (null: unknown) is too long to add. */
export function tooLong(durationMs: number | null): boolean {
  return durationMs !== null && durationMs > FILE_MAX_MS;
}

/**
 * The text of a refused `recordings.addFile` as a catalog key and arguments, or null for the
 * general refusal text.
 */
export function addFileRefusal(refusal: { error: string; message?: string }): { key: string; args: unknown[] } | null {
  const message = refusal.message ?? "";
  if (refusal.error === "limit") return { key: "recordingActions.noMinutes", args: [] };
  if (refusal.error === "invalid") {
    if (message.startsWith(TOO_LONG_REFUSAL)) return { key: "recordingActions.tooLong", args: [FILE_MAX_HOURS] };
    if (message.includes("can't take more")) return { key: "recordingActions.cantTakeMore", args: [] };
    return { key: "recordingActions.waitForNotes", args: [] };
  }
  return null;
}
