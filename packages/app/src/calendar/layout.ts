// The calendar's arithmetic: days and weeks as YYYY-MM-DD texts, where a timed event sits in the
// day's grid and which lane it takes beside the events it overlaps.

/** Height of an hour in the week grid, in px. */
export const HOUR_PX = 48;
/** Where the grid is scrolled when the week first shows: 7:30, in minutes. */
export const OPENING_MINUTE = 7 * 60 + 30;
/** The shown range's events are read again this often. */
export const REFRESH_MS = 15_000;
/** An event without an end lasts this long. */
export const DEFAULT_LENGTH_MIN = 60;
/** The shortest an event is drawn, in minutes. */
export const MIN_DRAWN_MIN = 20;
const DAY_MIN = 24 * 60;
/** A moved event ends at 23:59 at the latest. */
export const LAST_MINUTE = DAY_MIN - 1;
/** Suggestions found in recordings are shown from this many days ago up to `SUGGESTIONS_AHEAD` days ahead. */
export const SUGGESTIONS_BEHIND = 7;
export const SUGGESTIONS_AHEAD = 60;

const DAY_RE = /^(\d{4})-(\d{2})-(\d{2})$/;
const TIME_RE = /^(\d{2}):(\d{2})$/;

/** Minutes since midnight of "HH:MM", or null for anything else. */
export function minutesOf(time: string | null | undefined): number | null {
  const m = time ? TIME_RE.exec(time) : null;
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h < 24 && min < 60 ? h * 60 + min : null;
}

/** "HH:MM" of minutes since midnight (0..1439). */
export function timeOf(minutes: number): string {
  const m = Math.max(0, Math.min(LAST_MINUTE, Math.round(minutes)));
  return `${String(Math.floor(m / 60)).padStart(2, "0")}:${String(m % 60).padStart(2, "0")}`;
}

/** The day number (days since 1970-01-01) of a YYYY-MM-DD text; NaN for anything else. */
export function dayNumber(day: string): number {
  const m = DAY_RE.exec(day);
  if (!m) return Number.NaN;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 86_400_000;
}

/** The YYYY-MM-DD text of a day number. */
export function dayText(n: number): string {
  return new Date(n * 86_400_000).toISOString().slice(0, 10);
}

export const addDays = (day: string, n: number): string => dayText(dayNumber(day) + n);
/** Whole days from `from` to `to` (negative when `to` is earlier). */
export const daysBetween = (from: string, to: string): number => dayNumber(to) - dayNumber(from);

/** The local calendar day of a moment. */
export function localDay(at: Date): string {
  return `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, "0")}-${String(at.getDate()).padStart(2, "0")}`;
}

/** The Monday of the week holding `day`. */
export function weekStart(day: string): string {
  const n = dayNumber(day);
  const weekday = (new Date(n * 86_400_000).getUTCDay() + 6) % 7; // Monday 0 .. Sunday 6
  return dayText(n - weekday);
}

/** The seven days of the week holding `day`, Monday first. */
export function weekDays(day: string): string[] {
  const first = weekStart(day);
  return Array.from({ length: 7 }, (_, i) => addDays(first, i));
}

/** The days `calendar.list` is asked for to show the suggestions around `today`. */
export function suggestionRange(today: string): { from: string; to: string } {
  return { from: addDays(today, -SUGGESTIONS_BEHIND), to: addDays(today, SUGGESTIONS_AHEAD) };
}

/**
 * The minutes an event covers in its day: without an end it lasts an hour, an end not after the
 * start runs to midnight, and nothing runs past midnight. Null for an all-day event.
 */
export function spanOf(start: string | null, end: string | null): { from: number; to: number } | null {
  const from = minutesOf(start);
  if (from === null) return null;
  const given = minutesOf(end);
  const to = given === null ? from + DEFAULT_LENGTH_MIN : given > from ? given : DAY_MIN;
  return { from, to: Math.min(to, DAY_MIN) };
}

/** The hour a click at `y` px down the day's grid stands for. */
export function clickedHour(y: number): number {
  return Math.max(0, Math.min(23, Math.floor(y / HOUR_PX)));
}

/**
 * The end an event gets when it moves to `start`: the same length as before, at 23:59 at the
 * latest; null when its length isn't known (no start, no end, or an end not after its start).
 */
export function movedEnd(event: { start: string | null; end: string | null }, start: string): string | null {
  const from = minutesOf(event.start);
  const to = minutesOf(event.end);
  const at = minutesOf(start);
  if (from === null || to === null || at === null || to <= from) return null;
  return timeOf(Math.min(at + (to - from), LAST_MINUTE));
}

export interface Placed<E> {
  event: E;
  /** Minutes since midnight, as drawn (at least `MIN_DRAWN_MIN` long but never past midnight). */
  top: number;
  bottom: number;
  lane: number;
  /** Lanes of the cluster of overlapping events it is in: its width is 1 / lanes. */
  lanes: number;
}

/**
 * Places a day's timed events: sorted by start, then longest first, each takes the lowest lane
 * that is free at its start; events that overlap one another, directly or through others, form a
 * cluster whose lanes share the column's width equally. All-day events are left out.
 */
