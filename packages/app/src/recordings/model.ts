// What the recordings list and the recording page make of the service's rows: headings by day,
// length and status texts, the checks before a merge, the merge's id, deletions a few at a time
// and the cleaned title of a rename.
import { uuidv7 } from "@zuvo/contract/ids";
import { paragraphDirection, type Direction } from "@zuvo/ui";

export type RecordingStatus = "recording" | "transcribing" | "speakers" | "writing" | "ready" | "failed";

/** The fields of a `recordings.list` item the list reads. */
export interface RecordingRowLite {
  id: string;
  title: string;
  status: RecordingStatus;
  recordedAt: Date | null;
  durationMs: number;
  organizationId: string | null;
  placeName: string | null;
  place: { id: string; name: string; color: string } | null;
  fresh: boolean;
  folderIds?: string[];
  recordingOn?: { deviceId: string; device: string | null; heardAt: Date } | null;
}

export interface RecordingListItem {
  id: string;
  /** The title as the service has it ("" when untitled: the screen shows "Untitled recording"). */
  title: string;
  lang: Direction;
  place: string | null;
  placeColor: string | null;
  unread: boolean;
  recordedAt: Date | null;
  durationMs: number;
  status: RecordingStatus;
  /** Being recorded on some device now. */
  live: boolean;
  recordingOn: { deviceId: string; device: string | null } | null;
  mergeable: boolean;
  folderIds: string[];
}

export function listItem(row: RecordingRowLite): RecordingListItem {
  const recordingOn = row.status === "recording" && row.recordingOn ? { deviceId: row.recordingOn.deviceId, device: row.recordingOn.device } : null;
  const place = row.place?.name ?? row.placeName ?? null;
  return {
    id: row.id,
    title: row.title.trim(),
    lang: paragraphDirection(row.title),
    place: place || null,
    placeColor: row.place?.color ?? null,
    unread: row.fresh,
    recordedAt: validDate(row.recordedAt),
    durationMs: row.durationMs,
    status: row.status,
    live: recordingOn !== null,
    recordingOn,
    mergeable: row.status === "ready" || row.status === "failed",
    folderIds: row.folderIds ?? [],
  };
}

function validDate(d: Date | null | undefined): Date | null {
  return d instanceof Date && Number.isFinite(d.getTime()) ? d : null;
}

/** The status text's key and argument, or null for a ready recording. */
export function statusText(item: Pick<RecordingListItem, "status" | "recordingOn">): { key: string; args: unknown[] } | null {
  switch (item.status) {
    case "recording":
      if (!item.recordingOn) return { key: "recordings.statusRecording", args: [] };
      return item.recordingOn.device
        ? { key: "recordings.statusRecordingOn", args: [item.recordingOn.device] }
        : { key: "recordings.statusRecordingElsewhere", args: [] };
    case "transcribing":
      return { key: "recordings.statusTranscribing", args: [] };
    case "speakers":
      return { key: "recordings.statusSpeakers", args: [] };
    case "writing":
      return { key: "recordings.statusWriting", args: [] };
    case "failed":
      return { key: "recordings.statusFailed", args: [] };
    default:
      return null;
  }
}

/** The length text's key and arguments: under a minute, whole minutes, or hours and minutes. */
export function lengthText(ms: number): { key: string; args: number[] } {
  const safe = Number.isFinite(ms) && ms > 0 ? ms : 0;
  if (safe < 60_000) return { key: "recordings.underMinute", args: [] };
  const minutes = Math.round(safe / 60_000);
  if (safe < 3_600_000) return { key: "recordings.minutes", args: [minutes] };
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? { key: "recordings.hours", args: [h] } : { key: "recordings.hoursMinutes", args: [h, m] };
}

/** Calendar days from `then` to `now` in local time (0 on the same day, negative for a later day). */
export function calendarDaysBetween(then: Date, now: Date): number {
  const day = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round((day(now) - day(then)) / 86_400_000);
}

export type DayHeading =
  | { kind: "today" | "yesterday" | "week" | "earlier" }
  | { kind: "month"; year: number; month: number };

/** The heading a recording falls under: today, yesterday, fewer than 7 calendar days ago, its month, or undated. */
export function dayHeading(recordedAt: Date | null, now: Date): DayHeading {
  if (!recordedAt) return { kind: "earlier" };
  const days = calendarDaysBetween(recordedAt, now);
  if (days <= 0) return { kind: "today" };
  if (days === 1) return { kind: "yesterday" };
  if (days < 7) return { kind: "week" };
  return { kind: "month", year: recordedAt.getFullYear(), month: recordedAt.getMonth() };
}

