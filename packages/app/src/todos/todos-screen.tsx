// The to-dos page at /app/todos: open to-dos by when they are due, done ones newest first, adding
// one, ticking it off and opening it to change its notes, due day, priority and subtasks.
import { dataOr, useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { uuidv7 } from "@zuvo/contract/ids";
import { CaretDown, Flag, Trash, X } from "@zuvo/icons";
import { PillButton, Skeleton, cn, showToast } from "@zuvo/ui";
import { useState } from "react";
import { daysBetween, localDay } from "../calendar/layout";
import { ErrorBoundary } from "../failure/boundary";
import { useFrame } from "../frame/overlays";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import { attempt, type Translator } from "../i18n/translator";
import { usePlatform } from "../platform";
import { NOTES_MAX, SUBTASK_MAX, TITLE_MAX, WEEK_DAYS, groupOpen, sortDone } from "./groups";
import { addCalendarTexts } from "../i18n/catalogs/calendar-en";

addCalendarTexts();

export const TODOS_KEY = "todos.list:all";
const TOAST_ID = "todos";

interface Subtask {
  id: string;
  title: string;
  done: boolean;
}
export interface TodoRow {
  id: string;
  title: string;
  description: string | null;
  due: string | null;
  priority: "low" | "medium" | "high";
  done: boolean;
  subtasks: Subtask[];
  reminder: "none" | "at_due" | "daily" | "weekly";
  reminderTimes: string[];
  order: number;
  organizationId: string | null;
  recordingId: string | null;
  who: string | null;
  createdAt: Date | string;
  completedAt: Date | string | null;
}
type Patch = Partial<Pick<TodoRow, "title" | "description" | "due" | "priority" | "done" | "subtasks">>;

/** The due line: "Today", "Tomorrow", a weekday within the week, else a date; "Overdue, …" for open late ones. */
export function dueText(t: Translator, due: string, today: string, done: boolean): string {
  const days = daysBetween(today, due);
  const date = new Date(`${due}T12:00:00`);
  const when =
    days === 0
      ? t("todos.dueToday")
      : days === 1
        ? t("todos.dueTomorrow")
        : days > 1 && days < WEEK_DAYS
          ? formatDate(t.lang, date, { weekday: "long" })
          : formatDate(t.lang, date, { day: "numeric", month: "short" });
  return !done && days < 0 ? t("todos.overdue", when) : when;
}

export function TodosScreen() {
  const t = useTranslator();
  const [show, setShow] = useState<"open" | "done">("open");
  const { result } = useTodos();
  const openCount = result.state === "ready" ? result.data.filter((x) => !x.done).length : null;
  return (
    <div className="mx-auto flex w-full max-w-content flex-col gap-5 px-6 py-6" data-todos-screen="">
      <header className="flex flex-wrap items-center gap-3">
        <div className="min-w-0 flex-1">
          <h1 className="m-0 text-title">{t("todos.title")}</h1>
          <p className="m-0 text-meta text-muted" data-open-count="">
            {openCount === null ? <Skeleton width={60} /> : t("todos.open", openCount)}
          </p>
        </div>
        <div role="group" aria-label={t("todos.show")} className="flex rounded-pill border border-line p-0.5">
          {(["open", "done"] as const).map((s) => (
            <button
              key={s}
              type="button"
              aria-pressed={show === s}
              onClick={() => setShow(s)}
              className={cn("press h-7 rounded-pill px-3 text-meta", show === s ? "bg-hover text-fg" : "text-soft")}
            >
              {t(s === "open" ? "todos.showOpen" : "todos.showDone")}
            </button>
          ))}
        </div>
      </header>
      <AddTodo />
      <ErrorBoundary key={show} name="todos.list" fallback="section">
        <TodoList show={show} />
      </ErrorBoundary>
    </div>
  );
}

function useTodos() {
  return useCachedData<TodoRow[]>(TODOS_KEY, (c) => c.todos.list({ organizationId: "all" }) as Promise<TodoRow[]>);
}

function AddTodo() {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const frame = useFrame();
  const [title, setTitle] = useState("");
  const [error, setError] = useState<string | null>(null);
  const add = async () => {
    const text = title.trim();
    if (text === "") return;
    setTitle("");
    setError(null);
    const workspace = frame?.workspaceId ?? "personal";
    const failure = await attempt(() => client.todos.create({ id: uuidv7(), title: text, organizationId: workspace === "personal" ? null : workspace }));
    invalidate("todos.");
    if (failure !== null) {
      setTitle((now) => (now === "" ? text : now)); // the text comes back unless something new was typed
      setError(`${t("todos.addFailed")}: ${failure}`);
    }
  };
  return (
    <div>
      <input
        className="h-10 w-full rounded-control border border-line bg-card px-3 text-body text-fg"
        placeholder={t("todos.addPlaceholder")}
        aria-label={t("todos.addPlaceholder")}
        maxLength={TITLE_MAX}
        value={title}
        dir="auto"
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.nativeEvent.isComposing) void add();
        }}
        data-add-todo=""
      />
      {error ? (
        <p role="alert" className="m-0 mt-1 text-meta text-record">
          {error}
        </p>
      ) : null}
    </div>
  );
}