export function layoutDay<E extends { start: string | null; end: string | null }>(events: readonly E[]): Placed<E>[] {
  const drawn: Placed<E>[] = [];
  for (const event of events) {
    const span = spanOf(event.start, event.end);
    if (!span) continue;
    // drawn from its start, at least 20 minutes tall where the day leaves room for it
    drawn.push({ event, top: span.from, bottom: Math.min(DAY_MIN, Math.max(span.to, span.from + MIN_DRAWN_MIN)), lane: 0, lanes: 1 });
  }
  drawn.sort((a, b) => a.top - b.top || b.bottom - b.top - (a.bottom - a.top));
  let cluster: Placed<E>[] = [];
  let laneEnds: number[] = []; // the bottom of the last event in each lane of the open cluster
  let clusterEnd = -1;
  const close = () => {
    for (const p of cluster) p.lanes = laneEnds.length;
    cluster = [];
    laneEnds = [];
  };
  for (const p of drawn) {
    if (p.top >= clusterEnd) close();
    let lane = laneEnds.findIndex((end) => end <= p.top);
    if (lane === -1) lane = laneEnds.push(0) - 1;
    laneEnds[lane] = p.bottom;
    p.lane = lane;
    cluster.push(p);
    clusterEnd = Math.max(clusterEnd, p.bottom);
  }
  close();
  return drawn;
}

export type Clash<E> = { kind: "duplicate" | "overlap"; with: E };

/**
 * What a suggested event runs into among the calendar's own events of its day: the same title
 * (ignoring case and spaces) at the same start, or either without a start, is a duplicate;
 * otherwise the first event whose time it overlaps.
 */
export function clashOf<E extends { id: string; title: string; day: string; start: string | null; end: string | null; suggested: boolean }>(
  suggestion: E,
  events: readonly E[],
): Clash<E> | null {
  const same = events.filter((e) => e.id !== suggestion.id && !e.suggested && e.day === suggestion.day);
  const title = suggestion.title.trim().toLowerCase();
  const duplicate = same.find((e) => e.title.trim().toLowerCase() === title && (e.start === null || suggestion.start === null || e.start === suggestion.start));
  if (duplicate) return { kind: "duplicate", with: duplicate };
  const mine = spanOf(suggestion.start, suggestion.end);
  if (!mine) return null;
  const overlap = same.find((e) => {
    const theirs = spanOf(e.start, e.end);
    return theirs !== null && theirs.from < mine.to && mine.from < theirs.to;
  });
  return overlap ? { kind: "overlap", with: overlap } : null;
}

/** The 15-minute steps of a day, with `keep` added when it is another time. */
export function timeSteps(keep?: string | null): string[] {
  const steps = Array.from({ length: 96 }, (_, i) => timeOf(i * 15));
  if (keep && minutesOf(keep) !== null && !steps.includes(keep)) steps.push(keep);
  return steps.sort();
}

/** The end a new start gets: kept when still after it, else moved to keep the event's length. */
export function endAfterStartChange(oldStart: string, oldEnd: string, newStart: string): string {
  const from = minutesOf(oldStart);
  const to = minutesOf(oldEnd);
  const at = minutesOf(newStart);
  if (from === null || to === null || at === null || to > at) return oldEnd;
  const length = to > from ? to - from : DEFAULT_LENGTH_MIN;
  return timeOf(Math.min(at + length, LAST_MINUTE));
}

/** A day of the month view shows at most this many events, then "<n> more". */
export const MONTH_SHOWN = 3;

/** The first day of the month holding `day`, moved by `months` months. */
export function monthStart(day: string, months = 0): string {
  const y = Number(day.slice(0, 4));
  const m = Number(day.slice(5, 7)) - 1 + months;
  return dayText(Date.UTC(y, m, 1) / 86_400_000);
}

/** The whole weeks (Monday first) covering the month holding `day`. */
export function monthWeeks(day: string): string[][] {
  const first = monthStart(day);
  const last = addDays(monthStart(day, 1), -1);
  const weeks: string[][] = [];
  for (let monday = weekStart(first); monday <= last; monday = addDays(monday, 7)) weeks.push(weekDays(monday));
  return weeks;
}

/** A day's events in the order they are listed: all-day ones first, then by start, then by title. */
export function dayOrder<E extends { start: string | null; title: string }>(events: readonly E[]): E[] {
  return [...events].sort((a, b) => {
    if ((a.start === null) !== (b.start === null)) return a.start === null ? -1 : 1;
    return (a.start ?? "").localeCompare(b.start ?? "") || a.title.localeCompare(b.title);
  });
}

/** What a day of the month view shows: its first `MONTH_SHOWN` events and how many more it has. */
export function monthCell<E extends { start: string | null; title: string }>(events: readonly E[]): { shown: E[]; more: number } {
  const ordered = dayOrder(events);
  if (ordered.length <= MONTH_SHOWN) return { shown: ordered, more: 0 };
  return { shown: ordered.slice(0, MONTH_SHOWN), more: ordered.length - MONTH_SHOWN };
}

/** Each of `days` with its events in order (an empty list for a day without any). */
export function agendaOf<E extends { day: string; start: string | null; title: string }>(days: readonly string[], events: readonly E[]): { day: string; events: E[] }[] {
  return days.map((day) => ({ day, events: dayOrder(events.filter((e) => e.day === day)) }));
}
