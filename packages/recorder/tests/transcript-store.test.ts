import type { TranscriptSegment } from "@zuvo/contract";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LiveTranscriptStore, type HeardPlan, type RecordingHandle, type TranscriptClient, timeText } from "../src/transcript-store";

const ID = "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b";
const seg = (s: number, e: number, sp: number | null, t: string): TranscriptSegment => ({ s, e, sp, t });

/** A stand-in for the service: records calls, holds what it was sent. */
function service() {
  const held: TranscriptSegment[] = [];
  const calls = { sync: [] as { base: number; n: number; yourNotes?: string; durationMs: number }[], highlight: [] as number[], plans: [] as number[], names: [] as Record<string, string>[] };
  let points: string[] = [];
  let plans: HeardPlan[] = [];
  let refuseNames = false;
  const client: TranscriptClient = {
    recordings: {
      sync: async (i) => {
        calls.sync.push({ base: i.base, n: i.segments.length, yourNotes: i.yourNotes, durationMs: i.durationMs });
        // A batch whose base lies past what it holds can't be placed: it answers what it holds.
        if (i.base <= held.length) held.splice(i.base, held.length - i.base, ...i.segments);
        return { stored: held.length };
      },
      highlight: async (i) => (calls.highlight.push(i.sinceMs), { points }),
      eventsSoFar: async (i) => (calls.plans.push(i.sinceMs), { events: plans }),
      setSpeakers: async (i) => (calls.names.push(i.names), refuseNames ? { error: "forbidden" } : { ok: true as const }),
    },
  };
  return {
    client,
    calls,
    held,
    setPoints: (p: string[]) => (points = p),
    setPlans: (p: HeardPlan[]) => (plans = p),
    refuseNames: () => (refuseNames = true),
  };
}

function setup(handle: Partial<RecordingHandle> = {}, svc = service()) {
  let clock = 0;
  let watchers = 0;
  const emits = vi.fn();
  const keep = { addSegments: vi.fn(async () => undefined), setStored: vi.fn(async () => undefined), addNote: vi.fn(async () => undefined), setNotesSent: vi.fn(async () => undefined) };
  const store = new LiveTranscriptStore({ client: svc.client, emit: emits, keep, mayLook: () => true, now: () => Date.now() });
  store.begin({ id: ID, clock: () => clock, paused: () => false, fromMs: 0, earlier: [], ...handle });
  return { store, svc, keep, emits, setClock: (ms: number) => (clock = ms), watch: () => store.watching(++watchers && 1) };
}

