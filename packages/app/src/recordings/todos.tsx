// The rail's "To-dos" (the recording's action items, ticked or added to the user's to-dos) and
// "Events" (the events heard in the recording).
import { useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import type { RecordingDetail } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { CalendarBlank, ListChecks, Plus } from "@zuvo/icons";
import { PillButton, cn, showToast } from "@zuvo/ui";
import { useState } from "react";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import { attempt, describeRefusal, unreachableText } from "../i18n/translator";
import { usePlatform } from "../platform";
import { newTodoIds, todoOffers, type ActionItemLite } from "./page-model";
import { addRecordingPageTexts } from "../i18n/catalogs/recording-en";

addRecordingPageTexts();

export const TODOS_TOAST_ID = "recording-todos";
const TODOS_KEY = "todos.list:all";

interface TodoLite {
  id: string;
  done: boolean;
}

export function RecordingTodos({ recording, reload }: { recording: RecordingDetail; reload: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const { Link } = usePlatform();
  const items = recording.actionItems;
  const linked = items.some((i) => i.todoId !== null);
  const todos = useCachedData<TodoLite[]>(linked ? TODOS_KEY : null, (c) => c.todos.list({ organizationId: "all" }) as Promise<TodoLite[]>);
  // ticks shown ahead of the service: by to-do id, and by item position while an item is added
  const [ticks, setTicks] = useState<Record<string, boolean>>({});
  const [adding, setAdding] = useState<ReadonlySet<number>>(new Set());
  if (items.length === 0) return null;
  const doneOf = (todoId: string) => ticks[todoId] ?? (todos.result.state === "ready" ? todos.result.data.find((d) => d.id === todoId)?.done ?? false : false);
  const offers = todoOffers(items);

  const refresh = () => {
    invalidate("todos.");
    invalidate("recordings.");
    reload();
  };

  const tick = async (todoId: string, done: boolean) => {
    const before = doneOf(todoId);
    setTicks((m) => ({ ...m, [todoId]: done }));
    const failure = await attempt(() => client.todos.update({ id: todoId, patch: { done } }));
    if (failure !== null) {
      setTicks((m) => ({ ...m, [todoId]: before }));
      return;
    }
    invalidate("todos.");
  };

  const add = async (indexes: number[], done: boolean) => {
    setAdding(new Set(indexes));
    const before: ActionItemLite[] = items.map((i) => ({ ...i }));
    let failure = await attempt(() => client.recordings.addActionItemsToTodos({ id: recording.id, indexes }));
    let created: string[] = [];
    if (failure === null) {
      try {
        const again = await client.recordings.get({ id: recording.id });
        if (isRefusal(again)) failure = describeRefusal(again);
        else created = newTodoIds(before, again.actionItems, indexes);
      } catch {
        failure = unreachableText();
      }
    }
    if (failure === null && done) {
      for (const todoId of created) {
        const marked = await attempt(() => client.todos.update({ id: todoId, patch: { done: true } }));
        if (marked === null) setTicks((m) => ({ ...m, [todoId]: true }));
        else failure ??= marked;
      }
    }
    setAdding(new Set());
    refresh();
    if (failure !== null) {
      showToast({ id: TODOS_TOAST_ID, tone: "error", title: t("recordingPage.addTodoFailed"), body: failure });
      return;
    }
    showToast({
      id: TODOS_TOAST_ID,
      tone: "success",
      title: t("recordingPage.addedTodos"),
      body: indexes.length === 1 ? items[indexes[0]!]!.text : undefined,
      action: {
        label: t("recordingPage.undo"),
        onClick: () => {
          void Promise.all(created.map((todoId) => attempt(() => client.todos.delete({ id: todoId })))).then((failures) => {
            refresh();
            const first = failures.find((f) => f !== null);
            if (first) showToast({ id: TODOS_TOAST_ID, tone: "error", title: t("recordingPage.undoTodosFailed"), body: first });
          });
        },
      },
    });
  };

  return (
    <section data-recording-todos="" className="flex flex-col gap-2 rounded-card bg-card p-3 shadow-quiet">
      <h2 className="m-0 flex items-center gap-2 text-ui font-semibold">
        <ListChecks size={18} aria-hidden="true" className="text-soft" />
        {t("recordingPage.todos")}
      </h2>
      <ul className="m-0 flex list-none flex-col gap-1 p-0">
        {items.map((item, i) => {
          const busy = adding.has(i);
          const checked = item.todoId !== null ? doneOf(item.todoId) : busy;
          const label = t.raw("recordingPage.todoItem", item.text, item.who ?? t.raw("recordingPage.todoYou"));
          return (
            <li key={i} data-todo-item={i} data-linked={item.todoId !== null ? "" : undefined} className="flex items-start gap-2">
              <input
                type="checkbox"
                className="mt-1 size-4 shrink-0 accent-primary"
                aria-label={label}
                checked={checked}
                disabled={busy}
                onChange={(e) => {
                  const done = e.currentTarget.checked;
                  if (item.todoId !== null) void tick(item.todoId, done);
                  else if (done) void add([i], true);
                }}
              />
              <span dir="auto" className={cn("min-w-0 flex-1 text-body", checked && "text-soft line-through")}>
                {label}
              </span>
              {item.todoId === null ? (
                <button
                  type="button"
                  className="press flex h-7 shrink-0 items-center gap-1 rounded-pill px-2 text-meta text-soft hover:bg-hover hover:text-fg"
                  aria-label={t.raw("recordingPage.addTodo", item.text)}
                  title={t.raw("recordingPage.addTodo", item.text)}
                  disabled={busy}
                  onClick={() => void add([i], false)}
                >
                  <Plus size={14} aria-hidden="true" />
                  {t("recordingPage.add")}
                </button>
              ) : null}
            </li>
          );
        })}
      </ul>
      {offers.addAll ? (
        <PillButton size="sm" disabled={adding.size > 0} onClick={() => void add(offers.addAll!, false)}>
          {t("recordingPage.addAllTodos")}
        </PillButton>
      ) : offers.inTodos ? (
        <Link href="/app/todos" className="text-meta text-soft underline hover:text-fg">
          {t("recordingPage.inTodos")}
        </Link>
      ) : null}
    </section>
  );
}

/** An event's day (and time) as the interface language writes it. */
function eventWhen(lang: string, day: string, time: string | null): string {
  const date = new Date(`${day}T${time ?? "12:00"}:00`);
  if (!Number.isFinite(date.getTime())) return time ? `${day} ${time}` : day;
  const text = formatDate(lang, date, { weekday: "short", day: "numeric", month: "short" });
  return time ? `${text}, ${formatDate(lang, date, { hour: "2-digit", minute: "2-digit" })}` : text;
}

export function RecordingEvents({ recording }: { recording: RecordingDetail }) {
  const t = useTranslator();
  const { Link } = usePlatform();
  const events = recording.events;
  if (events.length === 0) return null;
  return (
    <section data-recording-events="" className="flex flex-col gap-2 rounded-card bg-card p-3 shadow-quiet">
      <div className="flex items-center gap-2">
        <h2 className="m-0 flex flex-1 items-center gap-2 text-ui font-semibold">
          <CalendarBlank size={18} aria-hidden="true" className="text-soft" />
          {t("recordingPage.events")}
        </h2>
        <Link href="/app/calendar" className="flex items-center gap-1 rounded-pill px-2 py-0.5 text-meta text-soft hover:bg-hover hover:text-fg" data-calendar-link="">
          {t("recordingPage.calendar")}
          <span className="rounded-pill bg-chip px-1.5 tabular-nums">{events.length}</span>
        </Link>
      </div>
      <p className="m-0 text-meta text-soft">{t("recordingPage.foundHere")}</p>
      <ul className="m-0 flex list-none flex-col gap-2 p-0">
        {events.map((event, i) => (
          <li key={event.eventId ?? i} data-event={i} className="flex flex-col">
            <span dir="auto" className="text-body">
              {event.title}
            </span>
            <span className="text-meta text-soft">{eventWhen(t.lang, event.day, event.time)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
