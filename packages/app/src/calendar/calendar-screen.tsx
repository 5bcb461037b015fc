// The calendar at /app/calendar: a week of days with their moods, all-day events on top and a
// 24-hour grid below, suggestions found in recordings above, and the event editor.
import { useCachePoll, useCachedData } from "@zuvo/api-client";
import { CaretLeft, CaretRight, Microphone, Plus } from "@zuvo/icons";
import { PillButton, Skeleton, cn } from "@zuvo/ui";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { useFrame } from "../frame/overlays";
import { useTranslator } from "../i18n/react";
import type { Translator } from "../i18n/translator";
import { usePlatform } from "../platform";
import { EventEditor, type EditorTarget } from "./editor";
import { useEventOperations, useEvents, useMoods, whenText, type CalendarEventRow, type DayMoodRow } from "./events";
import { HOUR_PX, OPENING_MINUTE, REFRESH_MS, addDays, agendaOf, clashOf, clickedHour, layoutDay, localDay, monthCell, monthStart, monthWeeks, suggestionRange, weekDays } from "./layout";
import { addCalendarTexts } from "../i18n/catalogs/calendar-en";

addCalendarTexts();

/** The days area waits this long for the suggestions before it shows anyway. */
const SUGGESTIONS_WAIT_MS = 1500;

function useToday(): string {
  const [today, setToday] = useState(() => localDay(new Date()));
  useEffect(() => {
    const timer = setInterval(() => setToday(localDay(new Date())), 60_000);
    return () => clearInterval(timer);
  }, []);
  return today;
}

function queryOf(path: string): URLSearchParams {
  const at = path.indexOf("?");
  const search = at >= 0 ? path.slice(at) : typeof location === "undefined" ? "" : location.search;
  return new URLSearchParams(search);
}

export function CalendarScreen() {
  const t = useTranslator();
  const today = useToday();
  const { usePathname } = usePlatform();
  const path = usePathname();
  const asked = useMemo(() => {
    const q = queryOf(path);
    const day = q.get("day");
    return { day: day && /^\d{4}-\d{2}-\d{2}$/.test(day) ? day : null, event: q.get("event") };
  }, [path]);
  const [anchor, setAnchor] = useState(asked.day ?? today);
  const [view, setView] = useState<CalendarView>("week");
  // the event the address asks for opens once, not again when the days are shown anew
  const [pendingEvent, setPendingEvent] = useState(asked.event);
  const [editing, setEditing] = useState<EditorTarget | null>(null);
  const days = weekDays(anchor);
  const weeks = view === "month" ? monthWeeks(anchor) : [days];
  const range = { from: weeks[0]![0]!, to: weeks.at(-1)![6]! };
  // a week is named by the month most of its days are in (its Thursday's)
  const title = new Intl.DateTimeFormat(t.lang, { month: "long", year: "numeric" }).format(new Date(`${view === "month" ? monthStart(anchor) : days[3]}T12:00:00`));
  const step = (by: number) => setAnchor(view === "month" ? monthStart(anchor, by) : addDays(anchor, 7 * by));
  const showWeek = (day: string) => {
    setAnchor(day);
    setView("week");
  };

  return (
    <div className="flex h-full min-h-0 w-full flex-col gap-4 px-6 py-6 max-md:overflow-y-auto" data-calendar-screen="">
      <header className="flex flex-wrap items-center gap-2">
        <h1 className="m-0 me-auto text-title" data-calendar-title="">
          {title}
        </h1>
        <div role="group" aria-label={t("calendar.show")} className="flex rounded-pill border border-line p-0.5" data-calendar-view="">
          {(["week", "month"] as const).map((v) => (
            <button key={v} type="button" aria-pressed={view === v} onClick={() => setView(v)} className={cn("press h-7 rounded-pill px-3 text-meta", view === v ? "bg-hover text-fg" : "text-soft")}>
              {t(v === "week" ? "calendar.week" : "calendar.month")}
            </button>
          ))}
        </div>
        <IconPill label={t(view === "month" ? "calendar.previousMonth" : "calendar.previousWeek")} onClick={() => step(-1)}>
          <CaretLeft size={16} className="rtl:-scale-x-100" />
        </IconPill>
        <PillButton onClick={() => setAnchor(today)}>{t("calendar.today")}</PillButton>
        <IconPill label={t(view === "month" ? "calendar.nextMonth" : "calendar.nextWeek")} onClick={() => step(1)}>
          <CaretRight size={16} className="rtl:-scale-x-100" />
        </IconPill>
        <PillButton onClick={() => setEditing({ kind: "new", day: today, hour: null })} data-new-event="">
          <Plus size={16} aria-hidden="true" />
          {t("calendar.newEvent")}
        </PillButton>
      </header>
      <ErrorBoundary name="calendar.connections" fallback="quiet">
        <BrokenConnections />
      </ErrorBoundary>
      <ErrorBoundary name="calendar.suggestions" fallback="section">
        <Suggestions today={today} onAnotherTime={(event) => setEditing({ kind: "new", day: event.day, hour: null })} />
      </ErrorBoundary>
      <ErrorBoundary key={`${view}:${range.from}`} name="calendar.days" fallback="section">
        <Days view={view} weeks={weeks} month={anchor.slice(0, 7)} today={today} range={range} openEvent={pendingEvent} onOpened={() => setPendingEvent(null)} onEdit={setEditing} onShowWeek={showWeek} />
      </ErrorBoundary>
      {editing ? (
        <ErrorBoundary name="calendar.editor" fallback="quiet">
          <EventEditor target={editing} onClose={() => setEditing(null)} />
        </ErrorBoundary>
      ) : null}
    </div>
  );
}