function useTodoActions() {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const { set } = useTodos();
  const change = (id: string, patch: Patch) => set((all) => all.map((x) => (x.id === id ? { ...x, ...patch } : x)));
  const update = async (todo: TodoRow, patch: Patch): Promise<boolean> => {
    const before: Patch = Object.fromEntries(Object.keys(patch).map((k) => [k, todo[k as keyof Patch]]));
    change(todo.id, { ...patch, ...(patch.done !== undefined ? { completedAt: patch.done ? new Date() : null } : {}) } as Patch);
    const failure = await attempt(() => client.todos.update({ id: todo.id, patch }));
    if (failure !== null) {
      change(todo.id, before);
      showToast({ id: TOAST_ID, tone: "error", title: t("todos.saveFailed"), body: failure });
      return false;
    }
    invalidate("todos.");
    return true;
  };
  const tick = async (todo: TodoRow, done: boolean) => {
    if (!(await update(todo, { done })) || !done) return;
    showToast({ id: TOAST_ID, tone: "success", title: t("todos.done"), body: todo.title, action: { label: t("todos.undo"), onClick: () => void update({ ...todo, done: true }, { done: false }) } });
  };
  const remove = async (todo: TodoRow) => {
    set((all) => all.filter((x) => x.id !== todo.id));
    const failure = await attempt(() => client.todos.delete({ id: todo.id }));
    if (failure !== null) {
      set((all) => (all.some((x) => x.id === todo.id) ? all : [...all, todo]));
      showToast({ id: TOAST_ID, tone: "error", title: t("todos.deleteFailed"), body: failure });
      return;
    }
    invalidate("todos.");
    const restore = async () => {
      const { id, title, organizationId, description, due, priority, done, subtasks, reminder, reminderTimes, who } = todo;
      const failed = await attempt(() => client.todos.create({ id, title, organizationId, description, due, priority, done, subtasks, reminder, reminderTimes, who }));
      invalidate("todos.");
      if (failed !== null) showToast({ id: TOAST_ID, tone: "error", title: t("todos.restoreFailed"), body: failed });
    };
    showToast({ id: TOAST_ID, tone: "success", title: t("todos.deleted"), body: todo.title, action: { label: t("todos.undo"), onClick: () => void restore() } });
  };
  return { update, tick, remove };
}

