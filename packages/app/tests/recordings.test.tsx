// @vitest-environment happy-dom
// The recordings list's and the recording page's own logic: headings by day, texts, merge checks
// and ids, deletions a few at a time, titles, polls; the page's hooks against the loopback fake.
import { act, cleanup, render, renderHook, screen, waitFor } from "@testing-library/react";
import { ServiceProvider, useCachedData, type ServiceClient } from "@zuvo/api-client";
import type { RecordingDetail } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import { currentToasts, resetToasts } from "@zuvo/ui";
import { useEffect, useReducer, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppPlatform, Link, RouterProvider, describeRefusal, translatorFor, unreachableText, usePathname, useRouter, type LiveAdapter } from "../src/index";
import {
  MergeIds,
  byRecordingTime,
  cleanTitle,
  dayHeading,
  deleteOutcome,
  groupByDay,
  lengthText,
  listItem,
  mergeCheck,
  refusedAsUnfinished,
  runLimited,
  statusText,
  type DeleteResult,
  type RecordingRowLite,
} from "../src/recordings/model";
import { handRecordingToMerge } from "../src/recordings/handoff";
import { RecordingsList } from "../src/recordings/list";
import { ELSEWHERE_POLL_MS, WAITING_POLL_MS, WORKING_POLL_MS, notesFailed, refreshInterval, retryKind, useRecordingDetail, useRename, useRetry } from "../src/recordings/page-data";
import { loopbackService } from "./loopback";

const t = translatorFor("en");
const text = (x: { key: string; args: unknown[] } | null) => (x ? t.raw(x.key, ...x.args) : null);

describe("headings by day", () => {
  // Thursday 15 January 2026, noon, local time
  const now = new Date(2026, 0, 15, 12, 0);
  it.each([
    ["later the same day", new Date(2026, 0, 15, 23, 59), "today"],
    ["just after midnight", new Date(2026, 0, 15, 0, 0), "today"],
    ["a later day (another clock ahead)", new Date(2026, 0, 16, 9, 0), "today"],
    ["just before midnight yesterday", new Date(2026, 0, 14, 23, 59), "yesterday"],
    ["2 days ago", new Date(2026, 0, 13, 8, 0), "week"],
    ["6 days ago, at the day's last minute", new Date(2026, 0, 9, 23, 59), "week"],
    ["6 days ago, at its first minute", new Date(2026, 0, 9, 0, 0), "week"],
    ["7 days ago, at the day's last minute", new Date(2026, 0, 8, 23, 59), "month"],
    ["undated", null, "earlier"],
  ])("%s", (_, when, kind) => {
    expect(dayHeading(when, now).kind).toBe(kind);
  });

  it("counts calendar days across a month and a year, and names the month of older ones", () => {
    const jan2 = new Date(2026, 0, 2, 10, 0);
    expect(dayHeading(new Date(2025, 11, 27, 10, 0), jan2).kind).toBe("week");
    expect(dayHeading(new Date(2025, 11, 26, 10, 0), jan2)).toEqual({ kind: "month", year: 2025, month: 11 });
  });

  it("groups consecutive rows under one heading in the service's order", () => {
    const at = (d: number) => ({ recordedAt: new Date(2026, 0, d, 10, 0) });
    const rows = [at(15), at(15), at(14), at(8), at(2), at(15)];
    const groups = groupByDay(rows, now);
    expect(groups.map((g) => [g.heading.kind, g.items.length])).toEqual([
      ["today", 2],
      ["yesterday", 1],
      ["month", 2],
      ["today", 1],
    ]);
    expect(new Set(groups.map((g) => g.key)).size).toBe(groups.length);
  });
});