function IconPill({ label, onClick, children }: { label: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <PillButton aria-label={label} title={label} onClick={onClick} className="w-8 justify-center px-0">
      {children}
    </PillButton>
  );
}

interface ConnectionRow {
  id: string;
  provider: "google" | "microsoft";
  status: "ok" | "broken";
}

function BrokenConnections() {
  const t = useTranslator();
  const frame = useFrame();
  const { result } = useCachedData<ConnectionRow[]>("calendar.connections", (c) => c.calendar.connections({}) as Promise<ConnectionRow[]>);
  if (result.state !== "ready") return null;
  const broken = result.data.filter((c) => c.status === "broken");
  return broken.map((c) => (
    <div key={c.id} role="status" className="flex items-center gap-3 rounded-card border border-line px-4 py-2" data-broken-connection={c.provider}>
      <p className="m-0 flex-1 text-body">{t("calendar.needsReconnecting", t("calendar.providers", c.provider))}</p>
      <PillButton onClick={() => frame?.openSettings("connectors", "calendars")}>{t("calendar.reconnect")}</PillButton>
    </div>
  ));
}

// Whether the suggestions have answered (or 1.5 s went by): the days wait for it so the page
// doesn't jump when the suggestions arrive above them.
let suggestionsSettled = false;
const settledListeners = new Set<() => void>();
function settleSuggestions() {
  suggestionsSettled = true;
  for (const l of [...settledListeners]) l();
}

function useSuggestionsSettled(): boolean {
  const [settled, setSettled] = useState(suggestionsSettled);
  useEffect(() => {
    if (settled) return;
    const listener = () => setSettled(true);
    settledListeners.add(listener);
    const timer = setTimeout(listener, SUGGESTIONS_WAIT_MS);
    return () => {
      settledListeners.delete(listener);
      clearTimeout(timer);
    };
  }, [settled]);
  return settled;
}

