// The calendar week's layout of 500 timed events (about 71 a day, many overlapping, some without
// an end or running past midnight, a few all-day): each day's lanes and clusters, as the week
// view computes them when the list arrives.
import { bench, describe } from "vitest";
import { layoutDay, timeOf, weekDays } from "../src/calendar/layout";

const days = weekDays("2026-12-16");
const events = Array.from({ length: 500 }, (_, i) => {
  const start = (i * 7919) % (24 * 60 - 15);
  const length = 15 + ((i * 104_729) % 180);
  return {
    id: String(i),
    day: days[i % 7]!,
    start: i % 25 === 0 ? null : timeOf(start),
    end: i % 9 === 0 ? null : timeOf(Math.min(start + length, 24 * 60 - 1)),
  };
});

describe("calendar week of 500 events", () => {
  bench("lanes of every day", () => {
    for (const day of days) layoutDay(events.filter((e) => e.day === day));
  });
});
