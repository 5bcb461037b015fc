// What the recording page makes of a recording: its meta line, the steps of its progress, the
// times it shows and the labels and names of its pictures.
import type { RecordingStatus } from "./model";
import { calendarDaysBetween, lengthText } from "./model";
import { addRecordingPageTexts } from "../i18n/catalogs/recording-en";

addRecordingPageTexts();

export interface TextPart {
  key: string;
  args: unknown[];
}

/** Monday-started weeks: the days since this week's Monday. */
function daysSinceMonday(d: Date): number {
  return (d.getDay() + 6) % 7;
}

/**
 * The parts of the meta line: when it was recorded (today, yesterday, a weekday of this week, or
 * the date with the year only when it differs), its length, and the number of speakers. `time`
 * and `date` format the clock time and the day as the interface language writes them.
 */
export function metaParts(
  recordedAt: Date | null,
  now: Date,
  durationMs: number,
  speakerCount: number,
  format: { time: (d: Date) => string; weekday: (d: Date) => string; day: (d: Date, withYear: boolean) => string },
): TextPart[] {
  const parts: TextPart[] = [];
  if (recordedAt && Number.isFinite(recordedAt.getTime())) {
    const days = calendarDaysBetween(recordedAt, now);
    const time = format.time(recordedAt);
    if (days <= 0) parts.push({ key: "recordingPage.recordedToday", args: [time] });
    else if (days === 1) parts.push({ key: "recordingPage.recordedYesterday", args: [time] });
    else if (days > 1 && days <= daysSinceMonday(now)) parts.push({ key: "recordingPage.recordedOnWeekday", args: [format.weekday(recordedAt), time] });
    else parts.push({ key: "recordingPage.recordedOn", args: [format.day(recordedAt, recordedAt.getFullYear() !== now.getFullYear()), time] });
  }
  const length = lengthText(durationMs);
  parts.push({ key: length.key, args: length.args });
  if (speakerCount > 0) parts.push({ key: "recordingPage.speakerCount", args: [speakerCount] });
  return parts;
}

/** A length as m:ss, or h:mm:ss from an hour on (`long` forces hours, for a position in long audio). */
export function durationText(ms: number, long = false): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 || long ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export type StepName = "upload" | "transcribe" | "speakers" | "write";
export type StepState = "pending" | "running" | "done" | "failed";
export const STEPS: readonly StepName[] = ["upload", "transcribe", "speakers", "write"];

export interface ProgressInput {
  status: RecordingStatus;
  error: "no_audio" | "over_limit" | "transcribe_failed" | null;
  notesFailed: boolean;
}

/** The step the service is at, or the one that failed. */
export function currentStep(p: ProgressInput): StepName {
  if (p.notesFailed) return "write";
  if (p.status === "failed") return p.error === "transcribe_failed" ? "transcribe" : "upload";
  switch (p.status) {
    case "transcribing":
      return "transcribe";
    case "speakers":
      return "speakers";
    case "writing":
    case "ready":
      return "write";
    default:
      return "upload";
  }
}

/** Each step's state: those before the current one done, it running (or failed), those after pending. */
export function stepStates(p: ProgressInput): Record<StepName, StepState> {
  const failed = p.notesFailed || p.status === "failed";
  const at = STEPS.indexOf(currentStep(p));
  const out = {} as Record<StepName, StepState>;
  STEPS.forEach((step, i) => {
    if (p.status === "ready" && !p.notesFailed) out[step] = "done";
    else out[step] = i < at ? "done" : i > at ? "pending" : failed ? "failed" : "running";
  });
  return out;
}

/** Whether the recording still shows progress in the Summary tab. */
export function inProgress(p: ProgressInput): boolean {
  return p.notesFailed || p.status !== "ready";
}

