import { describe, expect, it } from "vitest";
import { SegmentBuilder, parseSpeaker, pendingText, type SpeechToken } from "../src/segments";

// Connection 1's mapping: k × 100 + the service's speaker − 1.
const conn1 = (sp: number | null) => (sp === null ? null : 100 + sp);
const word = (text: string, start: number, end: number, speaker?: unknown): SpeechToken => ({ text, start_ms: start, end_ms: end, speaker });

function build(tokens: SpeechToken[], offset = 0) {
  const b = new SegmentBuilder(offset, conn1);
  b.push(tokens);
  const before = b.take();
  b.close();
  return { before, all: [...before, ...b.take()] };
}

describe("SegmentBuilder", () => {
  it("numbers speakers by connection and splits on a new speaker's word", () => {
    const { before, all } = build([word(" hello", 0, 400, 1), word(" there", 500, 900, 2)], 10_000);
    expect(before).toEqual([{ s: 10_000, e: 10_400, sp: 100, t: "hello" }]);
    expect(all[1]).toEqual({ s: 10_500, e: 10_900, sp: 101, t: "there" });
  });

  it("splits on a speaker change only where a new word begins", () => {
    const { all } = build([word(" hel", 0, 100, 1), word("lo", 100, 200, 2), word(" you", 300, 400, 2)]);
    expect(all).toEqual([
      { s: 0, e: 200, sp: 100, t: "hello" },
      { s: 300, e: 400, sp: 101, t: "you" },
    ]);
  });

  it.each([
    ["a pause of 2,000 ms joins", 2_000, 1],
    ["a pause of 2,001 ms splits", 2_001, 2],
  ])("%s", (_name, gap, segments) => {
    expect(build([word(" a", 0, 100, 1), word(" b", 100 + gap, 200 + gap, 1)]).all).toHaveLength(segments);
  });

  it.each([
    ["45,000 ms long goes on", 45_000, 1],
    ["45,001 ms long is closed at the next word", 45_001, 2],
  ])("a segment %s", (_name, length, segments) => {
    const tokens = [word(" a", 0, 1_000, 1)];
    for (let at = 1_000; at < length; at += 1_000) tokens.push(word(" w", at, Math.min(at + 1_000, length), 1));
    tokens.push(word(" z", length, length + 100, 1));
    expect(build(tokens).all).toHaveLength(segments);
  });

  it("closes on <end>, skips <fin>, empty and leading blank tokens, and takes the speaker once known", () => {
    const b = new SegmentBuilder(0, conn1);
    b.push([{ text: "  " }, word(" one", 0, 10), { text: "<fin>" }, { text: "" }, word(" two", 20, 30, 3), { text: "<end>" }]);
    expect(b.take()).toEqual([{ s: 0, e: 30, sp: 102, t: "one two" }]);
    expect(b.open).toBeNull();
    // Without times a token continues from the open segment's end.
    b.push([word(" x", 50, 60), { text: " y" }]);
    expect(b.open).toEqual({ s: 50, e: 60, sp: null, t: "x y" });
  });

  it.each([
    [1, 0],
    [2, 1],
    [" 3 ", 2],
    [0, null],
    [1.5, null],
    ["-1", null],
    ["x", null],
    [null, null],
  ])("parses the service's speaker %j as %j", (given, parsed) => {
    expect(parseSpeaker(given)).toBe(parsed);
  });

  it("gives the pending words without markers or final tokens", () => {
    expect(pendingText([{ text: " a", is_final: true }, { text: " b" }, { text: "<end>" }, { text: "<fin>" }, { text: " c" }])).toBe(" b c");
  });
});