function Suggestions({ today, onAnotherTime }: { today: string; onAnotherTime: (event: CalendarEventRow) => void }) {
  const t = useTranslator();
  const { Link } = usePlatform();
  const range = suggestionRange(today);
  const { result } = useEvents(range);
  const ops = useEventOperations();
  useEffect(() => {
    if (result.state !== "loading") settleSuggestions();
  }, [result.state]);
  if (result.state !== "ready") return null;
  const suggested = result.data.filter((e) => e.suggested).sort((a, b) => a.day.localeCompare(b.day) || (a.start ?? "").localeCompare(b.start ?? ""));
  if (suggested.length === 0) return null;
  return (
    <section aria-labelledby="calendar-found" className="rounded-card border border-line p-4" data-suggestions="">
      <h2 id="calendar-found" className="m-0 mb-2 text-label font-medium">
        {t("calendar.foundTitle")}
      </h2>
      <ul className="m-0 flex list-none flex-col gap-3 p-0">
        {suggested.map((event) => {
          const clash = clashOf(event, result.data);
          const busy = ops.busy.has(event.id);
          return (
            <li key={event.id} className="flex flex-wrap items-center gap-x-3 gap-y-1" data-suggestion={event.id}>
              <div className="min-w-0 flex-1">
                <p className="m-0 text-body font-medium" dir="auto">
                  {event.title}
                </p>
                <p className="m-0 text-meta text-soft">
                  {whenText(t, event)}
                  {event.recordingId ? (
                    <>
                      {" · "}
                      <Link href={`/app/recordings/${encodeURIComponent(event.recordingId)}`} className="underline-offset-2 hover:underline">
                        {t("calendar.fromRecording")}
                      </Link>
                    </>
                  ) : null}
                </p>
                {clash ? (
                  <p className="m-0 text-meta text-record" data-clash={clash.kind}>
                    {clash.kind === "duplicate" || clash.with.start === null ? t("calendar.alreadyOn") : t("calendar.youHave", clash.with.title, new Intl.DateTimeFormat(t.lang, { hour: "numeric", minute: "2-digit" }).format(new Date(`${clash.with.day}T${clash.with.start}:00`)))}
                  </p>
                ) : null}
              </div>
              <div className="flex gap-2">
                <PillButton disabled={busy} onClick={() => void ops.dismiss(event)}>
                  {t(clash ? "calendar.skip" : "calendar.dismiss")}
                </PillButton>
                {clash ? (
                  <PillButton disabled={busy} onClick={() => onAnotherTime(event)}>
                    {t("calendar.anotherTime")}
                  </PillButton>
                ) : null}
                <PillButton disabled={busy} className="border-transparent bg-primary text-on-primary hover:bg-primary" onClick={() => void ops.add(event)}>
                  {t(clash ? "calendar.addAnyway" : "calendar.add")}
                </PillButton>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

type CalendarView = "week" | "month";

function Days({
  view,
  weeks,
  month,
  today,
  range,
  openEvent,
  onOpened,
  onEdit,
  onShowWeek,
}: {
  view: CalendarView;
  weeks: string[][];
  /** The month shown, YYYY-MM (the month view mutes the days of the months around it). */
  month: string;
  today: string;
  range: { from: string; to: string };
  openEvent: string | null;
  onOpened: () => void;
  onEdit: (target: EditorTarget) => void;
  onShowWeek: (day: string) => void;
}) {
  const t = useTranslator();
  const { result, reload } = useEvents(range);
  useCachePoll(result.state === "ready" ? `calendar.list:${range.from}:${range.to}` : null, true, REFRESH_MS);
  const moods = useMoods(range);
  const settled = useSuggestionsSettled();
  useEffect(() => {
    if (!openEvent || result.state !== "ready") return;
    const event = result.data.find((e) => e.id === openEvent);
    onOpened();
    if (event) onEdit({ kind: "event", event });
  }, [openEvent, result, onEdit, onOpened]);

  if (result.state === "failed" || result.state === "refused")
    return (
      <div role="alert" className="rounded-card border border-line p-6 text-center">
        <p className="m-0 text-body font-medium">{t(result.state === "refused" ? "calendar.notAvailable" : "calendar.loadFailed")}</p>
        <p className="m-0 mt-1 text-meta text-soft">{result.state === "refused" ? result.text : t("calendar.checkConnection")}</p>
        {result.state === "failed" ? (
          <PillButton className="mt-3" onClick={reload}>
            {t("calendar.tryAgain")}
          </PillButton>
        ) : null}
      </div>
    );
  if (!settled || result.state === "loading") return <Skeleton height={320} />;
  const events = result.data.filter((e) => !e.suggested);
  if (view === "month") return <MonthGrid t={t} weeks={weeks} month={month} today={today} events={events} onEdit={onEdit} onShowWeek={onShowWeek} />;
  const moodOf = new Map((moods.result.state === "ready" ? moods.result.data : []).map((m) => [m.day, m]));
  return (
    <>
      <WeekGrid t={t} days={weeks[0]!} today={today} events={events} moodOf={moodOf} onEdit={onEdit} />
      <Agenda t={t} days={weeks[0]!} today={today} events={events} onEdit={onEdit} />
    </>
  );
}

/** "10:00 AM–11:00 AM", "10:00 AM" without an end, or "All day". */
function timesText(t: Translator, e: Pick<CalendarEventRow, "day" | "start" | "end">): string {
  if (e.start === null) return t("calendar.allDay");
  const time = (hm: string) => new Intl.DateTimeFormat(t.lang, { hour: "numeric", minute: "2-digit" }).format(new Date(`${e.day}T${hm}:00`));
  return e.end ? `${time(e.start)}\u2013${time(e.end)}` : time(e.start);
}

/** Marks of where an event comes from: a recording, or an outside calendar. */
function SourceMarks({ t, event }: { t: Translator; event: CalendarEventRow }) {
  return (
    <>
      {event.source === "recording" ? <Microphone size={12} className="shrink-0" aria-label={t("calendar.foundInRecording")} /> : null}
      {event.connected ? (
        <span className="shrink-0 rounded-chip border border-line px-1 text-caption text-soft" data-provider={event.connected.provider}>
          {t("calendar.providers", event.connected.provider)}
        </span>
      ) : null}
    </>
  );
}

/** The week as a list of days, under the grid on narrow windows (below 768 px). */
function Agenda({ t, days, today, events, onEdit }: { t: Translator; days: string[]; today: string; events: CalendarEventRow[]; onEdit: (target: EditorTarget) => void }) {
  return (
    <section aria-label={t("calendar.agenda")} className="flex flex-col gap-3 md:hidden" data-agenda="">
      {agendaOf(days, events).map(({ day, events: listed }) => (
        <div key={day} data-agenda-day={day}>
          <h2 className={cn("m-0 text-label font-medium", day < today && "text-muted")} aria-current={day === today ? "date" : undefined}>
            {new Intl.DateTimeFormat(t.lang, { weekday: "long", day: "numeric", month: "long" }).format(new Date(`${day}T12:00:00`))}
          </h2>
          {listed.length === 0 ? (
            <p className="m-0 text-meta text-muted">{t("calendar.nothingPlanned")}</p>
          ) : (
            <ul className="m-0 flex list-none flex-col p-0">
              {listed.map((e) => (
                <li key={e.id}>
                  <button type="button" className="flex w-full items-center gap-2 rounded-control px-1 py-1 text-start hover:bg-hover" onClick={() => onEdit({ kind: "event", event: e })} data-agenda-event={e.id}>
                    <span className="w-36 shrink-0 text-meta text-soft">{timesText(t, e)}</span>
                    <span className="min-w-0 flex-1 truncate text-body" dir="auto">
                      {e.title}
                    </span>
                    <SourceMarks t={t} event={e} />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      ))}
    </section>
  );
}

function MonthGrid({
  t,
  weeks,
  month,
  today,
  events,
  onEdit,
  onShowWeek,
}: {
  t: Translator;
  weeks: string[][];
  month: string;
  today: string;
  events: CalendarEventRow[];
  onEdit: (target: EditorTarget) => void;
  onShowWeek: (day: string) => void;
}) {
  const byDay = useMemo(() => {
    const map = new Map<string, CalendarEventRow[]>();
    for (const e of events) map.set(e.day, [...(map.get(e.day) ?? []), e]);
    return map;
  }, [events]);
  const weekday = new Intl.DateTimeFormat(t.lang, { weekday: "short" });
  const dayName = new Intl.DateTimeFormat(t.lang, { weekday: "long", day: "numeric", month: "long" });
  const dayNumber = new Intl.DateTimeFormat(t.lang, { day: "numeric" });
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto rounded-card border border-line" data-month="">
      <div className="grid grid-cols-7 border-b border-line" aria-hidden="true">
        {weeks[0]!.map((day) => (
          <div key={day} className="px-2 py-1 text-meta text-soft">
            {weekday.format(new Date(`${day}T12:00:00`))}
          </div>
        ))}
      </div>
      {weeks.map((week) => (
        <div key={week[0]} className="grid min-h-24 flex-1 grid-cols-7 border-b border-line last:border-b-0" data-month-week={week[0]}>
          {week.map((day) => {
            const all = byDay.get(day) ?? [];
            const { shown, more } = monthCell(all);
            const date = new Date(`${day}T12:00:00`);
            const label = all.length > 0 ? t("calendar.showWeek", dayName.format(date), t("calendar.events", all.length)) : t("calendar.showWeekEmpty", dayName.format(date));
            return (
              <div key={day} className={cn("flex min-w-0 flex-col gap-0.5 border-s border-line p-1 first:border-s-0", !day.startsWith(month) && "bg-hover/40 text-muted")} data-month-day={day}>
                <button
                  type="button"
                  aria-label={label}
                  aria-current={day === today ? "date" : undefined}
                  className={cn("press self-start rounded-full px-1.5 text-label font-medium hover:bg-hover", day === today && "bg-primary text-on-primary hover:bg-primary")}
                  onClick={() => onShowWeek(day)}
                  data-show-week={day}
                >
                  {dayNumber.format(date)}
                </button>
                {shown.map((e) => (
                  <button
                    key={e.id}
                    type="button"
                    className="flex min-w-0 items-center gap-1 truncate rounded-chip bg-primary/15 px-1 text-start text-caption text-fg hover:bg-primary/25"
                    onClick={() => onEdit({ kind: "event", event: e })}
                    data-event={e.id}
                  >
                    {e.start ? <span className="shrink-0 text-muted">{e.start}</span> : null}
                    <span className="min-w-0 truncate" dir="auto">
                      {e.title}
                    </span>
                  </button>
                ))}
                {more > 0 ? (
                  <span className="px-1 text-caption text-soft" data-month-more="">
                    {t("calendar.more", more)}
                  </span>
                ) : null}
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}

function WeekGrid({ t, days, today, events, moodOf, onEdit }: { t: Translator; days: string[]; today: string; events: CalendarEventRow[]; moodOf: Map<string, DayMoodRow>; onEdit: (target: EditorTarget) => void }) {
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = (OPENING_MINUTE / 60) * HOUR_PX;
  }, []);
  const byDay = useMemo(() => {
    const map = new Map<string, CalendarEventRow[]>();
    for (const e of events) map.set(e.day, [...(map.get(e.day) ?? []), e]);
    return map;
  }, [events]);
  const hourLabel = (h: number) => new Intl.DateTimeFormat(t.lang, { hour: "numeric" }).format(new Date(2026, 0, 1, h));
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-card border border-line max-md:h-[60vh] max-md:min-h-[320px] max-md:flex-none" data-week="">
      <div className="grid grid-cols-[3.5rem_repeat(7,minmax(0,1fr))] border-b border-line">
        <div />
        {days.map((day) => {
          const date = new Date(`${day}T12:00:00`);
          const mood = moodOf.get(day)?.mood;
          const allDay = (byDay.get(day) ?? []).filter((e) => e.start === null);
          return (
            <div key={day} className={cn("min-w-0 border-s border-line px-2 py-1.5", day < today && "text-muted")} data-day={day}>
              <div className="flex flex-wrap items-center gap-x-1.5">
                <span className="text-meta">{new Intl.DateTimeFormat(t.lang, { weekday: "short" }).format(date)}</span>
                <span className={cn("text-label font-medium", day === today && "rounded-full bg-primary px-1.5 text-on-primary")} aria-current={day === today ? "date" : undefined}>
                  {new Intl.DateTimeFormat(t.lang, { day: "numeric" }).format(date)}
                </span>
                {mood ? (
                  <span className="ms-auto flex min-w-0 items-center gap-1 text-caption text-soft" title={mood.why}>
                    <span aria-hidden="true" className="h-2 w-2 shrink-0 rounded-full bg-primary" style={{ opacity: 0.2 + ((mood.tone + 2) / 4) * 0.8 }} />
                    <span className="sr-only">{t("calendar.mood", mood.label)}</span>
                    <span aria-hidden="true" className="truncate">
                      {mood.label}
                    </span>
                  </span>
                ) : null}
              </div>
              {allDay.map((e) => (
                <button key={e.id} type="button" className="mt-1 block w-full truncate rounded-chip bg-chip px-1.5 text-start text-caption" dir="auto" onClick={() => onEdit({ kind: "event", event: e })} data-event={e.id}>
                  {e.title}
                </button>
              ))}
            </div>
          );
        })}
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto" data-week-scroll="">
        <div className="relative grid grid-cols-[3.5rem_repeat(7,minmax(0,1fr))]" style={{ height: 24 * HOUR_PX }}>
          <div aria-hidden="true">
            {Array.from({ length: 24 }, (_, h) => (
              <div key={h} className="pe-2 text-end text-caption text-muted" style={{ height: HOUR_PX }}>
                {h === 0 ? null : hourLabel(h)}
              </div>
            ))}
          </div>
          {days.map((day) => (
            <DayColumn key={day} day={day} isToday={day === today} events={byDay.get(day) ?? []} onEdit={onEdit} t={t} />
          ))}
        </div>
      </div>
    </div>
  );
}

function DayColumn({ day, isToday, events, onEdit, t }: { day: string; isToday: boolean; events: CalendarEventRow[]; onEdit: (target: EditorTarget) => void; t: Translator }) {
  const placed = useMemo(() => layoutDay(events), [events]);
  return (
    <div
      className="relative border-s border-line"
      style={{ backgroundImage: `repeating-linear-gradient(to bottom, transparent 0 ${HOUR_PX - 1}px, var(--color-line) ${HOUR_PX - 1}px ${HOUR_PX}px)` }}
      data-day-grid={day}
      onClick={(e) => {
        if (e.target !== e.currentTarget) return;
        const y = e.clientY - e.currentTarget.getBoundingClientRect().top;
        onEdit({ kind: "new", day, hour: clickedHour(y) });
      }}
    >
      {isToday ? <NowLine /> : null}
      {placed.map((p) => (
        <button
          key={p.event.id}
          type="button"
          className="absolute overflow-hidden rounded-[6px] border border-card bg-primary/15 px-1.5 text-start text-caption text-fg hover:bg-primary/25"
          style={{ top: (p.top / 60) * HOUR_PX, height: ((p.bottom - p.top) / 60) * HOUR_PX, insetInlineStart: `${(p.lane / p.lanes) * 100}%`, width: `${100 / p.lanes}%` }}
          onClick={() => onEdit({ kind: "event", event: p.event })}
          data-event={p.event.id}
          data-lane={`${p.lane}/${p.lanes}`}
        >
          <span className="block truncate font-medium" dir="auto">
            {p.event.title}
          </span>
          <span className="flex items-center gap-1 text-muted">
            {p.event.start}
            {p.event.source === "recording" ? <Microphone size={10} aria-label={t("calendar.foundInRecording")} /> : null}
          </span>
        </button>
      ))}
    </div>
  );
}

function NowLine() {
  const minute = () => {
    const now = new Date();
    return now.getHours() * 60 + now.getMinutes();
  };
  const [at, setAt] = useState(minute);
  useEffect(() => {
    const timer = setInterval(() => setAt(minute()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return <div aria-hidden="true" className="pointer-events-none absolute inset-x-0 z-10 h-0.5 bg-record" style={{ top: (at / 60) * HOUR_PX }} data-now-line="" />;
}