/** The failure reason's key, and which retry it offers. */
export function failureReason(p: ProgressInput): { key: string; retry: "notes" | "transcribe" | null } | null {
  if (p.notesFailed) return { key: "recordingPage.failNotes", retry: "notes" };
  if (p.status !== "failed") return null;
  if (p.error === "transcribe_failed") return { key: "recordingPage.failTranscribe", retry: "transcribe" };
  if (p.error === "over_limit") return { key: "recordingPage.failOverLimit", retry: null };
  return { key: "recordingPage.failNoAudio", retry: null };
}

/** The lines that rotate under the progress title, per step. */
export const ROTATING: Record<StepName, readonly string[]> = {
  upload: ["recordingPage.lineWaitingAudio", "recordingPage.lineCheckingPieces"],
  transcribe: ["recordingPage.lineListening", "recordingPage.lineWriting"],
  speakers: ["recordingPage.lineVoices"],
  write: ["recordingPage.lineNotes", "recordingPage.lineSummary", "recordingPage.lineTodos", "recordingPage.lineTitle"],
};

export interface PictureItem {
  id: string;
  kind: "picture" | "clip";
  atMs: number;
  durationMs: number;
  mime: string;
  source: "person" | "change" | "pointed";
  summaryPoint: number | null;
  url: string;
}

/** A tile's label: "Picture at <time>" or "Clip from <time> · <duration>". */
export function pictureLabel(item: Pick<PictureItem, "kind" | "atMs" | "durationMs">): TextPart {
  return item.kind === "clip"
    ? { key: "recordingPage.clipFrom", args: [durationText(item.atMs), durationText(item.durationMs)] }
    : { key: "recordingPage.pictureAt", args: [durationText(item.atMs)] };
}

/** A tile takes two by two cells: every clip, and every fifth item. */
export function pictureIsLarge(item: Pick<PictureItem, "kind">, index: number): boolean {
  return item.kind === "clip" || index % 5 === 0;
}

const PICTURE_EXTENSIONS: Record<string, string> = { "image/webp": "webp", "image/jpeg": "jpg", "video/mp4": "mp4", "video/webm": "webm" };

/** A picture's download name: its label with colons made dashes, and the extension of its type. */
export function pictureFileName(label: string, mime: string): string {
  return `${label.replace(/:/g, "-")}.${PICTURE_EXTENSIONS[mime] ?? "bin"}`;
}

export interface UsageRow {
  organizationId: string | null;
  plan: "free" | "individual" | "organization";
  limitMs: number;
  usedMs: number;
  boughtMs: number;
}

/**
 * The free plan's minutes of the recording's workspace: the month's total (limit and bought
 * time) and what is left of it, both in whole minutes rounded down; null off the free plan or
 * when the workspace has no row.
 */
export function freeMinutes(rows: readonly UsageRow[], organizationId: string | null): { left: number; total: number } | null {
  const row = rows.find((r) => r.organizationId === organizationId);
  if (!row || row.plan !== "free") return null;
  const total = row.limitMs + row.boughtMs;
  return { left: Math.floor(Math.max(0, total - row.usedMs) / 60_000), total: Math.floor(total / 60_000) };
}

export interface ActionItemLite {
  text: string;
  who: string | null;
  todoId: string | null;
}

/** What the to-dos block offers besides its items: "Add all" with two or more unlinked, the link once all are linked. */
export function todoOffers(items: readonly ActionItemLite[]): { addAll: number[] | null; inTodos: boolean } {
  const unlinked = items.flatMap((item, i) => (item.todoId === null ? [i] : []));
  return { addAll: unlinked.length > 1 ? unlinked : null, inTodos: items.length > 0 && unlinked.length === 0 };
}

/** The to-do ids that items at `indexes` link to now, for those that had none before. */
export function newTodoIds(before: readonly ActionItemLite[], after: readonly ActionItemLite[], indexes: readonly number[]): string[] {
  return indexes.flatMap((i) => {
    const id = after[i]?.todoId ?? null;
    return before[i]?.todoId === null && id !== null ? [id] : [];
  });
}
