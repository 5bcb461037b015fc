// @vitest-environment happy-dom
// Reading a recording in another language: the check against a scripted service on a clock that
// jumps instead of waiting, and the page's hook that restores the language and checks again when
// the written parts change.
import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { ServiceProvider, type ServiceClient } from "@zuvo/api-client";
import type { Clock, RecordingDetail, Translation } from "@zuvo/contract";
import { recordingDetail } from "@zuvo/fake-service";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { describeRefusal, unreachableText } from "../src/index";
import { type Answer, jumpingClock, scriptedMethods } from "./scripted-service";
import { READING_IN_KEY } from "../src/recordings/export/choices";
import { READING_LIMIT_MS, READING_POLL_MS, checkReading, type ReadingClient, type ReadingState } from "../src/recordings/export/reading";
import { useReading } from "../src/recordings/export/translate-control";

const ID = "0190a6c2-4b1e-7000-8000-000000000001";

function service(clock: Clock, answers: Record<string, Answer>) {
  const { method, calls, of } = scriptedMethods(clock, answers);
  const client: ReadingClient = { translations: { list: method("list"), request: method("request"), get: method("get") } };
  return { client, calls, of };
}

const row = (status: "queued" | "working" | "ready" | "failed", over: Record<string, unknown> = {}) => ({
  language: "de",
  status,
  progress: status === "ready" ? 1 : 0,
  readable: status === "ready",
  stale: false,
  updatedAt: new Date(Date.UTC(2026, 11, 1)),
  ...over,
});
const translation = (over: Partial<Translation> = {}): Translation => ({
  language: "de",
  title: "Wöchentliche Runde",
  summaryMarkdown: "Wir haben den Plan besprochen.",
  notesMarkdown: "## Notizen",
  actionItems: [],
  transcript: [],
  stale: false,
  updatedAt: new Date(Date.UTC(2026, 11, 1)),
  ...over,
});

async function run(answers: Record<string, Answer>, check: Partial<Parameters<typeof checkReading>[1]> = {}) {
  const clock = jumpingClock();
  const svc = service(clock, answers);
  const states: ReadingState[] = [];
  await checkReading(svc.client, { recordingId: ID, language: "de", shown: null, ...check }, (s) => states.push(s), clock);
  return { ...svc, states, last: states[states.length - 1]!, clock };
}

describe("the reading check", () => {
  it("asks for a missing translation once, looks again every 2.5 s while it is made, then loads it", async () => {
    const r = await run({
      list: (_i: unknown, at: number) => (at === 0 ? [] : at < 3 * READING_POLL_MS ? [row("working")] : [row("ready")]),
      request: row("queued"),
      get: translation(),
    });
    expect(r.of("request")).toHaveLength(1);
    expect(r.of("request")[0]!.input).toEqual({ recordingId: ID, language: "de" });
    expect(r.of("list").map((c) => c.at)).toEqual([0, 2_500, 5_000, 7_500]);
    expect(r.of("get")).toHaveLength(1);
    expect(r.states.map((s) => s.kind)).toEqual(["checking", "translating", "translating", "translating", "shown"]);
    expect(r.last).toMatchObject({ kind: "shown", stale: false, translation: { summaryMarkdown: "Wir haben den Plan besprochen." } });
  });

  it("stops after 20 minutes of waiting with the slow text, having looked every 2.5 s", async () => {
    const r = await run({ list: [row("queued")] });
    expect(r.of("request")).toHaveLength(0);
    // from 0:00 to 20:00 inclusive, and no later
    expect(r.of("list")).toHaveLength(READING_LIMIT_MS / READING_POLL_MS + 1);
    expect(r.of("list").at(-1)!.at).toBe(READING_LIMIT_MS);
    expect(r.last).toMatchObject({ kind: "refused", failure: { body: "recordingExport.slow" } });
  });

  it.each([
    ["rate", "recordingExport.translateRate"],
    ["limit", "recordingExport.translateLimit"],
    ["invalid", "recordingExport.translateNotReady"],
    ["unavailable", "recordingExport.translateFailed"],
  ])("a request refused with %s shows its text", async (error, body) => {
    const r = await run({ list: [row("failed")], request: { error, message: "no" } });
    expect(r.last).toMatchObject({ kind: "refused", failure: { body } });
  });

  it("a translation that fails again after the one request is given up, not asked for twice", async () => {
    const r = await run({ list: (_i: unknown, at: number) => (at === 0 ? [] : [row("failed")]), request: row("queued") });
    expect(r.of("request")).toHaveLength(1);
    expect(r.last).toMatchObject({ kind: "refused", failure: { body: "recordingExport.translateFailed", args: ["German"] } });
  });

  it("a stale translation is shown as such, and only \"Update\" asks for a new one", async () => {
    const old = translation({ stale: true });
    const shown = await run({ list: [row("ready", { stale: true })], get: old });
    expect(shown.of("request")).toHaveLength(0);
    expect(shown.last).toMatchObject({ kind: "shown", stale: true });

    const newer = new Date(Date.UTC(2026, 11, 2));
    const updated = await run(
      {
        list: (_i: unknown, at: number) => (at === 0 ? [row("ready", { stale: true })] : [row("ready", { updatedAt: newer })]),
        request: row("queued", { stale: true }),
        get: translation({ summaryMarkdown: "Neu.", updatedAt: newer }),
      },
      { shown: old, update: true },
    );
    expect(updated.of("request")).toHaveLength(1);
    expect(updated.states.map((s) => s.kind)).toEqual(["checking", "translating", "shown"]);
    // the earlier translation stays on show while the new one is made
    expect(updated.states[1]).toMatchObject({ translation: { summaryMarkdown: old.summaryMarkdown } });
    expect(updated.last).toMatchObject({ kind: "shown", stale: false, translation: { summaryMarkdown: "Neu." } });
  });

  it("loads only a translation newer than the one shown", async () => {
    const r = await run({ list: [row("ready")] }, { shown: translation() });
    expect(r.of("get")).toHaveLength(0);
    expect(r.last).toMatchObject({ kind: "shown" });
  });

  it("a list or load that can't be read is a load failure that keeps what was shown", async () => {
    const broken = () => {
      throw new TypeError("Failed to fetch");
    };
    expect((await run({ list: broken })).last).toEqual({ kind: "loadFailed", language: "de", translation: null });
    const kept = translation();
    const r = await run({ list: [row("ready", { updatedAt: new Date(Date.UTC(2026, 11, 5)) })], get: broken }, { shown: kept });
    expect(r.last).toEqual({ kind: "loadFailed", language: "de", translation: kept });
  });

  it("reports nothing once cancelled", async () => {
    const clock = jumpingClock();
    const controller = new AbortController();
    const svc = service(clock, {
      list: () => {
        controller.abort();
        return [row("ready")];
      },
      get: translation(),
    });
    const states: ReadingState[] = [];
    await checkReading(svc.client, { recordingId: ID, language: "de", shown: null }, (s) => states.push(s), clock, controller.signal);
    expect(states.map((s) => s.kind)).toEqual(["checking"]);
    expect(svc.of("get")).toHaveLength(0);
  });
});

