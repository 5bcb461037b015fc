// How the to-dos page orders what is open and what is done.
import { daysBetween } from "../calendar/layout";

export type TodoGroup = "overdue" | "today" | "week" | "later" | "none";
export const GROUP_ORDER: readonly TodoGroup[] = ["overdue", "today", "week", "later", "none"];
/** A to-do due within this many days from today is due this week. */
export const WEEK_DAYS = 7;
export const TITLE_MAX = 300;
export const NOTES_MAX = 4000;
export const SUBTASK_MAX = 200;

export interface TodoLike {
  id: string;
  due: string | null;
  order: number;
  done: boolean;
  completedAt: Date | string | null;
}

/** The group an open to-do falls in on `today` (both YYYY-MM-DD). */
export function groupOf(due: string | null, today: string): TodoGroup {
  if (due === null) return "none";
  const days = daysBetween(today, due);
  if (Number.isNaN(days)) return "none";
  if (days < 0) return "overdue";
  if (days === 0) return "today";
  return days <= WEEK_DAYS ? "week" : "later";
}

/** Open to-dos in their groups (empty groups left out), each by due day, then `order`. */
export function groupOpen<T extends TodoLike>(todos: readonly T[], today: string): Array<{ group: TodoGroup; items: T[] }> {
  const open = todos.filter((t) => !t.done).sort((a, b) => (a.due ?? "").localeCompare(b.due ?? "") || a.order - b.order);
  return GROUP_ORDER.map((group) => ({ group, items: open.filter((t) => groupOf(t.due, today) === group) })).filter((g) => g.items.length > 0);
}

const completedMs = (t: TodoLike) => (t.completedAt === null ? 0 : new Date(t.completedAt).getTime() || 0);
/** Done to-dos, the most recently completed first. */
export function sortDone<T extends TodoLike>(todos: readonly T[]): T[] {
  return todos.filter((t) => t.done).sort((a, b) => completedMs(b) - completedMs(a));
}
