import { describe, expect, it, vi } from "vitest";
import { createEvents, EVENTS, type Events, type RecorderHandlers } from "../src/bridge/events";
import { FakeTransport } from "./fake-transport";

// [subscription, event name, payload emitted, what the handler receives]
const subscriptions: [keyof Events, string, unknown, unknown[]][] = [
  ["onRecorderStarted", "recorder:started", { recordingId: "r", dir: "/r" }, [{ recordingId: "r", dir: "/r" }]],
  ["onRecorderStopped", "recorder:stopped", { durationMs: 1 }, [{ durationMs: 1 }]],
  ["onRecorderPaused", "recorder:paused", true, [true]],
  ["onRecorderLevel", "recorder:level", { elapsedMs: 100, mic: 0.5, system: null }, [{ elapsedMs: 100, mic: 0.5, system: null }]],
  ["onRecorderPiece", "recorder:piece", { seq: 1 }, [{ seq: 1 }]],
  ["onRecorderStatus", "recorder:status", { kind: "channelReady", channel: "mic", device: null }, [{ kind: "channelReady", channel: "mic", device: null }]],
  ["onRecorderAudio", "recorder:audio", "AAAA", ["AAAA"]],
  ["onConfirmStart", "ui:confirm-start", null, []],
  ["onConfirmFinish", "ui:confirm-finish", null, []],
  ["onOpenRecording", "ui:open-recording", null, []],
  ["onWindowOpened", "window-opened", null, []],
  ["onUpdateReady", "update:ready", { version: "0.3.0", notes: null, required: true }, [{ version: "0.3.0", notes: null, required: true }]],
  ["onMeetingSettings", "meeting:settings", { detectMeetings: true }, [{ detectMeetings: true }]],
  ["onDeepLink", "deep-link://new-url", ["zuvo://auth?code=x"], [["zuvo://auth?code=x"]]],
  ["onIslandShow", "island:show", null, []],
  ["onIslandHide", "island:hide", null, []],
  ["onPromptUpdate", "prompt:update", { seq: 4, card: null }, [{ seq: 4, card: null }]],
];

type Subscribe = (handler: (...args: unknown[]) => void) => Promise<() => Promise<void>>;

describe("event subscriptions", () => {
  it.each(subscriptions)("%s listens to %s and passes on the payload only", async (name, event, payload, received) => {
    const t = new FakeTransport();
    const handler = vi.fn();
    const unsubscribe = await (createEvents(t)[name] as unknown as Subscribe)(handler);
    expect(t.listening()).toEqual([event]);
    t.emit(event, payload);
    expect(handler.mock.calls).toEqual([received]);

    await unsubscribe();
    await unsubscribe();
    expect(t.unlistened).toEqual([event]);
    t.emit(event, payload);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("every event the pages listen to has a subscription", () => {
    expect(new Set(subscriptions.map(([, event]) => event))).toEqual(new Set(Object.values(EVENTS)));
  });

  it("an unsubscribe whose unlisten fails still resolves", async () => {
    const t = new FakeTransport();
    t.listen = async () => () => Promise.reject("window `main` no longer exists");
    const unsubscribe = await createEvents(t).onWindowOpened(() => {});
    await expect(unsubscribe()).resolves.toBeUndefined();
  });
});

const recorderEvents = [
  "recorder:started",
  "recorder:stopped",
  "recorder:paused",
  "recorder:level",
  "recorder:piece",
  "recorder:status",
  "ui:confirm-start",
  "ui:confirm-finish",
];

function handlers() {
  return {
    started: vi.fn(),
    stopped: vi.fn(),
    paused: vi.fn(),
    level: vi.fn(),
    piece: vi.fn(),
    status: vi.fn(),
    confirmStart: vi.fn(),
    confirmFinish: vi.fn(),
  } satisfies RecorderHandlers;
}

describe("grouped recorder listener", () => {
  it("routes the eight events to their handlers and removes all eight at once", async () => {
    const t = new FakeTransport();
    const h = handlers();
    const unsubscribe = await createEvents(t).listenRecorder(h);
    expect(t.listening().sort()).toEqual([...recorderEvents].sort());

    t.emit("recorder:started", { recordingId: "r" });
    t.emit("recorder:stopped", { durationMs: 3 });
    t.emit("recorder:paused", false);
    t.emit("recorder:level", { elapsedMs: 1, mic: 0, system: 0 });
    t.emit("recorder:piece", { seq: 0 });
    t.emit("recorder:status", { kind: "channelFailed", channel: "system", error: "gone" });
    t.emit("ui:confirm-start", null);
    t.emit("ui:confirm-finish", null);
    expect(h.started).toHaveBeenCalledWith({ recordingId: "r" });
    expect(h.stopped).toHaveBeenCalledWith({ durationMs: 3 });
    expect(h.paused).toHaveBeenCalledWith(false);
    expect(h.level).toHaveBeenCalledWith({ elapsedMs: 1, mic: 0, system: 0 });
    expect(h.piece).toHaveBeenCalledWith({ seq: 0 });
    expect(h.status).toHaveBeenCalledWith({ kind: "channelFailed", channel: "system", error: "gone" });
    expect(h.confirmStart.mock.calls).toEqual([[]]);
    expect(h.confirmFinish.mock.calls).toEqual([[]]);

    await unsubscribe();
    expect(t.listening()).toEqual([]);
    expect(t.unlistened.sort()).toEqual([...recorderEvents].sort());
  });

  it("subscribes to all eight even when the optional handlers are absent", async () => {
    const t = new FakeTransport();
    const { paused: _p, confirmStart: _s, confirmFinish: _f, ...required } = handlers();
    await createEvents(t).listenRecorder(required);
    expect(t.listening()).toHaveLength(8);
    expect(() => {
      t.emit("recorder:paused", true);
      t.emit("ui:confirm-start");
      t.emit("ui:confirm-finish");
    }).not.toThrow();
  });

  it("without a level handler the level events are not subscribed, so they are not sent here", async () => {
    const t = new FakeTransport();
    const { level: _l, ...rest } = handlers();
    const unsubscribe = await createEvents(t).listenRecorder(rest);
    expect(t.listening().sort()).toEqual(recorderEvents.filter((e) => e !== "recorder:level").sort());
    await unsubscribe();
    expect(t.listening()).toEqual([]);
  });

  it("removes the subscriptions it made when one cannot be made", async () => {
    const t = new FakeTransport();
    t.listenFailures.set("recorder:piece", "the event loop is not running");
    await expect(createEvents(t).listenRecorder(handlers())).rejects.toBe("the event loop is not running");
    expect(t.listening()).toEqual([]);
    expect(t.unlistened).toHaveLength(7);
  });
});
