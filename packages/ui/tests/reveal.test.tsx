// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  EMPTY_STREAM,
  FONTS_WAIT_MS,
  StreamingText,
  advanceStream,
  glowLevel,
  whenRevealable,
  wordStagger,
  type StreamState,
} from "../src/index";

/** Grows a stream one part at a time. */
function grow(parts: string[], mutedFrom?: (text: string) => number): StreamState {
  let s = EMPTY_STREAM;
  let text = "";
  for (const part of parts) {
    text += part;
    s = advanceStream(s, text, mutedFrom?.(text));
  }
  return s;
}
const shape = (s: StreamState) => s.segments.map((g) => [g.start, g.text, g.animate]);

describe("streaming text segments", () => {
  it("appends what is added as a segment that fades in, and replaces any other change plainly", () => {
    let s = advanceStream(EMPTY_STREAM, "Hello");
    expect(shape(s)).toEqual([[0, "Hello", true]]);
    s = advanceStream(s, "Hello there");
    expect(shape(s)).toEqual([
      [0, "Hello", true],
      [5, " there", true],
    ]);
    // the same text again changes nothing, not even the object
    expect(advanceStream(s, "Hello there")).toBe(s);
    const keys = s.segments.map((g) => g.key);
    const replaced = advanceStream(s, "Hello their");
    expect(shape(replaced)).toEqual([[0, "Hello their", false]]);
    expect(keys).not.toContain(replaced.segments[0]!.key);
    expect(advanceStream(replaced, "").segments).toEqual([]);
  });

  it("merges all but the last four into one plain segment from 24 segments on", () => {
    const parts = Array.from({ length: 24 }, (_, i) => ` w${i}`);
    const s = grow(parts.slice(0, 23));
    expect(s.segments).toHaveLength(23);
    const merged = advanceStream(s, s.text + parts[23]);
    const whole = merged.text;
    expect(merged.segments).toHaveLength(5);
    expect(merged.segments[0]).toMatchObject({ start: 0, text: parts.slice(0, 20).join(""), animate: false });
    expect(shape(merged).slice(1)).toEqual(parts.slice(20).map((p) => [whole.indexOf(p), p, true]));
    // the merged segment keeps the first one's key, so it is updated in place; the kept keep theirs
    expect(merged.segments.map((g) => g.key)).toEqual([0, 20, 21, 22, 23]);
    // and growing on merges again only when 24 are reached
    expect(grow([...parts, ...Array.from({ length: 18 }, (_, i) => ` x${i}`)]).segments).toHaveLength(23);
  });

  it("keeps the segments apart while the fourth-last begins after the muted position", () => {
    const parts = Array.from({ length: 24 }, (_, i) => ` w${i}`);
    const fourthLast = parts.slice(0, 20).join("").length;
    // muted from just before the fourth-last segment: nothing merges
    const held = grow(parts, () => fourthLast - 1);
    expect(held.segments).toHaveLength(24);
    // the muted position reaching it (the words turned final) merges, with the text unchanged
    const merged = advanceStream(held, held.text, fourthLast);
    expect(merged.segments).toHaveLength(5);
    expect(merged.text).toBe(held.text);
  });
});

describe("word reveal timing", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("starts words 0.05 s apart, or 1 ÷ the number of words when that is less", () => {
    expect([1, 10, 20, 40, 100].map(wordStagger)).toEqual([0.05, 0.05, 0.05, 0.025, 0.01]);
  });

  it("waits for the fonts, at most 1.5 s", async () => {
    vi.useFakeTimers();
    let fontsReady!: () => void;
    const ready = new Promise<void>((ok) => (fontsReady = ok));
    Object.defineProperty(document, "fonts", { value: { ready }, configurable: true });
    try {
      const slow = vi.fn();
      whenRevealable(document.body, {}, slow);
      await vi.advanceTimersByTimeAsync(FONTS_WAIT_MS - 1);
      expect(slow).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(slow).toHaveBeenCalledTimes(1);

      const quick = vi.fn();
      const cancelled = vi.fn();
      whenRevealable(document.body, {}, quick);
      whenRevealable(document.body, {}, cancelled)();
      fontsReady();
      await vi.advanceTimersByTimeAsync(0);
      expect(quick).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(FONTS_WAIT_MS);
      expect(quick).toHaveBeenCalledTimes(1);
      expect(cancelled).not.toHaveBeenCalled();
      expect(slow).toHaveBeenCalledTimes(1);
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }
  });

  it("with inView, starts once 10% of the element is inside the view", async () => {
    const seen: Array<(entries: Array<{ isIntersecting: boolean; intersectionRatio: number }>) => void> = [];
    const options: unknown[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: (typeof seen)[number], o: unknown) {
          seen.push(callback);
          options.push(o);
        }
        observe() {}
        disconnect() {}
      },
    );
    const go = vi.fn();
    whenRevealable(document.body, { inView: true }, go);
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    expect(options[0]).toEqual({ threshold: 0.1 });
    seen[0]!([{ isIntersecting: true, intersectionRatio: 0.05 }]);
    expect(go).not.toHaveBeenCalled();
    seen[0]!([{ isIntersecting: true, intersectionRatio: 0.1 }]);
    seen[0]!([{ isIntersecting: true, intersectionRatio: 0.5 }]);
    expect(go).toHaveBeenCalledTimes(1);
  });
});

describe("StreamingText", () => {
  afterEach(cleanup);

  it("fades in only the added words, each later than the one before, and mutes from the position given", () => {
    const { container, rerender } = render(<StreamingText text="We start" mutedFrom={3} />);
    const words = () => Array.from(container.querySelectorAll<HTMLElement>("[data-word]"));
    const first = words();
    expect(first.map((w) => [w.textContent, w.style.animationDelay, w.classList.contains("text-muted")])).toEqual([
      ["We", "0s", false],
      ["start", "0.05s", true],
    ]);
    act(() => rerender(<StreamingText text="We start now with" mutedFrom={9} />));
    const after = words();
    // the words already shown are the same elements (their fade is not played again)
    expect(after.slice(0, 2)).toEqual(first);
    expect(after.slice(2).map((w) => [w.textContent, w.style.animationDelay, w.classList.contains("text-muted")])).toEqual([
      ["now", "0s", true],
      ["with", "0.05s", true],
    ]);
    expect(first[1]!.classList.contains("text-muted")).toBe(false);
    // a word that the muted position cuts is muted from there on
    act(() => rerender(<StreamingText text="We start now with" mutedFrom={11} />));
    expect(after[2]!.querySelector(".text-muted")!.textContent).toBe("w");
    // another text replaces it all, without fading
    act(() => rerender(<StreamingText text="Something else" />));
    expect(words()).toEqual([]);
    expect(container.textContent).toBe("Something else");
  });
});

describe("voice glow level", () => {
  it("hears nothing up to the threshold, rises by the attack and falls by the release", () => {
    expect(glowLevel(0, 0.015)).toBe(0);
    expect(glowLevel(0, Number.NaN)).toBe(0);
    // 0.2 × 3.1 = 0.62, approached by 0.325 of the way
    expect(glowLevel(0, 0.2)).toBeCloseTo(0.62 * 0.325, 10);
    // loud readings are capped at 1
    expect(glowLevel(0, 0.9)).toBeCloseTo(0.325, 10);
    // falling: 0.86 of what is above the new reading is kept
    expect(glowLevel(0.8, 0)).toBeCloseTo(0.688, 10);
    expect(glowLevel(0.8, 0.1)).toBeCloseTo(0.31 + (0.8 - 0.31) * 0.86, 10);
  });
});