describe("the page's reading language", () => {
  let lists = 0;
  let stale = false;
  const client = {
    translations: {
      list: async () => {
        lists++;
        return [row("ready", { stale })];
      },
      request: async () => row("queued"),
      get: async () => translation({ transcript: [{ s: 0, e: 900, sp: 0, t: "Guten Morgen" }] }),
    },
  } as unknown as ServiceClient;
  const wrapper = ({ children }: { children?: ReactNode }) => (
    <ServiceProvider client={client} describeRefusal={describeRefusal} unreachableText={unreachableText}>
      {children}
    </ServiceProvider>
  );
  const recording = (over: Partial<RecordingDetail> = {}) =>
    recordingDetail({ id: ID, status: "ready", summaryMarkdown: "We went over the plan.", transcript: [{ s: 0, e: 900, sp: 0, t: "Good morning" }], ...over });

  beforeEach(() => {
    lists = 0;
    stale = false;
    localStorage.clear();
  });
  afterEach(cleanup);

  it("restores the stored language, shows the translated parts, and checks again when the written parts change", async () => {
    localStorage.setItem(READING_IN_KEY, JSON.stringify({ other: "fr", [ID]: "de" }));
    const { result, rerender } = renderHook(({ r }) => useReading(r, jumpingClock()), { wrapper, initialProps: { r: recording() } });
    await waitFor(() => expect(result.current.state.kind).toBe("shown"));
    expect(result.current.language).toBe("de");
    expect(result.current.shown.summaryMarkdown).toBe("Wir haben den Plan besprochen.");
    expect(result.current.shown.transcript[0]!.t).toBe("Guten Morgen");
    expect(lists).toBe(1);

    stale = true;
    rerender({ r: recording({ summaryMarkdown: "We changed the plan." }) });
    await waitFor(() => expect(result.current.state).toMatchObject({ kind: "shown", stale: true }));
    expect(lists).toBe(2);
    // the translation loaded before stays on show
    expect(result.current.shown.summaryMarkdown).toBe("Wir haben den Plan besprochen.");
  });

  it("\"Show the original\" forgets the language for this recording only", async () => {
    localStorage.setItem(READING_IN_KEY, JSON.stringify({ other: "fr", [ID]: "de" }));
    const { result } = renderHook(() => useReading(recording(), jumpingClock()), { wrapper });
    await waitFor(() => expect(result.current.state.kind).toBe("shown"));
    result.current.pick(null);
    await waitFor(() => expect(result.current.state.kind).toBe("original"));
    expect(result.current.shown.summaryMarkdown).toBe("We went over the plan.");
    expect(JSON.parse(localStorage.getItem(READING_IN_KEY)!)).toEqual({ other: "fr" });
  });

  it("offers nothing and checks nothing until the recording is ready with something written", async () => {
    localStorage.setItem(READING_IN_KEY, JSON.stringify({ [ID]: "de" }));
    const { result } = renderHook(() => useReading(recording({ status: "writing", summaryMarkdown: null, transcript: [] }), jumpingClock()), { wrapper });
    expect(result.current.offered).toBe(false);
    expect(result.current.language).toBeNull();
    await Promise.resolve();
    expect(lists).toBe(0);
  });
});