const headingKey = (h: DayHeading) => (h.kind === "month" ? `month:${h.year}-${h.month}` : h.kind);

export interface DayGroup<T> {
  key: string;
  heading: DayHeading;
  items: T[];
}

/** Consecutive items under the same heading, in the given order (a heading may come back later). */
export function groupByDay<T extends { recordedAt: Date | null }>(items: readonly T[], now: Date): DayGroup<T>[] {
  const groups: DayGroup<T>[] = [];
  for (const item of items) {
    const heading = dayHeading(item.recordedAt, now);
    const key = headingKey(heading);
    const last = groups[groups.length - 1];
    if (last && last.heading && headingKey(last.heading) === key) last.items.push(item);
    else groups.push({ key: `${key}#${groups.length}`, heading, items: [item] });
  }
  return groups;
}

export const MERGE_MAX = 10;

export type MergeCheck = { ok: true } | { ok: false; key: string; args: unknown[] };

/** Whether the picked recordings can be merged, else the text that says why not. */
export function mergeCheck(picked: readonly Pick<RecordingListItem, "mergeable">[]): MergeCheck {
  if (picked.length < 2) return { ok: false, key: "recordings.pickTwo", args: [] };
  if (picked.length > MERGE_MAX) return { ok: false, key: "recordings.mergeTooMany", args: [MERGE_MAX] };
  if (picked.some((p) => !p.mergeable)) return { ok: false, key: "recordings.notMergeable", args: [] };
  return { ok: true };
}

/** The ids in recording order (undated last, ties kept in the given order). */
export function byRecordingTime<T extends { id: string; recordedAt: Date | null }>(items: readonly T[]): T[] {
  const time = (t: T) => t.recordedAt?.getTime() ?? Number.POSITIVE_INFINITY;
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => time(a.item) - time(b.item) || a.index - b.index)
    .map((x) => x.item);
}

/**
 * The id of the merged recording: a new one per choice of recordings, the same one when that
 * choice is confirmed again (a retry after a lost answer must not make a second merge).
 */
export class MergeIds {
  private choice = "";
  private id = "";
  constructor(private readonly make: () => string = () => uuidv7()) {}

  idFor(sortedIds: readonly string[]): string {
    const choice = sortedIds.join(",");
    if (choice !== this.choice || this.id === "") {
      this.choice = choice;
      this.id = this.make();
    }
    return this.id;
  }

  /** Forgets the choice (after a merge went through). */
  reset(): void {
    this.choice = "";
    this.id = "";
  }
}

/** Whether a merge refusal says a recording isn't finished (its notes, or its recording). */
export function refusedAsUnfinished(refusal: { error: string; message?: string }): boolean {
  return refusal.error === "invalid" && /notes|recording/i.test(refusal.message ?? "");
}

export const DELETE_CONCURRENCY = 4;

/** Runs `task` over every item with at most `limit` running at once; the results keep the items' order. */
export async function runLimited<T, R>(items: readonly T[], limit: number, task: (item: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const index = next++;
      results[index] = await task(items[index]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(Math.max(1, limit), items.length) }, worker));
  return results;
}

export type DeleteResult = { id: string; ok: true } | { id: string; ok: false; reason: string };

/** The toast after deleting: its title's key and arguments, and the first failure's reason. */
export function deleteOutcome(results: readonly DeleteResult[]): { tone: "success" | "error"; key: string; args: unknown[]; reason: string | null } {
  const total = results.length;
  const failed = results.filter((r): r is Extract<DeleteResult, { ok: false }> => !r.ok);
  const done = total - failed.length;
  if (failed.length === 0) {
    return total === 1 ? { tone: "success", key: "recordings.deletedOne", args: [], reason: null } : { tone: "success", key: "recordings.deletedMany", args: [total], reason: null };
  }
  const reason = failed[0]!.reason;
  if (done > 0) return { tone: "error", key: "recordings.deletedSome", args: [done, total], reason };
  return { tone: "error", key: total === 1 ? "recordings.deleteFailedOne" : "recordings.deleteFailedMany", args: [], reason };
}

export const TITLE_MAX = 200;

/** A title as it is saved: runs of white space made single, trimmed, at most 200 characters. */
export function cleanTitle(text: string): string {
  let title = text.replace(/\s+/gu, " ").trim();
  if (title.length > TITLE_MAX) {
    title = title.slice(0, TITLE_MAX);
    // never half a surrogate pair
    if (/[\uD800-\uDBFF]$/.test(title)) title = title.slice(0, -1);
    title = title.trimEnd();
  }
  return title;
}
