// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ConfirmDialog,
  ToastStack,
  chipColors,
  contrast,
  currentToasts,
  hexToRgb,
  markAfterNextPaint,
  resetToasts,
  setTextSize,
  showToast,
  useFramesLater,
} from "../src/index";

describe("chipColors", () => {
  it.each([
    ["yellow", "light"],
    ["yellow", "dark"],
    ["teal", "light"],
    ["#FFFF00", "light"],
    ["#101010", "dark"],
  ] as const)("%s in %s gives a text readable on its background", (colour, theme) => {
    const c = chipColors(colour, theme)!;
    expect(contrast(hexToRgb(c.fg)!, hexToRgb(c.bg)!)).toBeGreaterThanOrEqual(4.5);
  });

  it("mixes yellow toward the light surface and darkens its text", () => {
    const c = chipColors("yellow", "light")!;
    expect(c.dot).toBe("#e2b007");
    // 0.16 of #e2b007 over #fcfcf8
    expect(c.bg).toBe("#f8f0d1");
    expect(c.fg).not.toBe("#e2b007");
    const [r, g] = hexToRgb(c.fg)!;
    expect(r).toBeLessThan(0xe2);
    expect(g).toBeLessThan(0xb0);
  });

  it("lower-cases hexadecimal colours and refuses what is no colour", () => {
    expect(chipColors("#3B82F6", "light")!.dot).toBe("#3b82f6");
    expect(chipColors("blue", "dark")!.dot).toBe("#3b82f6");
    for (const bad of ["not a colour", "#3b82f", "rgb(1,2,3)", "", "Blue"]) expect(chipColors(bad, "light")).toBeUndefined();
  });
});

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetToasts();
  });
  afterEach(() => {
    cleanup();
    resetToasts();
    vi.useRealTimers();
  });

  it("keeps three: a fourth pushes the oldest out; an id shown again keeps its place and age", () => {
    const a = showToast({ title: "a" });
    showToast({ title: "b" });
    showToast({ title: "c" });
    expect(a).toBe("toast-1");
    showToast({ title: "d" });
    expect(currentToasts().map((t) => t.title)).toEqual(["b", "c", "d"]);

    resetToasts();
    showToast({ id: "x", title: "first" });
    vi.advanceTimersByTime(3000);
    showToast({ title: "other" });
    expect(showToast({ id: "x", title: "second" })).toBe("x");
    expect(currentToasts().map((t) => t.title)).toEqual(["second", "other"]);
    vi.advanceTimersByTime(2001);
    expect(currentToasts().map((t) => t.title)).toEqual(["other"]);
  });

  it.each([
    [{ tone: "error" as const, title: "e" }, 8000],
    [{ title: "a", action: { label: "Go", onClick: () => {} } }, 7000],
    [{ tone: "success" as const, title: "s" }, 5000],
    [{ tone: "error" as const, title: "e", duration: 1000 }, 1000],
  ])("%o stays %i ms", (options, ms) => {
    showToast(options);
    vi.advanceTimersByTime(ms - 1);
    expect(currentToasts()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(currentToasts()).toHaveLength(0);
  });

  it("keeps a lasting toast until it is closed or replaced, then times the replacement", () => {
    showToast({ id: "x", title: "lasting", duration: Infinity });
    vi.advanceTimersByTime(24 * 3_600_000);
    expect(currentToasts().map((t) => t.title)).toEqual(["lasting"]);
    showToast({ id: "x", title: "still lasting", duration: Infinity });
    vi.advanceTimersByTime(60_000);
    expect(currentToasts().map((t) => t.title)).toEqual(["still lasting"]);
    showToast({ id: "x", title: "timed" });
    vi.advanceTimersByTime(4999);
    expect(currentToasts().map((t) => t.title)).toEqual(["timed"]);
    vi.advanceTimersByTime(1);
    expect(currentToasts()).toHaveLength(0);
  });

  it("pauses while hovered and leaves at least 800 ms after the pointer leaves", () => {
    render(<ToastStack />);
    act(() => void showToast({ title: "hello", body: "there" }));
    const region = screen.getByRole("region", { name: "Messages" });
    act(() => void vi.advanceTimersByTime(4900));
    fireEvent.pointerEnter(region);
    act(() => void vi.advanceTimersByTime(60_000));
    expect(screen.getByText("hello")).toBeTruthy();
    fireEvent.pointerLeave(region);
    act(() => void vi.advanceTimersByTime(799));
    expect(screen.queryByText("hello")).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByText("hello")).toBeNull();
  });

  it("announces the latest, errors assertively, and closes on its button", () => {
    render(<ToastStack />);
    act(() => void showToast({ title: "Saved" }));
    expect(screen.getByRole("status").textContent).toBe("Saved");
    act(() => void showToast({ tone: "error", title: "Failed", body: "No network" }));
    expect(screen.getByRole("alert").textContent).toBe("Failed. No network");
    fireEvent.click(screen.getAllByRole("button", { name: "Close" })[1]!);
    expect(currentToasts().map((t) => t.title)).toEqual(["Saved"]);
  });
});

