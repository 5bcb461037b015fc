// The calendar's data: events and moods as the service answers them, their cache keys, and the
// event operations other screens share (add a suggested event, dismiss it, move it, take it off).
import { useCacheInvalidate, useCachedData, useClient, type ServiceClient } from "@zuvo/api-client";
import { showToast } from "@zuvo/ui";
import { useState } from "react";
import { useTranslator } from "../i18n/react";
import { attempt, type Translator } from "../i18n/translator";
import { movedEnd } from "./layout";
import { addCalendarTexts } from "../i18n/catalogs/calendar-en";

addCalendarTexts();

export type EventCategory = "meeting" | "call" | "class" | "deadline" | "reminder" | "other";
export const CATEGORIES: readonly EventCategory[] = ["meeting", "call", "class", "deadline", "reminder", "other"];

export interface CalendarEventRow {
  id: string;
  title: string;
  day: string;
  start: string | null;
  end: string | null;
  category: EventCategory;
  notes: string | null;
  recurrence: { freq: string } | null;
  seriesId: string | null;
  alerts: number[];
  travelMinutes: number;
  organizationId: string | null;
  placeId: string | null;
  /** Where it came from: made here, found in a recording, imported, or an outside calendar's. */
  source: "user" | "recording" | "import" | "connected";
  recordingId: string | null;
  suggested: boolean;
  connected?: { provider: "google" | "microsoft"; calendar: string; readOnly: boolean; url: string | null } | null;
}

export interface DayMoodRow {
  day: string;
  mood: { label: string; tone: number; why: string };
}

export const listKey = (from: string, to: string) => `calendar.list:${from}:${to}`;
export const moodsKey = (from: string, to: string) => `calendar.moods:${from}:${to}`;

export function useEvents(range: { from: string; to: string }) {
  return useCachedData<CalendarEventRow[]>(listKey(range.from, range.to), (c) => c.calendar.list({ ...range, organizationId: "all" }) as Promise<CalendarEventRow[]>);
}

export function useMoods(range: { from: string; to: string }) {
  return useCachedData<DayMoodRow[]>(moodsKey(range.from, range.to), (c) => c.calendar.moods(range) as Promise<DayMoodRow[]>);
}

const TOAST_ID = "calendar-event";

/** "<title> · <when>" of an event, in the reader's language. */
export function whenText(t: Translator, e: Pick<CalendarEventRow, "day" | "start">): string {
  const date = new Date(`${e.day}T${e.start ?? "12:00"}:00`);
  const day = new Intl.DateTimeFormat(t.lang, { weekday: "short", day: "numeric", month: "short" }).format(date);
  return e.start ? `${day}, ${new Intl.DateTimeFormat(t.lang, { hour: "numeric", minute: "2-digit" }).format(date)}` : day;
}

/** The event operations, with the ids of events whose decision is running. */
export function useEventOperations() {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const mark = (id: string, on: boolean) =>
    setBusy((now) => {
      const next = new Set(now);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const settle = (event: { recordingId: string | null }) => {
    invalidate("calendar.");
    if (event.recordingId) invalidate(`recordings.get:${event.recordingId}`);
  };
  const run = async (event: CalendarEventRow, call: (c: ServiceClient) => Promise<unknown>, failed: string): Promise<boolean> => {
    mark(event.id, true);
    const failure = await attempt(() => call(client));
    mark(event.id, false);
    settle(event);
    if (failure !== null) showToast({ id: TOAST_ID, tone: "error", title: t(failed), body: failure });
    return failure === null;
  };
  const undo = (event: CalendarEventRow) =>
    run(event, (c) => c.calendar.delete({ id: event.id, scope: event.recurrence ? "series" : "one" }), "calendar.undoFailed");
  const add = async (event: CalendarEventRow, confirm = true) => {
    if (!(await run(event, (c) => c.calendar.decide({ id: event.id, accept: true }), "calendar.addFailed")) || !confirm) return;
    showToast({
      id: TOAST_ID,
      tone: "success",
      title: t("calendar.added"),
      body: `${event.title} · ${whenText(t, event)}`,
      action: { label: t("calendar.undo"), onClick: () => void undo(event) },
    });
  };
  const dismiss = (event: CalendarEventRow) => run(event, (c) => c.calendar.decide({ id: event.id, accept: false }), "calendar.dismissFailed");
  const move = (event: CalendarEventRow, to: { day: string; time: string }) =>
    run(event, (c) => c.calendar.update({ id: event.id, patch: { day: to.day, start: to.time, end: movedEnd(event, to.time) }, scope: "one" }), "calendar.saveFailed");
  return { busy, add, dismiss, move, undo };
}