function TodoList({ show }: { show: "open" | "done" }) {
  const t = useTranslator();
  const { result, reload } = useTodos();
  const [opened, setOpened] = useState<string | null>(null);
  if (result.state === "loading")
    return (
      <div aria-hidden="true" className="flex flex-col gap-2">
        <Skeleton width="60%" />
        <Skeleton width="45%" />
        <Skeleton width="70%" />
      </div>
    );
  if (result.state !== "ready")
    return (
      <div role="alert" className="rounded-card border border-line p-6 text-center">
        <p className="m-0 text-body font-medium">{t("todos.loadFailed")}</p>
        {result.state === "refused" ? <p className="m-0 mt-1 text-meta text-soft">{result.text}</p> : null}
        {result.state === "failed" ? (
          <PillButton className="mt-3" onClick={reload}>
            {t("todos.tryAgain")}
          </PillButton>
        ) : null}
      </div>
    );
  const today = localDay(new Date());
  const all = result.data;
  const empty = (title: string, body: string) => (
    <div className="rounded-card border border-dashed border-line p-8 text-center" data-todos-empty="">
      <p className="m-0 text-body font-medium">{t(title)}</p>
      <p className="m-0 mt-1 text-meta text-soft">{t(body)}</p>
    </div>
  );
  const row = (todo: TodoRow) => <TodoItem key={todo.id} todo={todo} today={today} opened={opened === todo.id} onOpen={() => setOpened(opened === todo.id ? null : todo.id)} />;
  if (show === "done") {
    const done = sortDone(all);
    return done.length === 0 ? empty("todos.noneDoneTitle", "todos.noneDoneBody") : <ul className="m-0 list-none p-0">{done.map(row)}</ul>;
  }
  if (all.length === 0) return empty("todos.emptyTitle", "todos.emptyBody");
  const groups = groupOpen(all, today);
  if (groups.length === 0) return empty("todos.allDoneTitle", "todos.allDoneBody");
  return (
    <div className="flex flex-col gap-5">
      {groups.map((g) => (
        <section key={g.group} data-todo-group={g.group}>
          <h2 className={cn("m-0 mb-1 text-label font-medium", g.group === "overdue" ? "text-record" : "text-soft")}>{t("todos.groups", g.group)}</h2>
          <ul className="m-0 list-none p-0">{g.items.map(row)}</ul>
        </section>
      ))}
    </div>
  );
}

/** The to-dos' links name the newest recordings by title; this many are read for it. */
const TITLES_READ = 100;
export const RECORDING_TITLES_KEY = "recordings.list.todos";

/** A linked recording's title, "A recording" while unknown or untitled (or older than those read). */
function RecordingTitle({ id }: { id: string }) {
  const t = useTranslator();
  const { result } = useCachedData<{ items: { id: string; title: string }[] }>(RECORDING_TITLES_KEY, (c) =>
    c.recordings.list({ organizationId: "all", limit: TITLES_READ, cursor: null }) as Promise<{ items: { id: string; title: string }[] }>,
  );
  const title = dataOr(result, { items: [] }).items.find((r) => r.id === id)?.title.trim();
  return title ? <span dir="auto">{title}</span> : <>{t("todos.aRecording")}</>;
}

function TodoItem({ todo, today, opened, onOpen }: { todo: TodoRow; today: string; opened: boolean; onOpen: () => void }) {
  const t = useTranslator();
  const { Link } = usePlatform();
  const { tick } = useTodoActions();
  const subtasksDone = todo.subtasks.filter((s) => s.done).length;
  const facts: React.ReactNode[] = [];
  if (todo.due) facts.push(<span key="due" className={!todo.done && daysBetween(today, todo.due) < 0 ? "text-record" : undefined}>{dueText(t, todo.due, today, todo.done)}</span>);
  if (todo.who) facts.push(<span key="who" dir="auto">{t("todos.forWho", todo.who)}</span>);
  if (todo.subtasks.length > 0) facts.push(<span key="sub">{t("todos.subtasks", subtasksDone, todo.subtasks.length)}</span>);
  if (todo.recordingId)
    facts.push(
      <Link key="rec" href={`/app/recordings/${encodeURIComponent(todo.recordingId)}`} className="underline-offset-2 hover:underline">
        <RecordingTitle id={todo.recordingId} />
      </Link>,
    );
  return (
    <li className="border-b border-line py-2" data-todo={todo.id}>
      <div className="flex items-start gap-3">
        <input
          type="checkbox"
          className="mt-1 h-4 w-4 shrink-0"
          checked={todo.done}
          aria-label={t(todo.done ? "todos.markOpen" : "todos.markDone", todo.title)}
          onChange={(e) => void tick(todo, e.target.checked)}
        />
        <button type="button" className="min-w-0 flex-1 text-start" aria-expanded={opened} onClick={onOpen}>
          <span className={cn("text-body", todo.done && "text-soft line-through")} dir="auto">
            {todo.title}
          </span>
          {todo.priority === "high" ? <Flag size={14} className="ms-1 inline text-record" aria-label={t("todos.high")} /> : null}
          {facts.length > 0 ? <span className="mt-0.5 flex flex-wrap gap-x-3 text-meta text-soft">{facts}</span> : null}
        </button>
        <CaretDown size={14} aria-hidden="true" className={cn("mt-1.5 shrink-0 text-soft transition-transform", opened && "rotate-180")} />
      </div>
      {opened ? <TodoDetail todo={todo} /> : null}
    </li>
  );
}

