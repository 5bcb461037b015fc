// What the event editor offers and sends: its travel times and alerts, the calendars a new event
// can also go to, and the fields of the event as the service takes them.

export const TITLE_MAX = 200;
export const NOTES_MAX = 4000;
/** Travel time choices, in minutes (0 is "None"). */
export const TRAVEL_CHOICES = [0, 5, 10, 15, 20, 30, 45, 60, 90, 120] as const;
/** An event has at most this many alerts. */
export const ALERTS_MAX = 5;
/** An alert goes off at most a week before. */
export const ALERT_MAX_MIN = 7 * 24 * 60;
/** The alerts offered, in minutes before (0 is "At time of event"). */
export const ALERT_CHOICES = [0, 5, 10, 15, 30, 60, 120, 1440, 2880, 10_080] as const;

export type DurationUnit = "minute" | "hour" | "day" | "week";
const UNIT_MIN: Record<DurationUnit, number> = { minute: 1, hour: 60, day: 1440, week: 10_080 };

/** A length in minutes in the largest unit that holds it whole: 90 → 90 minutes, 120 → 2 hours. */
export function durationParts(minutes: number): { value: number; unit: DurationUnit } {
  for (const unit of ["week", "day", "hour"] as const) if (minutes > 0 && minutes % UNIT_MIN[unit] === 0) return { value: minutes / UNIT_MIN[unit], unit };
  return { value: minutes, unit: "minute" };
}

export type CustomUnit = "minute" | "hour" | "day";
export const CUSTOM_UNITS: readonly CustomUnit[] = ["minute", "hour", "day"];

/** The minutes of a custom alert typed as a number of `unit`s: a whole number, at most a week before; null otherwise. */
export function customAlert(typed: string, unit: CustomUnit): number | null {
  const text = typed.trim();
  if (!/^\d+$/.test(text)) return null;
  const minutes = Number(text) * UNIT_MIN[unit];
  return minutes >= 1 && minutes <= ALERT_MAX_MIN ? minutes : null;
}

/** A calendar connection as `calendar.connections` answers it (the fields the editor reads). */
export interface ConnectionRow {
  id: string;
  provider: "google" | "microsoft";
  email: string;
  status: "ok" | "broken";
  canWrite: boolean;
  calendars: { id: string; name: string; writable: boolean; gone: boolean; writeTarget: boolean }[];
}

export interface CalendarChoice {
  id: string;
  name: string;
  /** The account, shown beside the name when calendars of several accounts are offered. */
  account: string | null;
}

/**
 * The calendars a new event can also go to: the writable ones of working connections that allow
 * writing. The account is named only when they come from more than one account.
 */
export function calendarChoices(connections: readonly ConnectionRow[]): CalendarChoice[] {
  const working = connections.filter((c) => c.status === "ok" && c.canWrite);
  const choices = working.flatMap((c) => c.calendars.filter((k) => k.writable && !k.gone).map((k) => ({ id: k.id, name: k.name, email: c.email })));
  const several = new Set(choices.map((k) => k.email)).size > 1;
  return choices.map((k) => ({ id: k.id, name: k.name, account: several ? k.email : null }));
}

/**
 * Where a new event goes at first: the calendar Zuvo's events are written to, "zuvo" when there
 * is none; `gone` when that calendar can't take it any more (gone, no longer writable, or its
 * connection broken or read-only).
 */
export function storedCalendar(connections: readonly ConnectionRow[]): { id: string; gone: boolean } {
  const choices = new Set(calendarChoices(connections).map((c) => c.id));
  for (const c of connections) {
    const target = c.calendars.find((k) => k.writeTarget);
    if (target) return { id: target.id, gone: !choices.has(target.id) };
  }
  return { id: "zuvo", gone: false };
}

export interface EditorForm<C extends string = string> {
  title: string;
  day: string;
  allDay: boolean;
  start: string;
  end: string;
  category: C;
  notes: string;
  /** "personal" or an organization id. */
  workspace: string;
  placeId: string | null;
  travelMinutes: number;
  alerts: readonly number[];
}

/**
 * The event's fields as the service takes them: no times for an all-day event, travel time only
 * with a place and a time, each alert once (earliest last), empty notes as null.
 */
export function eventFields<C extends string>(form: EditorForm<C>) {
  const timed = !form.allDay;
  return {
    title: Array.from(form.title.trim()).slice(0, TITLE_MAX).join(""),
    day: form.day,
    start: timed ? form.start : null,
    end: timed ? form.end : null,
    category: form.category,
    notes: form.notes.trim() === "" ? null : form.notes.slice(0, NOTES_MAX),
    organizationId: form.workspace === "personal" ? null : form.workspace,
    placeId: form.placeId,
    travelMinutes: timed && form.placeId !== null ? form.travelMinutes : 0,
    alerts: [...new Set(form.alerts)].sort((a, b) => a - b).slice(0, ALERTS_MAX),
  };
}
