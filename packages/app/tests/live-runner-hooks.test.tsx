// @vitest-environment happy-dom
// The live adapter's hooks as screens use them: what re-renders and what keeps its identity.
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { currentTranslator } from "../src/i18n/translator";
import { onFrameRequest, takeFinishAsk } from "../src/frame/requests";
import { useNavigationEvents, useRecordingNavigation } from "../src/live/navigation";
import { WAITING_POLL_MS, createLiveRunner } from "../src/live/runner";
import { RouterProvider, useRouter } from "../src/shell/router";
import { FakeFolders, FakeRecorder, RECORDING_ID as ID, runningStatus } from "./live-fixtures";

const tx = (key: string, ...args: unknown[]) => currentTranslator()(key, ...args);

function setup() {
  const recorder = new FakeRecorder();
  const folders = new FakeFolders();
  const runner = createLiveRunner({ recorder, productName: "Zuvo", inShell: () => true, client: null, queue: folders, sendWaiting: () => undefined });
  return { recorder, folders, runner, live: runner.adapter };
}

/** The host's events of a test: subscribe functions over handler sets, and how many are held. */
function hostEvents() {
  const sets = { openRecording: new Set<() => void>(), confirmStart: new Set<() => void>(), confirmFinish: new Set<() => void>() };
  const subscribe = (set: Set<() => void>) => async (handler: () => void) => (set.add(handler), async () => void set.delete(handler));
  return {
    events: { openRecording: subscribe(sets.openRecording), confirmStart: subscribe(sets.confirmStart), confirmFinish: subscribe(sets.confirmFinish) },
    emit: (name: keyof typeof sets) => [...sets[name]].forEach((h) => h()),
    held: (name: keyof typeof sets) => sets[name].size,
  };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** The host's navigation events handled on a router that starts at `initial`, with no frame mounted. */
async function navigationFrom(initial: string) {
  const host = hostEvents();
  const wrapper = ({ children }: { children?: ReactNode }) => <RouterProvider initial={initial}>{children}</RouterProvider>;
  const view = renderHook(
    () => {
      const router = useRouter();
      useNavigationEvents(host.events, () => true, router.push);
      return router;
    },
    { wrapper },
  );
  await act(async () => undefined);
  return { host, view };
}

describe("live adapter hooks", () => {
  it("useWaiting asks at once and every 5 s, and re-renders only when a count changed", async () => {
    vi.useFakeTimers();
    const { folders, live } = setup();
    let counts: { pieces: number; sent: number } | null = { pieces: 3, sent: 1 };
    folders.waiting = () => counts;
    let renders = 0;
    const view = renderHook(() => (renders++, live.useWaiting(ID)));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(view.result.current).toEqual({ pieces: 3, sent: 1 });
    const settled = renders;
    await act(() => vi.advanceTimersByTimeAsync(WAITING_POLL_MS * 3));
    expect(renders).toBe(settled);
    counts = { pieces: 3, sent: 2 };
    await act(() => vi.advanceTimersByTimeAsync(WAITING_POLL_MS));
    expect(view.result.current).toEqual({ pieces: 3, sent: 2 });
    counts = null;
    await act(() => vi.advanceTimersByTimeAsync(WAITING_POLL_MS));
    expect(view.result.current).toBeNull();
    const asked = folders.asked;
    view.unmount();
    await vi.advanceTimersByTimeAsync(WAITING_POLL_MS * 2);
    expect(folders.asked).toBe(asked);
  });

  it("useInfo keeps its record while nothing it shows changed, and follows the run", async () => {
    const { recorder, runner, live } = setup();
    await runner.ensureRecorderEvents();
    const view = renderHook(() => ({ info: live.useInfo(), active: live.useActive(), seconds: live.useSeconds(), id: live.useRecordingId() }));
    const idle = view.result.current.info;
    expect(view.result.current.active).toBe(false);
    const started = runningStatus({ dir: "/r/1", source: "mic", origin: { kind: "meeting", apps: [{ id: "zoom", name: "Zoom" }] } });
    act(() => recorder.emit("started", started));
    const running = view.result.current.info;
    expect(running).not.toBe(idle);
    expect(running).toEqual({
      title: "Zoom call",
      source: tx("live.microphone"),
      language: "Auto",
      speakerCount: 0,
      place: tx("live.placeNotSet"),
      emptyTranscript: tx("live.noLiveWordsLocal"),
    });
    // A build without a service never uploads: the text says so rather than promising a transcript.
    expect(running.emptyTranscript.replace(/\u00a0/g, " ")).toContain("uploads nothing");
    expect(view.result.current).toMatchObject({ active: true, id: ID });
    act(() => recorder.emit("level", { elapsedMs: 1_500, mic: 0.5, system: null }));
    expect(view.result.current.seconds).toBe(1);
    expect(view.result.current.info).toBe(running);
    act(() => recorder.emit("stopped", { dir: "/r/1", durationMs: 1_500, pieces: [], error: null }));
    expect(view.result.current).toMatchObject({ active: false, id: null });
  });

  it("the island opens the live page, and a stop from elsewhere leaves it for home", async () => {
    const { recorder, runner } = setup();
    await runner.ensureRecorderEvents();
    const host = hostEvents();
    let finishing = false;
    const wrapper = ({ children }: { children?: ReactNode }) => <RouterProvider initial="/app/recordings">{children}</RouterProvider>;
    const view = renderHook(
      () => {
        const router = useRouter();
        useNavigationEvents(host.events, () => true, router.push);
        useRecordingNavigation({ inShell: () => true, onRecordingStopped: runner.onRecordingStopped, isFinishing: () => finishing });
        return router;
      },
      { wrapper },
    );
    await act(async () => undefined);
    const stop = () => act(() => recorder.emit("stopped", { dir: "/r/1", durationMs: 1, pieces: [], error: null }));
    stop(); // elsewhere than the live page: nothing
    expect(view.result.current.pathname).toBe("/app/recordings");
    act(() => host.emit("openRecording"));
    expect(view.result.current.pathname).toBe("/app/record");
    finishing = true;
    stop();
    expect(view.result.current.pathname).toBe("/app/record");
    finishing = false;
    stop();
    expect(view.result.current.pathname).toBe("/app");
    view.unmount();
    await act(async () => undefined);
    expect(host.held("openRecording")).toBe(0);
  });
  it("the tray's record item opens the mounted frame's start dialog, and from a page without the frame opens home with it", async () => {
    const { host, view } = await navigationFrom("/app/welcome");
    // No frame mounted (the welcome screen): home opens, and the frame that mounts there asks once.
    act(() => host.emit("confirmStart"));
    expect(view.result.current.pathname).toBe("/app");
    const asked: string[] = [];
    const first = onFrameRequest((r) => asked.push(`first ${r}`));
    expect(asked).toEqual(["first confirm-start"]);
    first();
    // Taken once: the next frame to mount is not asked again.
    const second = onFrameRequest((r) => asked.push(`second ${r}`));
    expect(asked).toEqual(["first confirm-start"]);
    // With a frame mounted the dialog opens where the user is.
    act(() => view.result.current.push("/app/recordings"));
    await act(async () => undefined);
    act(() => host.emit("confirmStart"));
    expect(asked).toEqual(["first confirm-start", "second confirm-start"]);
    expect(view.result.current.pathname).toBe("/app/recordings");
    second();
  });

  it("the tray's stop item from a page without the frame opens the live page, which asks to finish", async () => {
    const { host, view } = await navigationFrom("/app/welcome");
    act(() => host.emit("confirmFinish"));
    expect(view.result.current.pathname).toBe("/app/record");
    // the live page, once mounted, takes the ask
    expect(takeFinishAsk()).toBe(true);
    expect(takeFinishAsk()).toBe(false);
    // with a frame mounted the frame handles it and nothing is left pending
    const asked: string[] = [];
    const frame = onFrameRequest((r) => asked.push(r));
    act(() => host.emit("confirmFinish"));
    expect(asked).toEqual(["confirm-finish"]);
    expect(takeFinishAsk()).toBe(false);
    frame();
  });

  it("useNotes shows the notes of a run without a live transcript, kept in its folder and seeded from there after a reload", async () => {
    const { recorder, folders, runner, live } = setup();
    await runner.ensureRecorderEvents();
    const view = renderHook(() => live.useNotes());
    expect(view.result.current).toEqual([]);
    act(() => recorder.emit("started", runningStatus({ dir: "/r/2" })));
    act(() => live.addNote("0:05 First point"));
    act(() => live.addNote("0:05 First point"));
    act(() => live.addNote("0:09 Second point"));
    expect(view.result.current).toEqual(["0:05 First point", "0:09 Second point"]);
    expect(folders.current("/r/2").notes).toContain("0:09 Second point");
    view.unmount();

    // A reloaded page follows the same run: the notes come back from the folder's state.
    const again = createLiveRunner({ recorder, productName: "Zuvo", inShell: () => true, client: null, queue: folders, sendWaiting: () => undefined });
    recorder.answers.set("recordingStatus", runningStatus({ dir: "/r/2" }));
    await again.ensureRecorderEvents();
    const reloaded = renderHook(() => again.adapter.useNotes());
    await act(async () => undefined);
    expect(reloaded.result.current).toEqual(folders.current("/r/2").notes);
    expect(reloaded.result.current).toContain("0:09 Second point");
  });
});