describe("LiveTranscriptStore turns", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("joins a speaker's segments within 60 s of the turn's start, and not at exactly 60 s", () => {
    const { store } = setup();
    store.onWords(ID, { settled: [seg(0, 500, 100, "a"), seg(59_999, 60_100, 100, "b"), seg(60_000, 60_200, 100, "c")], open: null, pending: "" });
    // 59,999 joins the turn begun at 0; 60,000 starts another.
    expect(store.turns.map((t) => [t.at, t.text])).toEqual([
      ["00:00", "a b"],
      ["01:00", "c"],
    ]);
  });

  it("freezes turns behind the last settled one and keeps unchanged turns' objects", () => {
    const { store } = setup();
    store.onWords(ID, { settled: [seg(0, 1_000, 100, "one")], open: seg(1_000, 2_000, 101, "two"), pending: " thr" });
    const first = store.turns[0];
    expect(store.turn).toEqual({ text: "two thr", mutedFrom: 3 });
    store.onWords(ID, { settled: [seg(1_000, 2_000, 101, "two")], open: null, pending: " x" });
    expect(store.turns[0]).toBe(first);
    store.onWords(ID, { settled: [seg(3_000, 4_000, 100, "four")], open: null, pending: "" });
    expect(store.turns.map((t) => t.text)).toEqual(["one", "two", "four"]);
    expect(store.turns[0]).toBe(first);
    expect(store.turns[2]!.who).toMatchObject({ id: "live-100", name: "Speaker 1", initial: "1", known: false });
    expect(store.turns[1]!.who.name).toBe("Speaker 2");
    // An update that changes nothing visible leaves the list itself as it was.
    const list = store.turns;
    store.onWords(ID, { settled: [], open: null, pending: "" });
    expect(store.turns).toBe(list);
    // A frozen list once handed out never changes; a later freeze hands out a new one.
    const frozen = store.frozenTurns;
    expect(frozen.map((t) => t.text)).toEqual(["one", "two"]);
    store.onWords(ID, { settled: [], open: seg(4_000, 5_000, 100, "five"), pending: "" });
    expect(store.frozenTurns).toBe(frozen);
    store.onWords(ID, { settled: [seg(6_000, 7_000, 101, "six"), seg(8_000, 9_000, 100, "seven")], open: null, pending: "" });
    expect(frozen.map((t) => t.text)).toEqual(["one", "two"]);
    expect(store.frozenTurns.map((t) => t.text)).toEqual(["one", "two", "four", "six"]);
    expect(store.turns.map((t) => t.text)).toEqual(["one", "two", "four", "six", "seven"]);
  });

  it("shows pending words with no turns as an unknown speaker's, and Arabic script right to left", () => {
    const { store, setClock } = setup();
    setClock(65_000);
    store.onWords(ID, { settled: [], open: null, pending: "  hello" });
    expect(store.turns).toEqual([{ speaker: "unknown", who: { id: "unknown", name: "Someone", initial: "?", known: false }, at: "01:05", text: "" }]);
    store.onWords(ID, { settled: [seg(0, 10, 100, "سلام")], open: null, pending: "" });
    expect(store.turns[0]!.lang).toBe("fa");
    expect(timeText(3_725_000)).toBe("01:02:05");
  });

  it("names speakers at the service (trimmed) and renumbers the unnamed ones", async () => {
    const { store, svc } = setup();
    store.onWords(ID, { settled: [seg(0, 10, 100, "a"), seg(10, 20, 101, "b"), seg(20, 30, 102, "c")], open: null, pending: "" });
    expect(await store.nameSpeaker("live-101", "  Ana  ")).toBe(true);
    expect(svc.calls.names).toEqual([{ "101": "Ana" }]);
    expect(store.turns.map((t) => t.who.name)).toEqual(["Speaker 1", "Ana", "Speaker 2"]);
    expect(await store.nameSpeaker("live-100", "Bo")).toBe(true);
    expect(store.turns.map((t) => t.who.name)).toEqual(["Bo", "Ana", "Speaker 1"]);
    expect(await store.nameSpeaker("unknown", "X")).toBe(false);
    expect(await store.nameSpeaker("live-102", "   ")).toBe(false);
    svc.refuseNames();
    expect(await store.nameSpeaker("live-102", "Cy")).toBe(false);
    expect(store.turns[2]!.who.name).toBe("Speaker 1");
  });
});

describe("LiveTranscriptStore syncs", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends 1,200 segments in batches of 500, 500 and 200, each from the stored count", async () => {
    const { store, svc, keep } = setup();
    const many = Array.from({ length: 1_200 }, (_, i) => seg(i * 10, i * 10 + 5, 100, `w${i}`));
    store.onWords(ID, { settled: many, open: null, pending: "" });
    // What a batch leaves goes at the next trigger.
    for (let piece = 0; piece < 3; piece++) {
      store.pieceMade(ID);
      await vi.advanceTimersByTimeAsync(0);
    }
    await vi.advanceTimersByTimeAsync(10_000);
    expect(svc.calls.sync.map((c) => [c.base, c.n])).toEqual([
      [0, 500],
      [500, 500],
      [1_000, 200],
    ]);
    expect(keep.setStored).toHaveBeenLastCalledWith(ID, 1_200);
  });

  it("sends three notes added within 2 s in one sync, and the same note once", async () => {
    const { store, svc } = setup();
    store.addNote("a");
    await vi.advanceTimersByTimeAsync(900);
    store.addNote("b");
    store.addNote("b");
    await vi.advanceTimersByTimeAsync(900);
    store.addNote("c");
    await vi.advanceTimersByTimeAsync(1_999);
    expect(svc.calls.sync).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(svc.calls.sync).toEqual([{ base: 0, n: 0, yourNotes: "a\nb\nc", durationMs: 0 }]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(svc.calls.sync).toHaveLength(1);
  });

  it("checks every 5 s and syncs once 35 s passed since the last attempt and piece", async () => {
    const { store, svc } = setup();
    store.onWords(ID, { settled: [seg(0, 10, 100, "a")], open: null, pending: "" });
    await vi.advanceTimersByTimeAsync(34_999);
    expect(svc.calls.sync).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(5_001);
    expect(svc.calls.sync).toHaveLength(1);
  });

  it("continues from earlier segments and takes a lower stored count as the base", async () => {
    const svc = service();
    svc.held.push(seg(0, 1, 100, "x"));
    const earlier = [seg(0, 1, 100, "x"), seg(1, 2, 100, "y"), seg(2, 3, 100, "z")];
    const { store } = setup({ earlier }, svc);
    expect(store.turns).toHaveLength(0);
    store.onWords(ID, { settled: [seg(5, 6, 200, "new")], open: null, pending: "" });
    store.pieceMade(ID);
    await vi.advanceTimersByTimeAsync(5_000);
    // The service held only one: it answers 1, and the retry sends from there.
    expect(svc.calls.sync.map((c) => [c.base, c.n])).toEqual([
      [3, 1],
      [1, 3],
    ]);
    expect(svc.held.map((s) => s.t)).toEqual(["x", "y", "z", "new"]);
  });

  it("retries a failed sync from the same base and ignores another recording's words", async () => {
    const svc = service();
    const real = svc.client.recordings.sync;
    let fail = true;
    svc.client.recordings.sync = async (i) => {
      if (fail) throw new Error("offline");
      return real(i);
    };
    const { store } = setup({}, svc);
    store.onWords("0190a3b4-0000-7e8f-9a0b-1c2d3e4f5a6b", { settled: [seg(0, 1, 1, "other")], open: null, pending: "" });
    store.onWords(ID, { settled: [seg(0, 10, 100, "a")], open: null, pending: "" });
    store.pieceMade(ID);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.storedCount).toBe(0);
    fail = false;
    store.pieceMade(ID);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.storedCount).toBe(1);
    expect(svc.held.map((s) => s.t)).toEqual(["a"]);
  });
});

