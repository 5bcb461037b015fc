// "Heard while recording": plans the live transcript picked up, matched against the calendar of
// their days ± 14 days, asked about one by one (the last two open questions at most).
import { dataOr, useCacheInvalidate, useCachedData, useClient, type ServiceClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import type { HeardPlan } from "@zuvo/recorder";
import { showToast } from "@zuvo/ui";
import { useState, useSyncExternalStore } from "react";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import { describeRefusal, unreachableText, type Translator } from "../i18n/translator";
import type { LiveAdapter } from "../platform";

type Event = Extract<Awaited<ReturnType<ServiceClient["calendar"]["list"]>>, readonly unknown[]>[number];
const NO_PLANS: readonly HeardPlan[] = [];
const NO_HEARD = () => NO_PLANS;
const AROUND_DAYS = 14;
const SHOWN = 2;

export type Question =
  | { kind: "calledOff"; plan: HeardPlan; event: Event }
  | { kind: "add"; plan: HeardPlan; clash: Event | null }
  | { kind: "moved"; plan: HeardPlan; event: Event };

const minutes = (time: string) => Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5));
const timeOf = (m: number) => `${String(Math.floor(m / 60)).padStart(2, "0")}:${String(m % 60).padStart(2, "0")}`;
const LAST_MINUTE = 23 * 60 + 59;

