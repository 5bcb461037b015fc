// @vitest-environment happy-dom
// The live adapter's hooks as screens use them: what re-renders and what keeps its identity.
import { act, cleanup, renderHook } from "@testing-library/react";
import { RouterProvider, WAITING_POLL_MS, createLiveRunner, currentTranslator, useNavigationEvents, useRecordingNavigation, useRouter } from "@zuvo/app";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createBridge, type UploadWaitingRow } from "../src/bridge";
import { bridgeRecorder } from "../src/live/recorder";
import { UploadStateQueue } from "../src/upload";
import { FakeTransport } from "./fake-transport";
import { RECORDING_ID as ID, runningStatus } from "./live-fixtures";

const tx = (key: string, ...args: unknown[]) => currentTranslator()(key, ...args);

function setup() {
  const transport = new FakeTransport();
  const bridge = createBridge(transport);
  const runner = createLiveRunner({ recorder: bridgeRecorder(bridge), productName: "Zuvo", inShell: () => true, client: null, queue: new UploadStateQueue({ bridge, storage: null }), sendWaiting: () => undefined });
  return { transport, runner, live: runner.adapter };
}

const row = (pieces: number, sent: string[]): UploadWaitingRow => ({
  dir: "/r/1",
  recordingId: ID,
  deviceId: "d",
  run: 0,
  source: "mic",
  startedAtMs: 1,
  durationMs: 1,
  pieces,
  state: { sent },
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("live adapter hooks", () => {
  it("useWaiting asks at once and every 5 s, and re-renders only when a count changed", async () => {
    vi.useFakeTimers();
    const { transport, live } = setup();
    let rows = [row(3, ["0/0"])];
    transport.answers.set("upload_waiting", () => rows);
    let renders = 0;
    const view = renderHook(() => (renders++, live.useWaiting(ID)));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(view.result.current).toEqual({ pieces: 3, sent: 1 });
    const settled = renders;
    await act(() => vi.advanceTimersByTimeAsync(WAITING_POLL_MS * 3));
    expect(renders).toBe(settled);
    rows = [row(3, ["0/0", "0/1"])];
    await act(() => vi.advanceTimersByTimeAsync(WAITING_POLL_MS));
    expect(view.result.current).toEqual({ pieces: 3, sent: 2 });
    rows = [];
    await act(() => vi.advanceTimersByTimeAsync(WAITING_POLL_MS));
    expect(view.result.current).toBeNull();
    const asked = transport.calls.length;
    view.unmount();
    await vi.advanceTimersByTimeAsync(WAITING_POLL_MS * 2);
    expect(transport.calls).toHaveLength(asked);
  });

  it("useInfo keeps its record while nothing it shows changed, and follows the run", async () => {
    const { transport, runner, live } = setup();
    await runner.ensureRecorderEvents();
    const view = renderHook(() => ({ info: live.useInfo(), active: live.useActive(), seconds: live.useSeconds(), id: live.useRecordingId() }));
    const idle = view.result.current.info;
    expect(view.result.current.active).toBe(false);
    const started = runningStatus({ dir: "/r/1", source: "mic", origin: { kind: "meeting", apps: [{ id: "zoom", name: "Zoom" }] } });
    act(() => transport.emit("recorder:started", started));
    const running = view.result.current.info;
    expect(running).not.toBe(idle);
    expect(running).toEqual({
      title: "Zoom call",
      source: tx("live.microphone"),
      language: "Auto",
      speakerCount: 0,
      place: tx("live.placeNotSet"),
      emptyTranscript: tx("live.noLiveWordsDesktop", "Zuvo"),
    });
    expect(running.emptyTranscript.replace(/\u00a0/g, " ")).toContain("encrypted; Zuvo writes the transcript");
    expect(view.result.current).toMatchObject({ active: true, id: ID });
    act(() => transport.emit("recorder:level", { elapsedMs: 1_500, mic: 0.5, system: null }));
    expect(view.result.current.seconds).toBe(1);
    expect(view.result.current.info).toBe(running);
    act(() => transport.emit("recorder:stopped", { dir: "/r/1", durationMs: 1_500, pieces: [], error: null }));
    expect(view.result.current).toMatchObject({ active: false, id: null });
  });

  it("the island opens the live page, and a stop from elsewhere leaves it for home", async () => {
    const { transport, runner } = setup();
    await runner.ensureRecorderEvents();
    const bridge = createBridge(transport);
    const events = { openRecording: bridge.onOpenRecording, confirmStart: bridge.onConfirmStart, confirmFinish: bridge.onConfirmFinish };
    let finishing = false;
    const wrapper = ({ children }: { children?: ReactNode }) => <RouterProvider initial="/app/recordings">{children}</RouterProvider>;
    const view = renderHook(
      () => {
        const router = useRouter();
        useNavigationEvents(events, () => true, router.push);
        useRecordingNavigation({ inShell: () => true, onRecordingStopped: runner.onRecordingStopped, isFinishing: () => finishing });
        return router;
      },
      { wrapper },
    );
    await act(async () => undefined);
    const stop = () => act(() => transport.emit("recorder:stopped", { dir: "/r/1", durationMs: 1, pieces: [], error: null }));
    stop(); // elsewhere than the live page: nothing
    expect(view.result.current.pathname).toBe("/app/recordings");
    act(() => transport.emit("ui:open-recording"));
    expect(view.result.current.pathname).toBe("/app/record");
    finishing = true;
    stop();
    expect(view.result.current.pathname).toBe("/app/record");
    finishing = false;
    stop();
    expect(view.result.current.pathname).toBe("/app");
    view.unmount();
    await act(async () => undefined);
    expect(transport.listeners.get("ui:open-recording")?.size ?? 0).toBe(0);
  });
});