function TodoDetail({ todo }: { todo: TodoRow }) {
  const t = useTranslator();
  const { update, remove } = useTodoActions();
  const [notes, setNotes] = useState(todo.description ?? "");
  const [subtask, setSubtask] = useState("");
  const field = "mt-1 w-full rounded-control border border-line bg-card px-2 text-body text-fg";
  const setSubtasks = (subtasks: Subtask[]) => void update(todo, { subtasks });
  return (
    <div className="ms-7 mt-2 flex flex-col gap-3" data-todo-detail="">
      <label className="text-meta text-soft">
        {t("todos.notes")}
        <textarea
          className={cn(field, "min-h-16 py-1")}
          value={notes}
          maxLength={NOTES_MAX}
          dir="auto"
          onChange={(e) => setNotes(e.target.value)}
          onBlur={() => {
            const description = notes.trim() === "" ? null : notes;
            if (description !== todo.description) void update(todo, { description });
          }}
        />
      </label>
      <div className="flex flex-wrap gap-3">
        <label className="text-meta text-soft">
          {t("todos.due")}
          <input type="date" className={cn(field, "h-8")} value={todo.due ?? ""} onChange={(e) => void update(todo, { due: e.target.value === "" ? null : e.target.value })} />
        </label>
        <label className="text-meta text-soft">
          {t("todos.priority")}
          <select className={cn(field, "h-8")} value={todo.priority} onChange={(e) => void update(todo, { priority: e.target.value as TodoRow["priority"] })}>
            {(["low", "medium", "high"] as const).map((p) => (
              <option key={p} value={p}>
                {t("todos.priorities", p)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div>
        <p className="m-0 text-meta text-soft">{t("todos.subtasksTitle")}</p>
        <ul className="m-0 list-none p-0">
          {todo.subtasks.map((s) => (
            <li key={s.id} className="flex items-center gap-2 py-0.5">
              <input type="checkbox" checked={s.done} aria-label={t(s.done ? "todos.markOpen" : "todos.markDone", s.title)} onChange={(e) => setSubtasks(todo.subtasks.map((x) => (x.id === s.id ? { ...x, done: e.target.checked } : x)))} />
              <span className={cn("flex-1 text-body", s.done && "text-soft line-through")} dir="auto">
                {s.title}
              </span>
              <button type="button" aria-label={t("todos.removeSubtask", s.title)} className="press rounded-full p-1 text-soft hover:bg-hover" onClick={() => setSubtasks(todo.subtasks.filter((x) => x.id !== s.id))}>
                <X size={12} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
        <input
          className={cn(field, "h-8")}
          placeholder={t("todos.addSubtask")}
          aria-label={t("todos.addSubtask")}
          maxLength={SUBTASK_MAX}
          value={subtask}
          dir="auto"
          onChange={(e) => setSubtask(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.nativeEvent.isComposing || subtask.trim() === "") return;
            setSubtasks([...todo.subtasks, { id: uuidv7(), title: subtask.trim(), done: false }]);
            setSubtask("");
          }}
        />
      </div>
      <div>
        <PillButton onClick={() => void remove(todo)} className="text-record">
          <Trash size={14} aria-hidden="true" />
          {t("todos.delete")}
        </PillButton>
      </div>
    </div>
  );
}