describe("LiveTranscriptStore insights and plans", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks key points only after 60 s of speech, while watched, at most every 120 s, keeping the last 8", async () => {
    const { store, svc, watch } = setup();
    svc.setPoints(["p1", "p2", "p3", "p4", "p5"]);
    store.onWords(ID, { settled: [seg(0, 59_999, 100, "long")], open: null, pending: "" });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(svc.calls.highlight).toHaveLength(0);
    store.onWords(ID, { settled: [seg(60_000, 60_001, 100, "more")], open: null, pending: "" });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(svc.calls.highlight).toHaveLength(0); // nobody watches
    watch();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(svc.calls.highlight).toEqual([0]);
    expect(store.insights?.keyPoints.items).toHaveLength(5);
    svc.setPoints(["p6", "p7", "p8", "p9", "p1"]);
    store.onWords(ID, { settled: [seg(70_000, 71_000, 101, "x")], open: null, pending: "" });
    await vi.advanceTimersByTimeAsync(105_000);
    expect(svc.calls.highlight).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(svc.calls.highlight).toEqual([0, 60_001]);
    expect(store.insights?.keyPoints.items).toEqual(["p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"]);
    expect(store.insights?.talkShare.map((s) => s.speaker)).toEqual(["live-100", "live-101"]);
  });

  it("asks for plans 300 s after it began, from 60 s before the last position asked, merging by event", async () => {
    const { store, svc } = setup();
    const plan = (eventId: string, title: string, extra: Partial<HeardPlan> = {}): HeardPlan => ({ eventId, title, day: "2026-12-15", time: null, saidAtMs: 1, added: false, calledOff: false, ...extra });
    svc.setPlans([plan("e1", "Lunch"), plan("e2", "Call")]);
    store.onWords(ID, { settled: [seg(0, 100_000, 100, "talk")], open: null, pending: "" });
    await vi.advanceTimersByTimeAsync(295_000);
    expect(svc.calls.plans).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(svc.calls.plans).toEqual([0]);
    svc.setPlans([plan("e1", "Lunch at one"), plan("e2", "Call", { calledOff: true })]);
    store.onWords(ID, { settled: [seg(200_000, 300_000, 100, "talk")], open: null, pending: "" });
    await vi.advanceTimersByTimeAsync(300_000);
    expect(svc.calls.plans).toEqual([0, 40_000]);
    expect(store.heard.map((h) => h.title)).toEqual(["Lunch at one"]);
  });

  it("answers the message keys of the transcript area", () => {
    const { store } = setup();
    expect([store.empty(), store.note()]).toEqual(["live.wordsConnecting", null]);
    store.setState(ID, "live");
    expect(store.empty()).toBe("live.wordsListening");
    store.setState(ID, "offline");
    expect([store.empty(), store.note()]).toEqual(["live.wordsOffline", "live.wordsOfflineShort"]);
    store.onWords(ID, { settled: [seg(0, 1, 100, "a")], open: null, pending: "" });
    store.setState(ID, "connecting");
    expect(store.note()).toBe("live.wordsReconnecting");
    store.setState(ID, "unavailable");
    store.setRefusal("live.wordsLimit");
    expect([store.empty(), store.note()]).toEqual(["live.wordsLimit", "live.wordsUnavailableShort"]);
  });
});
