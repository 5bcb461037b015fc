import { describe, expect, it } from "vitest";
import { sampleCard } from "../src/prompt/command";
import { cardCountdownMs, formatRecordedLength, joinAppNames, platformKind, usingMicrophoneText } from "../src/prompt/texts";

const app = (name: string) => ({ id: `id.${name}`, name });

describe("prompt texts", () => {
  it.each([
    [[], "An app", "An app is using the microphone."],
    [["Zoom"], "Zoom", "Zoom is using the microphone."],
    [["Zoom", "Google Chrome"], "Zoom and Google Chrome", "Zoom and Google Chrome are using the microphone."],
    [["A", "B", "C"], "A, B and C", "A, B and C are using the microphone."],
    [["<b>x</b>", ""], "<b>x</b> and ", "<b>x</b> and  are using the microphone."],
  ])("names %j", (names, joined, using) => {
    const apps = names.map(app);
    expect(joinAppNames(apps)).toBe(joined);
    expect(usingMicrophoneText(apps)).toBe(using);
  });

  it.each([
    [0, "1 s"],
    [400, "1 s"],
    [1_499, "1 s"],
    [1_500, "2 s"],
    [29_499, "29 s"],
    [29_999, "30 s"],
    [30_000, "1 min"],
    [89_999, "1 min"],
    [90_000, "2 min"],
    [42 * 60_000, "42 min"],
    [2_520_000, "42 min"],
    [10 * 3_600_000, "600 min"],
  ])("recorded length of %i ms is %s", (ms, text) => {
    expect(formatRecordedLength(ms)).toBe(text);
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
  ])("platform of %s", (agent, kind) => {
    expect(platformKind(agent)).toBe(kind);
  });

  it.each([
    ["ask", 15_000],
    ["recording", 4_000],
    ["saved", 6_000],
    ["ended", 60_000],
    ["starting", undefined],
    ["failed", undefined],
    ["silent", undefined],
    ["constructor", undefined],
    ["poll", undefined],
  ])("countdown of a %s card", (kind, ms) => {
    expect(cardCountdownMs(kind)).toBe(ms);
  });

  it("picks the preview's sample card from the address", () => {
    expect(sampleCard("")).toMatchObject({ kind: "ask", apps: [{}, { id: "com.google.Chrome", name: "Google Chrome" }] });
    expect(sampleCard("?card=saved")).toEqual({ kind: "saved", durationMs: 2_520_000, dir: "/tmp" });
    expect(sampleCard("?card=silent")).toEqual({ kind: "silent", channel: "system" });
    expect(sampleCard("?card=nothing")).toBeNull();
    expect(sampleCard("?card=toString")).toBeNull();
  });
});