describe("row texts", () => {
  it.each([
    [0, "under a minute"],
    [59_999, "under a minute"],
    [60_000, "1 min"],
    [89_000, "1 min"],
    [90_000, "2 min"],
    [45 * 60_000, "45 min"],
    [3_600_000, "1 h"],
    [3_600_000 + 30 * 60_000, "1 h 30 min"],
    [2 * 3_600_000 + 59 * 60_000 + 50_000, "3 h"],
    [-5, "under a minute"],
    [Number.NaN, "under a minute"],
  ])("%d ms is %s", (ms, expected) => {
    expect(text(lengthText(ms))).toBe(expected);
  });

  const row = (over: Partial<RecordingRowLite>): RecordingRowLite => ({
    id: "r",
    title: "Weekly sync",
    status: "ready",
    recordedAt: new Date(2026, 0, 1),
    durationMs: 1,
    organizationId: null,
    placeName: null,
    place: null,
    fresh: false,
    ...over,
  });
  const on = (device: string | null) => ({ deviceId: "d", device, heardAt: new Date() });

  it.each([
    [{ status: "ready" }, null, false],
    [{ status: "recording" }, "Recording", false],
    [{ status: "recording", recordingOn: on("Laptop") }, "Recording on Laptop", true],
    [{ status: "recording", recordingOn: on(null) }, "Recording on another device", true],
    [{ status: "transcribing" }, "Transcribing", false],
    [{ status: "speakers" }, "Finding who spoke", false],
    [{ status: "writing", recordingOn: on("Laptop") }, "Writing the notes", false],
    [{ status: "failed" }, "Couldn't be written", false],
  ] as const)("status %j", (over, expected, live) => {
    const item = listItem(row(over as Partial<RecordingRowLite>));
    expect(text(statusText(item))).toBe(expected);
    expect(item.live).toBe(live);
  });

  it("takes the place's name and colour, or the bare place name, and marks a right-to-left title", () => {
    expect(listItem(row({ place: { id: "p", name: "Office", color: "teal" }, placeName: "Berlin" }))).toMatchObject({ place: "Office", placeColor: "teal" });
    expect(listItem(row({ placeName: "Berlin" }))).toMatchObject({ place: "Berlin", placeColor: null });
    expect(listItem(row({ title: "جلسه هفتگی" })).lang).toBe("rtl");
    expect(listItem(row({ fresh: true, status: "failed" }))).toMatchObject({ unread: true, mergeable: true });
  });
});

describe("merging", () => {
  const ready = { mergeable: true };
  const busy = { mergeable: false };
  it.each([
    ["none", [], "Pick two or more"],
    ["one", [ready], "Pick two or more"],
    ["eleven", Array(11).fill(ready), "Up to 10 recordings can be merged at once."],
    ["eleven with one unfinished", [...Array(10).fill(ready), busy], "Up to 10 recordings can be merged at once."],
    ["two with one unfinished", [ready, busy], "This one can't be merged yet: it's still being recorded or written."],
    ["two", [ready, ready], null],
    ["ten", Array(10).fill(ready), null],
  ])("%s", (_, picked, expected) => {
    const check = mergeCheck(picked);
    expect(check.ok ? null : t.raw(check.key, ...check.args)).toBe(expected);
  });

  it("reuses the id when the same choice is confirmed again, and makes a new one for another choice", () => {
    const ids = new MergeIds();
    const first = ids.idFor(["a", "b"]);
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(ids.idFor(["a", "b"])).toBe(first);
    const other = ids.idFor(["a", "b", "c"]);
    expect(other).not.toBe(first);
    expect(ids.idFor(["a", "b", "c"])).toBe(other);
    ids.reset();
    expect(ids.idFor(["a", "b", "c"])).not.toBe(other);
  });

  it("orders by recording time, undated last, ties as picked", () => {
    const r = (id: string, d: number | null) => ({ id, recordedAt: d === null ? null : new Date(2026, 0, d) });
    expect(byRecordingTime([r("c", 9), r("x", null), r("a", 3), r("b", 9)]).map((i) => i.id)).toEqual(["a", "c", "b", "x"]);
  });

  it.each([
    [{ error: "invalid", message: "Its notes are still being written" }, true],
    [{ error: "invalid", message: "A recording is still going on" }, true],
    [{ error: "invalid", message: "ids: too many" }, false],
    [{ error: "forbidden", message: "recording belongs to another workspace" }, false],
  ])("a refusal %j counts as unfinished: %s", (refusal, expected) => {
    expect(refusedAsUnfinished(refusal)).toBe(expected);
  });
});

