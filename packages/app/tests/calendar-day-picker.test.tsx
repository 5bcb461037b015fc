// @vitest-environment happy-dom
// The event editor's day picker: stepping through months and years, the chosen day marked and
// picked, and the arrow keys carrying the focus into the months around.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { AdapterLanguageProvider } from "../src/i18n/react";
import { MonthPicker } from "../src/calendar/month-picker";

afterEach(cleanup);

// shown texts keep their last words together with no-break spaces
const named = (text: string) => new RegExp(`^${text.replace(/ /g, "[ \u00a0]")}$`);

function Picker({ start, lang = "en" }: { start: string; lang?: string }) {
  const [day, setDay] = useState(start);
  return (
    <AdapterLanguageProvider lang={lang}>
      <MonthPicker label="Day" day={day} today="2027-12-16" onPick={setDay} />
      <output data-chosen="">{day}</output>
    </AdapterLanguageProvider>
  );
}

const month = () => document.querySelector("[data-picker-month]")!.getAttribute("data-picker-month");
const dayButton = (day: string) => document.querySelector<HTMLButtonElement>(`[data-picker-day="${day}"]`);
const chosen = () => document.querySelector("[data-chosen]")!.textContent;
const pressed = () => [...document.querySelectorAll("[data-picker-day][aria-pressed=true]")].map((b) => b.getAttribute("data-picker-day"));

describe("the event editor's day picker", () => {
  it("steps from December into the next year and on to a leap day, and picks it keeping the month shown", () => {
    render(<Picker start="2027-12-31" />);
    expect(screen.getByText(named("December 2027"))).toBeTruthy();
    expect(pressed()).toEqual(["2027-12-31"]);
    expect(dayButton("2027-12-16")!.getAttribute("aria-current")).toBe("date");
    // Monday first, the last days of November leading in
    expect(document.querySelector("[data-picker-day]")!.getAttribute("data-picker-day")).toBe("2027-11-29");

    fireEvent.click(screen.getByRole("button", { name: named("Next month") }));
    expect(month()).toBe("2028-01");
    expect(screen.getByText(named("January 2028"))).toBeTruthy();
    // the chosen day is still marked where the grid shows it
    expect(pressed()).toEqual(["2027-12-31"]);
    fireEvent.click(screen.getByRole("button", { name: named("Next month") }));
    expect(month()).toBe("2028-02");
    expect(dayButton("2028-03-01")).not.toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Tuesday, 29 February 2028" }));
    expect(chosen()).toBe("2028-02-29");
    expect(pressed()).toEqual(["2028-02-29"]);
    expect(month()).toBe("2028-02");

    fireEvent.click(screen.getByRole("button", { name: named("Previous month") }));
    fireEvent.click(screen.getByRole("button", { name: named("Previous month") }));
    fireEvent.click(screen.getByRole("button", { name: named("Previous month") }));
    expect(month()).toBe("2027-11");
    expect(chosen()).toBe("2028-02-29");
  });

  it.each([
    ["en", "ArrowRight", "2028-01-31", "2028-02-01", "2028-02"],
    ["en", "ArrowUp", "2028-01-03", "2027-12-27", "2027-12"],
    ["en", "ArrowDown", "2028-01-31", "2028-02-07", "2028-02"],
    // right to left, the next day is on the left
    ["fa", "ArrowLeft", "2028-01-31", "2028-02-01", "2028-02"],
    ["fa", "ArrowRight", "2028-01-01", "2027-12-31", "2027-12"],
  ])("in %s, %s from %s moves the focus to %s, showing its month", async (lang, key, from, to, shown) => {
    render(<Picker start={from} lang={lang} />);
    // one day is in the tab order: the chosen one
    expect([...document.querySelectorAll("[data-picker-day][tabindex='0']")].map((b) => b.getAttribute("data-picker-day"))).toEqual([from]);
    act(() => dayButton(from)!.focus());
    fireEvent.keyDown(dayButton(from)!, { key });
    await waitFor(() => expect(document.activeElement?.getAttribute("data-picker-day")).toBe(to));
    expect(month()).toBe(shown);
    expect(dayButton(to)!.tabIndex).toBe(0);
    // moving isn't choosing
    expect(chosen()).toBe(from);
  });
});