describe("ConfirmDialog", () => {
  afterEach(cleanup);

  function Harness({ onConfirm = () => {} }: { onConfirm?: () => void }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>Open</button>
        <ConfirmDialog
          open={open}
          title="Delete?"
          description="It goes for good."
          confirmLabel="Delete"
          tone="destructive"
          onConfirm={onConfirm}
          onCancel={() => setOpen(false)}
        />
      </>
    );
  }

  it("makes the page inert, focuses confirm, keeps Tab inside, and Escape gives the focus back", () => {
    render(<Harness />);
    const opener = screen.getByText("Open");
    opener.focus();
    fireEvent.click(opener);
    const confirm = screen.getByRole("button", { name: "Delete" });
    expect(document.activeElement).toBe(confirm);
    expect(opener.closest("[inert]")).not.toBeNull();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(confirm);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(opener.closest("[inert]")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("text size", () => {
  it("marks the root for every size but the default and stores the choice", () => {
    setTextSize("larger");
    expect(document.documentElement.getAttribute("data-text-size")).toBe("larger");
    expect(localStorage.getItem("zuvo:text-size")).toBe("larger");
    setTextSize("default");
    expect(document.documentElement.hasAttribute("data-text-size")).toBe(false);
  });
});

describe("markAfterNextPaint", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    performance.clearMarks();
  });
  afterEach(() => vi.useRealTimers());
  const marks = (name: string) => performance.getEntriesByName(name, "mark").map((m) => (m as PerformanceMark).detail);

  it("marks after the frame that follows it, keeps the latest mark only, and a cancel leaves none", () => {
    markAfterNextPaint("t:painted", 1);
    expect(marks("t:painted")).toEqual([]);
    vi.advanceTimersToNextFrame();
    expect(marks("t:painted")).toEqual([]); // the frame callback ran: the paint is still to come
    vi.runOnlyPendingTimers();
    expect(marks("t:painted")).toEqual([1]);
    markAfterNextPaint("t:painted", 2);
    vi.advanceTimersToNextFrame();
    vi.runOnlyPendingTimers();
    expect(marks("t:painted")).toEqual([2]);
    const cancel = markAfterNextPaint("t:painted", 3);
    vi.advanceTimersToNextFrame();
    cancel();
    vi.runOnlyPendingTimers();
    expect(marks("t:painted")).toEqual([2]);
  });
});

describe("useFramesLater", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
  });
  afterEach(() => vi.useRealTimers());

  function Shown({ value, frames }: { value: string; frames: number }) {
    return <span data-testid="shown">{useFramesLater(value, frames)}</span>;
  }
  const shownText = () => screen.getByTestId("shown").textContent;
  const frame = () => act(() => void vi.advanceTimersToNextFrame());

  it("shows a change the given number of frames later, ends on the latest of changes made meanwhile, and at once for no frames", () => {
    const { rerender } = render(<Shown value="0:01" frames={2} />);
    expect(shownText()).toBe("0:01");
    rerender(<Shown value="0:02" frames={2} />);
    expect(shownText()).toBe("0:01");
    frame();
    expect(shownText()).toBe("0:01");
    frame();
    expect(shownText()).toBe("0:02");
    rerender(<Shown value="0:03" frames={2} />);
    frame();
    rerender(<Shown value="0:04" frames={2} />);
    frame();
    expect(shownText()).toBe("0:02");
    frame();
    expect(shownText()).toBe("0:04");
    rerender(<Shown value="0:05" frames={0} />);
    expect(shownText()).toBe("0:05");
    cleanup();
  });

  it("asks for no frame while the page is hidden, and starts from the latest value once it is shown again", () => {
    const setHidden = (hidden: boolean) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
      act(() => void document.dispatchEvent(new Event("visibilitychange")));
    };
    try {
      const { rerender } = render(<Shown value="0:01" frames={2} />);
      setHidden(true);
      rerender(<Shown value="0:02" frames={2} />);
      expect(shownText()).toBe("0:02");
      expect(vi.getTimerCount()).toBe(0);
      setHidden(false);
      expect(shownText()).toBe("0:02");
      rerender(<Shown value="0:03" frames={2} />);
      expect(shownText()).toBe("0:02");
      frame();
      frame();
      expect(shownText()).toBe("0:03");
    } finally {
      Reflect.deleteProperty(document, "visibilityState");
      cleanup();
    }
  });
});