describe("deleting", () => {
  it("runs at most 4 at a time and keeps the results in order", async () => {
    let running = 0;
    let peak = 0;
    const gates: Array<() => void> = [];
    const run = runLimited([1, 2, 3, 4, 5, 6, 7, 8, 9], 4, async (n) => {
      running++;
      peak = Math.max(peak, running);
      await new Promise<void>((r) => gates.push(r));
      running--;
      return n * 10;
    });
    // release one at a time: each frees a place for exactly one more
    for (let released = 0; released < 9; released++) {
      await waitFor(() => expect(gates.length).toBe(Math.min(9, released + 4)));
      expect(running).toBe(Math.min(4, 9 - released));
      gates[released]!();
    }
    expect(await run).toEqual([10, 20, 30, 40, 50, 60, 70, 80, 90]);
    expect(peak).toBe(4);
    expect(await runLimited([], 4, async () => 1)).toEqual([]);
  });

  const ok = (id: string): DeleteResult => ({ id, ok: true });
  const bad = (id: string, reason: string): DeleteResult => ({ id, ok: false, reason });
  it.each([
    [[ok("a")], "success", "Deleted", null],
    [[ok("a"), ok("b"), ok("c")], "success", "Deleted 3 recordings", null],
    [[ok("1"), bad("2", "first"), ok("3"), ok("4"), ok("5"), bad("6", "second"), ok("7"), ok("8"), ok("9")], "error", "Deleted 7 of 9", "first"],
    [[bad("a", "gone")], "error", "Couldn't delete it", "gone"],
    [[bad("a", "one"), bad("b", "two")], "error", "Couldn't delete them", "one"],
  ] as const)("%#: %s %s", (results, tone, title, reason) => {
    const outcome = deleteOutcome(results);
    expect([outcome.tone, t.raw(outcome.key, ...outcome.args), outcome.reason]).toEqual([tone, title, reason]);
  });
});

describe("titles", () => {
  it.each([
    ["  Weekly   sync \t with\n\nthe team  ", "Weekly sync with the team"],
    ["\u00a0Budget\u2003review\u00a0", "Budget review"],
    ["   ", ""],
    ["a".repeat(250), "a".repeat(200)],
    [`${"a".repeat(199)}😀b`, "a".repeat(199)],
    [`${"a".repeat(199)} bcd`, "a".repeat(199)],
  ])("%j is saved as %j", (input, expected) => {
    expect(cleanTitle(input)).toBe(expected);
  });
});

describe("reading the recording again", () => {
  it.each([
    ["transcribing", 0, false, WORKING_POLL_MS],
    ["speakers", 0, false, WORKING_POLL_MS],
    ["writing", 3, true, WORKING_POLL_MS],
    ["recording", 0, false, WAITING_POLL_MS],
    ["recording", 2, false, null],
    ["recording", 0, true, ELSEWHERE_POLL_MS],
    ["ready", 0, false, null],
    ["failed", 0, true, null],
  ] as const)("%s with %d pieces here, elsewhere %s: %s", (status, pieces, elsewhere, expected) => {
    expect(refreshInterval(status, pieces, elsewhere)).toBe(expected);
  });
  expect([WORKING_POLL_MS, WAITING_POLL_MS, ELSEWHERE_POLL_MS]).toEqual([3_000, 15_000, 5_000]);

  const base = { id: "r", title: "", status: "ready" as const, error: null, transcript: [{}], summaryMarkdown: null, notesMarkdown: null };
  it.each([
    [base, true, "notes"],
    [{ ...base, summaryMarkdown: "# Summary" }, false, null],
    [{ ...base, notesMarkdown: "- note" }, false, null],
    [{ ...base, transcript: [] }, false, null],
    [{ ...base, status: "writing" as const }, false, null],
    [{ ...base, status: "failed" as const, error: "transcribe_failed" as const }, false, "transcribe"],
    [{ ...base, status: "failed" as const, error: "no_audio" as const, transcript: [] }, false, null],
  ])("%#: notes failed %s, retry %s", (detail, failed, retry) => {
    expect(notesFailed(detail)).toBe(failed);
    expect(retryKind(detail)).toBe(retry);
  });
});

// The page's hooks against the fake service.
const service = loopbackService();
let fake: FakeService;
let client: ServiceClient;
const ID = "0190a6c2-4b1e-7000-8000-0000000000f1";

function detail(over: Partial<RecordingDetail> = {}): RecordingDetail {
  return recordingDetail({
    id: ID,
    title: "Weekly sync",
    recordedAt: new Date(Date.UTC(2026, 0, 5, 9)),
    durationMs: 600_000,
    transcript: [{ s: 0, e: 2000, sp: 0, t: "Hello" }],
    ...over,
  });
}

let waiting: { pieces: number; sent: number } | null = null;
const openExternal = vi.fn();
const waitingListeners = new Set<() => void>();
function setWaiting(w: typeof waiting) {
  waiting = w;
  for (const l of [...waitingListeners]) l();
}

function wrapper({ children }: { children?: ReactNode }) {
  const live: LiveAdapter = {
    useActive: () => false,
    useWaiting: useWaitingHere,
  };
  const useTheme = () => ({ theme: "light", resolvedTheme: "light", setTheme: () => {} }) as const;
  return (
    <RouterProvider initial="/app/recordings">
      <AppPlatform value={{ Link, usePathname, useRouter, useTheme, live, openExternal }}>
        <ServiceProvider client={client} describeRefusal={describeRefusal} unreachableText={unreachableText}>
          {children}
        </ServiceProvider>
      </AppPlatform>
    </RouterProvider>
  );
}

