// The event editor's "Day": a month of days, Monday first as in the month view, with the chosen day
// marked and "Previous month"/"Next month" stepping across years. The arrow keys move between days
// (the grid follows into the month around); only one day at a time is in the tab order.
import { CaretLeft, CaretRight } from "@zuvo/icons";
import { cn } from "@zuvo/ui";
import { useRef, useState, type KeyboardEvent } from "react";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import { addDays, monthStart, monthWeeks } from "./layout";
import { addCalendarTexts } from "../i18n/catalogs/calendar-en";

addCalendarTexts();

/** The days an arrow key moves by, in a grid read in `dir`; null for any other key. */
export function arrowStep(key: string, dir: "ltr" | "rtl"): number | null {
  const forward = dir === "rtl" ? -1 : 1;
  switch (key) {
    case "ArrowRight":
      return forward;
    case "ArrowLeft":
      return -forward;
    case "ArrowUp":
      return -7;
    case "ArrowDown":
      return 7;
    default:
      return null;
  }
}

const noon = (day: string) => new Date(`${day}T12:00:00`);

export function MonthPicker({ label, day, today, onPick }: { label: string; day: string; today: string; onPick: (day: string) => void }) {
  const t = useTranslator();
  const [month, setMonth] = useState(() => monthStart(day));
  // the day that takes the tab stop when the chosen one isn't in the shown month
  const [focusDay, setFocusDay] = useState<string | null>(null);
  const grid = useRef<HTMLDivElement>(null);
  const weeks = monthWeeks(month);
  const shown = month.slice(0, 7);
  const tabDay = day.startsWith(shown) ? day : focusDay?.startsWith(shown) ? focusDay : month;

  const step = (by: number) => {
    setMonth(monthStart(month, by));
    setFocusDay(null);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>, from: string) => {
    const by = arrowStep(e.key, t.dir);
    if (by === null) return;
    e.preventDefault();
    const to = addDays(from, by);
    setFocusDay(to);
    if (!to.startsWith(shown)) setMonth(monthStart(to));
    // the day's button exists once the month around it is drawn
    requestAnimationFrame(() => grid.current?.querySelector<HTMLButtonElement>(`[data-picker-day="${to}"]`)?.focus());
  };

  return (
    <div role="group" aria-label={label} className="mt-1 rounded-control border border-line p-2" data-event-day={day}>
      <div className="flex items-center gap-1">
        <button type="button" aria-label={t("calendar.previousMonth")} title={t("calendar.previousMonth")} onClick={() => step(-1)} className="press flex size-7 items-center justify-center rounded-full text-soft hover:bg-hover">
          <CaretLeft size={14} className="rtl:-scale-x-100" />
        </button>
        <span className="flex-1 text-center text-label font-medium text-fg" aria-live="polite" data-picker-month={shown}>
          {formatDate(t.lang, noon(month), { month: "long", year: "numeric" })}
        </span>
        <button type="button" aria-label={t("calendar.nextMonth")} title={t("calendar.nextMonth")} onClick={() => step(1)} className="press flex size-7 items-center justify-center rounded-full text-soft hover:bg-hover">
          <CaretRight size={14} className="rtl:-scale-x-100" />
        </button>
      </div>
      <div ref={grid} className="mt-1 grid grid-cols-7 gap-0.5 text-center">
        {weeks[0]!.map((d) => (
          <span key={d} aria-hidden="true" className="py-0.5 text-caption text-muted">
            {formatDate(t.lang, noon(d), { weekday: "short" })}
          </span>
        ))}
        {weeks.flat().map((d) => {
          const chosen = d === day;
          return (
            <button
              key={d}
              type="button"
              aria-label={formatDate(t.lang, noon(d), { weekday: "long", day: "numeric", month: "long", year: "numeric" })}
              aria-pressed={chosen}
              aria-current={d === today ? "date" : undefined}
              tabIndex={d === tabDay ? 0 : -1}
              onClick={() => onPick(d)}
              onKeyDown={(e) => onKeyDown(e, d)}
              className={cn(
                "press h-8 rounded-full text-meta hover:bg-hover",
                d.startsWith(shown) ? "text-fg" : "text-muted",
                d === today && !chosen && "font-medium text-primary",
                chosen && "bg-primary text-on-primary hover:bg-primary",
              )}
              data-picker-day={d}
            >
              {formatDate(t.lang, noon(d), { day: "numeric" })}
            </button>
          );
        })}
      </div>
    </div>
  );
}
