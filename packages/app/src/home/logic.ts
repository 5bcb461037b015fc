// The home screen's rules that do not need a page: the greeting, the suggestions from the
// calendar and the to-dos, the timers of recordings made on other devices, the ask scope and the
// dictated text.
import { formatDate } from "../i18n/format";
import type { Translator } from "../i18n/translator";

/** The greeting's key for a local hour: morning 5–11, afternoon 12–16, evening otherwise. */
export function greetingPart(hour: number): "morning" | "afternoon" | "evening" {
  if (hour >= 5 && hour <= 11) return "morning";
  if (hour >= 12 && hour <= 16) return "afternoon";
  return "evening";
}

/** The first whitespace-separated word of a name, or null. */
export function firstName(name: string | null | undefined): string | null {
  const word = (name ?? "").trim().split(/\s+/)[0];
  return word ? word : null;
}

/** A local day as YYYY-MM-DD. */
export function localDay(date: Date): string {
  const pad = (n: number, w = 2) => String(n).padStart(w, "0");
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The local day `days` after `date`'s. */
export function dayAfter(date: Date, days: number): string {
  return localDay(new Date(date.getFullYear(), date.getMonth(), date.getDate() + days));
}

/** Whole days from local day `from` to local day `to` (both YYYY-MM-DD). */
function daysBetween(from: string, to: string): number {
  const at = (d: string) => {
    const [y, m, day] = d.split("-").map(Number) as [number, number, number];
    return Date.UTC(y, m - 1, day);
  };
  return Math.round((at(to) - at(from)) / 86_400_000);
}

/** Noon of a local day, for naming it (a weekday, a date). */
function noonOf(day: string): Date {
  const [y, m, d] = day.split("-").map(Number) as [number, number, number];
  return new Date(y, m - 1, d, 12);
}

export type SuggestionKind = "record" | "open" | "ask";
export type SuggestionIcon = "calendar" | "todo" | "sparkle";

export interface HomeSuggestion {
  kind: SuggestionKind;
  icon: SuggestionIcon;
  text: string;
  recordingId?: string;
  /** What a prepare suggestion puts into the ask box (the text without typographic spaces). */
  prompt?: string;
}

/** What the suggestions read of a calendar event. */
export interface SuggestionEvent {
  id: string;
  title: string;
  day: string;
  start: string | null;
  suggested: boolean;
}

/** What the suggestions read of a to-do. */
export interface SuggestionTodo {
  id: string;
  title: string;
  due: string | null;
  done: boolean;
  order: number;
  recordingId: string | null;
}

const minutesOf = (time: string | null) => {
  if (!time) return 0;
  const [h, m] = time.split(":").map(Number) as [number, number];
  return h * 60 + m;
};

/** Open to-dos tied to a recording, by due day (none sorts as "9999", after every date), then by order. */
export function sortTodos<T extends SuggestionTodo>(todos: readonly T[]): T[] {
  return todos
    .filter((t) => !t.done && t.recordingId !== null)
    .sort((a, b) => {
      const da = a.due ?? "9999";
      const db = b.due ?? "9999";
      if (da !== db) return da < db ? -1 : 1;
      return a.order - b.order;
    });
}

/**
 * Up to three suggestions: a meeting to record (from 15 minutes after its start to 60 minutes
 * before), a to-do to open, and another coming meeting to prepare for.
 */
export function suggestionsFor(
  events: readonly SuggestionEvent[],
  todos: readonly SuggestionTodo[],
  now: Date,
  t: Translator,
): HomeSuggestion[] {
  const today = localDay(now);
  const nowMinutes = now.getHours() * 60 + now.getMinutes() + now.getSeconds() / 60 + now.getMilliseconds() / 60_000;
  const sorted = events
    .filter((e) => !e.suggested)
    .map((e, i) => ({ e, i }))
    .sort((a, b) => (a.e.day !== b.e.day ? (a.e.day < b.e.day ? -1 : 1) : minutesOf(a.e.start) - minutesOf(b.e.start) || a.i - b.i))
    .map(({ e }) => ({
      e,
      away: e.day === today && e.start !== null ? minutesOf(e.start) - nowMinutes : Number.POSITIVE_INFINITY,
    }));
  const out: HomeSuggestion[] = [];
  const now_ = sorted.find((s) => s.away >= -15 && s.away <= 60);
  if (now_) {
    const minutes = Math.ceil(now_.away);
    const text = now_.away <= 0 ? t("home.onNow", now_.e.title) : t("home.startsIn", now_.e.title, minutes);
    out.push({ kind: "record", icon: "calendar", text });
  }
  const todo = sortTodos(todos)[0];
  if (todo) out.push({ kind: "open", icon: "todo", text: todoText(todo, today, t), recordingId: todo.recordingId! });
  const later = sorted.find((s) => s !== now_ && (s.e.day !== today || s.away > 60));
  if (later) out.push({ kind: "ask", icon: "sparkle", text: briefText(later.e, today, t), prompt: briefText(later.e, today, t, true) });
  return out;
}

function todoText(todo: SuggestionTodo, today: string, t: Translator): string {
  if (todo.due === null) return todo.title;
  const days = daysBetween(today, todo.due);
  if (days < 0) return t("home.todoOverdue", todo.title);
  if (days === 0) return t("home.todoToday", todo.title);
  if (days === 1) return t("home.todoTomorrow", todo.title);
  if (days < 7) return t("home.todoWeekday", todo.title, formatDate(t.lang, noonOf(todo.due), { weekday: "long" }));
  return t("home.todoDate", todo.title, formatDate(t.lang, noonOf(todo.due), { day: "numeric", month: "short" }));
}

function briefText(event: SuggestionEvent, today: string, t: Translator, raw = false): string {
  const say = raw ? (key: string, ...args: unknown[]) => t.raw(key, ...args) : t;
  const days = daysBetween(today, event.day);
  if (days === 0) return say("home.briefToday", event.title);
  if (days === 1) return say("home.briefTomorrow", event.title);
  if (days > 1 && days < 7) return say("home.briefWeekday", event.title, formatDate(t.lang, noonOf(event.day), { weekday: "long" }));
  return say("home.briefDate", event.title, formatDate(t.lang, noonOf(event.day), { day: "numeric", month: "long" }));
}

// ---- recordings being made on other devices ----------------------------------------------------

export interface LiveItemIn {
  id: string;
  title: string;
  durationMs: number;
  recordingOn?: { deviceId: string; device: string | null; heardAt: Date } | null;
}

export interface LiveElsewhereItem {
  id: string;
  title: string;
  device: string | null;
  durationMs: number;
  /** The service's stamp of the last words heard, in ms since the epoch (the service's clock). */
  heardAt: number;
  paused: boolean;
}

/**
 * The recordings made elsewhere, with the paused verdict carried over from the previous poll:
 * the same `heardAt` keeps the verdict; a later `heardAt` with no more duration means paused; the
 * rest (a first sighting too) runs.
 */
export function elsewhereItems(
  answer: readonly LiveItemIn[],
  previous: readonly LiveElsewhereItem[],
  own: { recordingId: string | null; deviceId: string | null },
): LiveElsewhereItem[] {
  const before = new Map(previous.map((p) => [p.id, p]));
  const device = own.deviceId?.toLowerCase() ?? null;
  const out: LiveElsewhereItem[] = [];
  for (const item of answer) {
    const on = item.recordingOn;
    if (!on || item.id === own.recordingId) continue;
    if (device !== null && on.deviceId.toLowerCase() === device) continue;
    const heardAt = new Date(on.heardAt).getTime();
    const last = before.get(item.id);
    let paused = false;
    if (last) {
      if (heardAt === last.heardAt) paused = last.paused;
      else paused = heardAt > last.heardAt && item.durationMs <= last.durationMs;
    }
    out.push({ id: item.id, title: item.title, device: on.device, durationMs: item.durationMs, heardAt, paused });
  }
  return out;
}

/**
 * The seconds shown for a recording made elsewhere. `heardAt` comes from another clock: with
 * ours behind it, the time since would be negative, so that term counts as at least 0.
 */
export function elsewhereSeconds(item: Pick<LiveElsewhereItem, "durationMs" | "heardAt" | "paused">, now: number): number {
  const since = item.paused ? 0 : Math.max(0, now - item.heardAt);
  return Math.floor((item.durationMs + since) / 1000);
}

// ---- the ask box -------------------------------------------------------------------------------

/** The scope sent to the assistant: `all` stays, `personal` is null, `any` place is null. */
export function askScope(about: string, place: string): { organizationId: string | null; placeId: string | null } {
  return { organizationId: about === "personal" ? null : about, placeId: place === "any" ? null : place };
}

/** How long a dictation may run: the key's allowance, never more than five minutes. */
export const DICTATION_MAX_MS = 300_000;
export function dictationLimitMs(maxSeconds: number): number {
  return Math.min(maxSeconds * 1000, DICTATION_MAX_MS);
}

/**
 * The field while dictating: what was there before (with one space when it did not end in white
 * space), then the kept words and the tentative tail, with leading white space removed.
 */
export function dictatedField(before: string, kept: string, tail: string): string {
  const base = before === "" || /\s$/.test(before) ? before : `${before} `;
  return `${base}${kept}${tail}`.replace(/^\s+/, "");
}

export interface Recipe {
  name: string;
  prompt: string;
  over: "recording" | "recordings";
  builtIn?: boolean;
}

/** The built-in recipes (catalogue keys of their name and prompt). */
export const BUILT_IN_RECIPES: ReadonlyArray<{ key: string; over: Recipe["over"] }> = [
  { key: "followUp", over: "recording" },
  { key: "decisions", over: "recording" },
  { key: "todosByPerson", over: "recording" },
  { key: "openQuestions", over: "recording" },
  { key: "keyQuotes", over: "recording" },
  { key: "briefMe", over: "recordings" },
  { key: "myWeek", over: "recordings" },
  { key: "openTodos", over: "recordings" },
  { key: "themes", over: "recordings" },
];

/** The recipes for one `over` value: the user's saved ones first, then the built-in ones. */
export function recipesFor(over: Recipe["over"], saved: readonly Recipe[], t: Translator): Recipe[] {
  return [
    ...saved.filter((r) => r.over === over),
    ...BUILT_IN_RECIPES.filter((r) => r.over === over).map((r) => ({
      name: t.raw(`recipes.${r.key}Name`),
      prompt: t.raw(`recipes.${r.key}Prompt`),
      over,
      builtIn: true,
    })),
  ];
}

/** The home screen's blocks that arrive after the welcome screen's hand-over. */
export type ArrivingBlock = "greeting" | "firstRun" | "askBox";

export interface ArrivalMotion {
  /** From the moment of drawing, ms (may be 0). */
  delay: number;
  duration: number;
  /** The transform the block comes in from. */
  from: string;
  blur: boolean;
  easing: string;
}

const ARRIVALS: Record<ArrivingBlock, { at: number; from: string }> = {
  greeting: { at: 800, from: "translateY(-16px) scale(0.96)" },
  firstRun: { at: 1_050, from: "translateY(18px)" },
  askBox: { at: 1_200, from: "translateY(18px)" },
};
export const ARRIVAL_EASING = "cubic-bezier(0.22, 1, 0.36, 1)";
/** Between the greeting's words as they arrive. */
export const ARRIVAL_WORD_STAGGER_MS = 60;

/**
 * How a block arrives: null when it simply shows (no hand-over, or `now`); with reduced motion a
 * 300 ms fade; else from its offset and a 10 px blur over 900 ms, at its time after `arrival.at`
 * (what has already passed of that wait is taken off).
 */
export function arrivalMotion(block: ArrivingBlock, arrival: { at: number; now: boolean } | null | undefined, nowMs: number, reduced: boolean): ArrivalMotion | null {
  if (!arrival || arrival.now) return null;
  if (reduced) return { delay: 0, duration: 300, from: "none", blur: false, easing: "ease-out" };
  const own = ARRIVALS[block];
  return { delay: Math.max(0, arrival.at + own.at - nowMs), duration: 900, from: own.from, blur: true, easing: ARRIVAL_EASING };
}