/** What waits on this device, re-rendering on a change. */
function useWaitingHere() {
  const [, force] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    waitingListeners.add(force);
    return () => void waitingListeners.delete(force);
  }, []);
  return waiting;
}

const calls = (method: string) => fake.log.filter((r) => r.method === "POST" && r.path === `/rpc/${method.replace(".", "/")}`);

/** Waits on real time (the test's intervals may be fake) until `check` holds. */
async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 600 && !check(); i++) await act(() => new Promise<void>((r) => setTimeout(r, 25)));
  expect(check()).toBe(true);
}
const toastTitles = () => currentToasts().map((x) => x.title.replace(/\u00a0/g, " "));

describe("the recording page's data", () => {
  beforeEach(() => {
    ({ fake, client } = service);
    fake.state.details.clear();
    waiting = null;
    resetToasts();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("renames with the title cleaned, sends nothing for an unchanged one, and says when it fails", async () => {
    fake.state.details.set(ID, detail());
    const { result } = renderHook(() => useRename(ID, "Weekly sync"), { wrapper });
    let outcome = "";
    await act(async () => {
      outcome = await result.current.rename("  Weekly \t sync ");
    });
    expect(outcome).toBe("unchanged");
    expect(calls("recordings.update")).toEqual([]);
    await act(async () => {
      outcome = await result.current.rename("  Budget   review\n for  Q3 ");
    });
    expect(outcome).toBe("renamed");
    expect(calls("recordings.update").map((c) => c.input)).toEqual([{ id: ID, title: "Budget review for Q3" }]);
    expect(fake.state.details.get(ID)!.title).toBe("Budget review for Q3");
    expect(toastTitles()).toContain("Renamed");
    fake.script("recordings.update", { answer: { error: "forbidden" } });
    await act(async () => {
      outcome = await result.current.rename("Another");
    });
    expect(outcome).toBe("failed");
    expect(toastTitles()).toContain("Couldn't rename it");
  });

  /** The retry of the page's recording, as the page reads it. */
  const retryHook = () =>
    renderHook(
      () => {
        const d = useRecordingDetail(ID);
        return useRetry(d.result.state === "ready" ? d.result.data : null, d.reload);
      },
      { wrapper },
    );

  it("retries a recording whose notes failed with rewriteNotes, then reads it again", async () => {
    fake.state.details.set(ID, detail());
    const { result } = retryHook();
    await waitFor(() => expect(result.current.kind).toBe("notes"));
    fake.state.details.set(ID, detail({ summaryMarkdown: "Done", notesMarkdown: "Done" }));
    await act(async () => {
      expect(await result.current.retry()).toBe(true);
    });
    expect(calls("recordings.rewriteNotes").map((c) => c.input)).toEqual([{ id: ID }]);
    expect(calls("recordings.transcribeAgain")).toEqual([]);
    await waitFor(() => expect(result.current.kind).toBe(null));
    expect(calls("recordings.get").length).toBe(2);
  });

  it("retries one not transcribed with transcribeAgain, and says when that is refused", async () => {
    fake.state.details.set(ID, detail({ status: "failed", error: "transcribe_failed", transcript: [] }));
    const { result } = retryHook();
    await waitFor(() => expect(result.current.kind).toBe("transcribe"));
    fake.script("recordings.transcribeAgain", { answer: { error: "limit", message: "No minutes left" } });
    await act(async () => {
      expect(await result.current.retry()).toBe(false);
    });
    expect(calls("recordings.transcribeAgain").map((c) => c.input)).toEqual([{ id: ID }]);
    expect(calls("recordings.rewriteNotes")).toEqual([]);
    expect(toastTitles()).toContain("Couldn't try again");
    expect(calls("recordings.get").length).toBe(1);
  });

  it("reads a recording being written every 3 s, and one waiting for this device's pieces at once when they are all sent", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    fake.state.details.set(ID, detail({ status: "writing", transcript: [] }));
    // a list another screen shows: read again when the recording's status changes
    const { result } = renderHook(
      () => {
        useCachedData("recordings.list:personal", (c) => c.recordings.list({ organizationId: null, limit: 100, cursor: null }));
        return useRecordingDetail(ID);
      },
      { wrapper },
    );
    await until(() => result.current.result.state === "ready");
    await until(() => calls("recordings.list").length === 1);
    expect(calls("recordings.get").length).toBe(1);
    fake.state.details.set(ID, detail({ status: "recording", transcript: [] }));
    await act(async () => {
      vi.advanceTimersByTime(2_999);
    });
    expect(calls("recordings.get").length).toBe(1);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    await until(() => result.current.result.state === "ready" && result.current.result.data.status === "recording");
    expect(calls("recordings.get").length).toBe(2);
    await until(() => calls("recordings.list").length === 2);

    // pieces wait here: no poll; they drop to none: read at once
    act(() => setWaiting({ pieces: 2, sent: 0 }));
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(calls("recordings.get").length).toBe(2);
    act(() => setWaiting({ pieces: 0, sent: 2 }));
    await until(() => calls("recordings.get").length === 3);
    // then every 15 s while it still records with nothing waiting here
    await act(async () => {
      vi.advanceTimersByTime(14_999);
    });
    expect(calls("recordings.get").length).toBe(3);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    await until(() => calls("recordings.get").length === 4);
    // reads that found the same status left the list alone
    expect(calls("recordings.list").length).toBe(2);
  });
});

describe("the list opened by \"Merge with…\"", () => {
  beforeEach(() => {
    ({ fake, client } = service);
    fake.state.recordingRows = [1, 2].map((n) => ({
      id: `0190a6c2-4b1e-7000-8000-00000000000${n}`,
      title: `Meeting ${n}`,
      kind: "meeting" as const,
      status: "ready" as const,
      recordedAt: new Date(),
      durationMs: 60_000,
      organizationId: null,
      placeName: null,
      place: null,
      fresh: false,
    }));
  });
  afterEach(cleanup);

  const status = () => screen.getByRole("status").textContent?.replace(/\u00a0/g, " ");

  it("starts picking with the handed recording picked, once", async () => {
    handRecordingToMerge("0190a6c2-4b1e-7000-8000-000000000002");
    render(<RecordingsList />, { wrapper });
    await waitFor(() => expect(status()).toBe("1 picked"));
    const boxes = await screen.findAllByRole("checkbox");
    expect(boxes.map((b) => (b as HTMLInputElement).checked)).toEqual([false, true]);
    cleanup();
    render(<RecordingsList />, { wrapper });
    await screen.findByText("Meeting 1");
    expect(screen.queryAllByRole("checkbox")).toEqual([]);
  });

  it("counts a handed recording the list doesn't show as not picked", async () => {
    handRecordingToMerge("0190a6c2-4b1e-7000-8000-000000000009");
    render(<RecordingsList />, { wrapper });
    await screen.findAllByRole("checkbox");
    expect(status()).toBe("Pick recordings to merge or delete.");
  });
});

describe("shared with you", () => {
  beforeEach(() => {
    ({ fake, client } = service);
    fake.state.recordingRows = [];
    openExternal.mockClear();
  });
  afterEach(() => {
    cleanup();
    fake.state.sharedWithMe = [];
  });

  it("opens a web address in the browser, its own address in place, and nothing else at all", async () => {
    const share = (n: number, title: string, url: string) => ({
      shareId: `0190a6c2-4b1e-7000-8000-00000000007${n}`,
      token: "a".repeat(22),
      url,
      title,
      kind: "meeting" as const,
      recordedAt: new Date(),
      durationMs: 60_000,
      sharedBy: "Sara",
      sharedAt: new Date(),
    });
    fake.state.sharedWithMe = [
      share(1, "On the web", "https://example.com/s/abc"),
      share(2, "Scripted", "javascript:alert(1)"),
      share(3, "Here", `${location.origin}/app/shared/0190a6c2-4b1e-7000-8000-000000000071`),
    ];
    let path = "";
    function Where() {
      path = usePathname();
      return null;
    }
    render(
      <>
        <RecordingsList />
        <Where />
      </>,
      { wrapper },
    );
    const link = async (title: string) => (await screen.findByText(title)).closest("a")!;
    const scripted = await link("Scripted");
    expect(scripted.hasAttribute("href")).toBe(false);
    act(() => scripted.click());
    expect(openExternal).not.toHaveBeenCalled();
    expect(path).toBe("/app/recordings");
    act(() => void link("On the web").then((a) => a.click()));
    await waitFor(() => expect(openExternal).toHaveBeenCalledWith("https://example.com/s/abc"));
    const here = await link("Here");
    act(() => here.click());
    await waitFor(() => expect(path).toBe("/app/shared/0190a6c2-4b1e-7000-8000-000000000071"));
    expect(openExternal).toHaveBeenCalledTimes(1);
  });
});