function shiftDay(day: string, days: number): string {
  const d = new Date(`${day}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}

/** The days to ask the calendar for: the plans' days ± 14 days, or null without plans. */
export function heardRange(plans: readonly HeardPlan[]): { from: string; to: string } | null {
  const days = plans.filter((p) => p.eventId).map((p) => p.day).sort();
  if (days.length === 0) return null;
  return { from: shiftDay(days[0]!, -AROUND_DAYS), to: shiftDay(days[days.length - 1]!, AROUND_DAYS) };
}

/** Another event already at the plan's time that day. */
function clashOf(plan: HeardPlan, events: readonly Event[]): Event | null {
  if (!plan.time) return null;
  const at = minutes(plan.time);
  return (
    events.find((e) => {
      if (e.id === plan.eventId || e.suggested || e.day !== plan.day || !e.start) return false;
      const start = minutes(e.start);
      const end = e.end ? minutes(e.end) : start + 1;
      return start <= at && at < Math.max(end, start + 1);
    }) ?? null
  );
}

/** The open questions about the heard plans, in the order they were said. */
export function heardQuestions(plans: readonly HeardPlan[], events: readonly Event[], hidden: ReadonlySet<string>): Question[] {
  const questions: Question[] = [];
  for (const plan of [...plans].sort((a, b) => a.saidAtMs - b.saidAtMs)) {
    if (!plan.eventId || hidden.has(plan.eventId)) continue;
    const event = events.find((e) => e.id === plan.eventId);
    if (plan.calledOff) {
      if (event && !event.suggested) questions.push({ kind: "calledOff", plan, event });
    } else if (!event || event.suggested) {
      questions.push({ kind: "add", plan, clash: clashOf(plan, events) });
    } else if (event.day !== plan.day || (plan.time !== null && event.start !== plan.time)) {
      questions.push({ kind: "moved", plan, event });
    }
  }
  return questions;
}

/** The event moved to the plan's day and time: its length kept, its end at most 23:59. */
export function movedTimes(plan: HeardPlan, event: Event): { day: string; start: string | null; end: string | null } {
  if (!plan.time || !event.start) return { day: plan.day, start: event.start, end: event.end };
  const start = minutes(plan.time);
  const length = event.end ? Math.max(0, minutes(event.end) - minutes(event.start)) : null;
  return { day: plan.day, start: plan.time, end: length === null ? null : timeOf(Math.min(start + length, LAST_MINUTE)) };
}

function when(t: Translator, day: string, time: string | null): string {
  const date = formatDate(t.lang, new Date(`${day}T00:00:00Z`), { weekday: "short", day: "numeric", month: "short", timeZone: "UTC" });
  return time ? t("live.heardAt", date, time) : date;
}

function failed(t: Translator, title: string, answer: unknown): void {
  const body = answer && isRefusal(answer) ? describeRefusal(answer) : unreachableText();
  showToast({ tone: "error", title, body, lang: t.lang });
}

// Questions the user put off ("Not now", "Keep it"), by event id: hidden for the rest of the
// page's life, however often the live page is left and opened again.
let putOff: ReadonlySet<string> = new Set();
const putOffListeners = new Set<() => void>();
function putOffQuestion(id: string): void {
  putOff = new Set([...putOff, id]);
  for (const listener of [...putOffListeners]) listener();
}
function subscribePutOff(listener: () => void): () => void {
  putOffListeners.add(listener);
  return () => void putOffListeners.delete(listener);
}
const usePutOff = () => useSyncExternalStore(subscribePutOff, () => putOff, () => putOff);

export function HeardWhileRecording({ live }: { live: LiveAdapter }) {
  const plans = (live.useHeardPlans ?? NO_HEARD)();
  const range = heardRange(plans);
  if (!range) return null;
  return <HeardQuestions plans={plans} from={range.from} to={range.to} />;
}

function HeardQuestions({ plans, from, to }: { plans: readonly HeardPlan[]; from: string; to: string }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const { result } = useCachedData(`calendar.list:heard:${from}:${to}`, (c) => c.calendar.list({ from, to, organizationId: "all" }));
  const hidden = usePutOff();
  const [busy, setBusy] = useState<string | null>(null);
  if (result.state !== "ready") return null;
  const events = dataOr(result, [] as Event[]) as Event[];
  const open = heardQuestions(plans, events, hidden).slice(-SHOWN);
  if (open.length === 0) return null;

  const hide = putOffQuestion;
  const act = async (id: string, title: string, call: () => Promise<unknown>, done?: () => void) => {
    setBusy(id);
    let answer: unknown = null;
    try {
      answer = await call();
    } catch {
      answer = null;
    }
    setBusy(null);
    if (answer === null || isRefusal(answer)) return failed(t, title, answer);
    invalidate("calendar.");
    done?.();
  };

  const takeOff = (event: Event) => {
    const series = event.recurrence !== null || event.seriesId !== null;
    void act(event.id, t("live.heardTakeOffFailed"), () => client.calendar.delete({ id: event.id, scope: series ? "series" : "one" }), () =>
      showToast({
        tone: "success",
        title: t("live.heardTakenOff"),
        lang: t.lang,
        action: {
          label: t("live.heardUndo"),
          onClick: () => {
            const { seriesId: _s, source: _o, recordingId: _r, saidAtMs: _a, suggested: _g, connected: _c, updatedAt: _u, ...fields } = event;
            void act(event.id, t("live.heardAddFailed"), () => client.calendar.create({ events: [fields] }));
          },
        },
      }),
    );
  };
  const add = (id: string) => void act(id, t("live.heardAddFailed"), () => client.calendar.decide({ id, accept: true }));
  const move = (plan: HeardPlan, event: Event) =>
    void act(event.id, t("live.heardAddFailed"), () => client.calendar.update({ id: event.id, patch: movedTimes(plan, event), scope: "one" }), () =>
      showToast({ tone: "success", title: t("live.heardSaved"), lang: t.lang }),
    );

  const button = "press h-8 rounded-pill px-3 text-meta disabled:opacity-50";
  const quiet = `${button} border border-line text-soft hover:bg-hover hover:text-fg`;
  const primary = `${button} bg-primary font-medium text-on-primary`;
  return (
    <section aria-label={t("live.heardTitle")} data-card="heard" className="rounded-card bg-card p-4 shadow-quiet">
      <h3 className="m-0 mb-2 text-label font-medium text-fg">{t("live.heardTitle")}</h3>
      <ul className="m-0 flex list-none flex-col gap-3 p-0">
        {open.map((q) => {
          const id = q.plan.eventId!;
          const what = `${q.plan.title}, ${when(t, q.plan.day, q.plan.time)}`;
          const disabled = busy === id;
          return (
            <li key={id} data-heard={q.kind} className="text-body">
              {q.kind === "calledOff" ? (
                <>
                  <p className="m-0 text-fg">{t("live.heardCalledOff", what)}</p>
                  <div className="mt-2 flex flex-wrap gap-2">
                    <button type="button" className={quiet} disabled={disabled} onClick={() => hide(id)}>
                      {t("live.heardKeep")}
                    </button>
                    <button type="button" className={primary} disabled={disabled} onClick={() => takeOff(q.event)}>
                      {t("live.heardTakeOff")}
                    </button>
                  </div>
                </>
              ) : q.kind === "add" ? (
                <>
                  <p className="m-0 text-fg">{t("live.heardAdd", what)}</p>
                  {q.clash ? (
                    <p className="m-0 mt-1 text-meta text-soft">
                      {q.clash.title.trim().toLowerCase() === q.plan.title.trim().toLowerCase()
                        ? t("live.heardAlready")
                        : t("live.heardClash", q.clash.title, q.clash.start ?? "")}
                    </p>
                  ) : null}
                  <div className="mt-2 flex flex-wrap gap-2">
                    <button type="button" className={quiet} disabled={disabled} onClick={() => hide(id)}>
                      {t("live.heardNotNow")}
                    </button>
                    <button type="button" className={primary} disabled={disabled} onClick={() => add(id)}>
                      {q.clash ? t("live.heardAddAnyway") : t("live.heardAddButton")}
                    </button>
                  </div>
                </>
              ) : (
                <>
                  <p className="m-0 text-fg">{t("live.heardMoved", q.plan.title, when(t, q.plan.day, q.plan.time))}</p>
                  <p className="m-0 mt-1 text-meta text-soft">{t("live.heardOnCalendar", when(t, q.event.day, q.event.start))}</p>
                  <div className="mt-2 flex flex-wrap gap-2">
                    <button type="button" className={quiet} disabled={disabled} onClick={() => hide(id)}>
                      {t("live.heardNotNow")}
                    </button>
                    <button type="button" className={primary} disabled={disabled} onClick={() => move(q.plan, q.event)}>
                      {t("live.heardMove")}
                    </button>
                  </div>
                </>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
