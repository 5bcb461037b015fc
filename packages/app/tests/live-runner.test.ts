// The live runner over a fake recorder port and folders and the loopback fake service: how a run
// is taken up, registered, given live words, stopped and finished.
import { createRpcClient } from "@zuvo/api-client";
import type { TranscriptSegment } from "@zuvo/contract";
import { type FakeRecording, type FakeService, fakeSpeechSdk, startFakeService, word } from "@zuvo/fake-service";
import { fromBase64, sealDataKey, toBase64 } from "@zuvo/recorder";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import fa from "../src/i18n/catalogs/fa";
import { addCatalog, currentTranslator, setLanguage } from "../src/i18n/translator";
import { RecordingRefused } from "../src/live/record-more";
import type { RecordingStatus, RecordingSummary } from "../src/live/recorder-port";
import { HIDDEN_LEVEL_EVERY_MS, createLiveRunner, recordingTitle, type LiveClient } from "../src/live/runner";
import { FakeFolders, FakeRecorder, type FolderState, RECORDING_DIR, RECORDING_ID, runningStatus } from "./live-fixtures";

const ID = RECORDING_ID;
const ID2 = "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6c";
const DEVICE = "0190a3b4-0000-7000-8000-0000000000dd";
const ORG = "0190a3b4-0000-7000-8000-0000000000cc";
const DIR = RECORDING_DIR;
// The recording key the fake recorder seals, as the native side would, for the recording of a folder:
// the fake service opens it with its master key before it takes a registration.
const DEK = new Uint8Array(32).fill(7);
const idOfDir = (dir: string) => (dir === `${DIR}-2` ? ID2 : ID);
const sealFor = (dir: string, publicKey: string) => toBase64(sealDataKey(DEK, idOfDir(dir), fromBase64(publicKey)));
const tx = (key: string, ...args: unknown[]) => currentTranslator()(key, ...args);

const status = runningStatus;
const summary = (over: Partial<RecordingSummary> = {}): RecordingSummary => ({ dir: DIR, durationMs: 12_000, pieces: [], error: null, ...over });

let fake: FakeService;
beforeEach(async () => {
  fake = await startFakeService();
});
afterEach(() => fake.close());

function harness(o: { folder?: FolderState; service?: boolean; gather?: boolean; signedIn?: () => boolean } = {}) {
  const recorder = new FakeRecorder();
  const recordings: FakeRecording[] = [];
  const sdk = fakeSpeechSdk(recordings);
  recorder.answers.set("deviceId", DEVICE);
  recorder.answers.set("sealRecordingKey", (dir: string, keyVersion: number, publicKey: string) => ({ keyVersion, sealed: sealFor(dir, publicKey) }));
  const queue = new FakeFolders(o.gather);
  if (o.folder) queue.states.set(DIR, o.folder);
  let passes = 0;
  const client = o.service === false ? null : (createRpcClient({ baseUrl: fake.url }) as unknown as LiveClient);
  const runner = createLiveRunner({
    recorder,
    productName: "Zuvo",
    inShell: () => true,
    client,
    ...(o.signedIn ? { signedIn: async () => o.signedIn!() } : {}),
    queue,
    sendWaiting: () => passes++,
    loadSdk: async () => sdk,
    online: () => true,
    mayLook: () => false,
  });
  const stops: RecordingSummary[] = [];
  runner.onRecordingStopped((s) => stops.push(s));
  const calls = (name: string) => recorder.calls.filter((c) => c.command === name);
  const rpc = (key: string) => fake.log.filter((e) => e.path === `/rpc/${key.replace(".", "/")}`);
  const marks = () => queue.written.filter((w) => w.dir === DIR).map((w) => w.state);
  return { recorder, runner, recordings, stops, calls, rpc, marks, passes: () => passes, live: () => recordings.at(-1)! };
}

const until = (check: () => void) => vi.waitFor(check, { timeout: 5_000, interval: 10 });

describe("starting a run", () => {
  it("two quick starts make one native run and one registration, and a start while a finish is pending does nothing", async () => {
    const h = harness();
    await h.runner.ensureRecorderEvents();
    let answer!: (s: RecordingStatus) => void;
    h.recorder.answers.set("startRecording", () => new Promise((r) => (answer = r)));
    const first = h.runner.adapter.start({ meeting: true });
    const second = h.runner.adapter.start({ meeting: false });
    await until(() => expect(h.calls("startRecording")).toHaveLength(1));
    answer(status());
    h.recorder.emit("started", status());
    await Promise.all([first, second]);
    await until(() => expect(h.live().state).toBe("recording"));
    expect(h.calls("startRecording")[0]!.args).toEqual(["mic_and_system", null]);
    expect(h.recordings).toHaveLength(1);
    expect(h.rpc("recordings.start")).toHaveLength(1);

    let stopped!: () => void;
    h.recorder.answers.set("stopRecording", () => new Promise<void>((r) => (stopped = () => r())));
    const finishing = h.runner.adapter.finish();
    expect(h.runner.adapter.finish()).toBe(finishing);
    h.recorder.emit("stopped", summary());
    await h.runner.adapter.start({});
    expect(h.calls("startRecording")).toHaveLength(1);
    stopped();
    expect(await finishing).toBe(`/app/recordings/${ID}`);
  });

  it("a started event that comes before the start answers gives one session and one registration", async () => {
    const h = harness();
    await h.runner.ensureRecorderEvents();
    h.recorder.answers.set("startRecording", () => {
      h.recorder.emit("started", status());
      return status();
    });
    await h.runner.adapter.start({ organizationId: ORG });
    await until(() => expect(h.live().state).toBe("recording"));
    expect(h.recordings).toHaveLength(1);
    expect(h.rpc("recordings.start")).toHaveLength(1);
    // The start dialog's workspace wins over the active one, for the service and for the folder.
    expect(h.rpc("recordings.start")[0]!.input).toMatchObject({ organizationId: ORG });
    await until(() => expect(h.marks().at(-1)).toMatchObject({ workspaceId: ORG }));
    expect(h.live().key).toBe(fake.state.liveKeys[0]);
  });

  it("a run begun by the meeting prompt registers in the active workspace with an empty title and kind meeting", async () => {
    fake.script("workspaces.list", {
      answer: [
        { organizationId: null, name: "Personal", role: null, seat: false, active: false },
        { organizationId: ORG, name: "Team", role: null, seat: true, active: true },
      ],
    });
    const h = harness();
    await h.runner.ensureRecorderEvents();
    const meeting = status({ origin: { kind: "meeting", apps: [{ id: "zoom", name: "Zoom" }] } });
    h.recorder.emit("started", meeting);
    await until(() => expect(h.rpc("recordings.start")).toHaveLength(1));
    expect(h.rpc("recordings.start")[0]!.input).toMatchObject({
      id: ID,
      deviceId: DEVICE,
      title: "",
      kind: "meeting",
      source: "mic_and_system",
      language: "auto",
      organizationId: ORG,
      sealedKey: { keyVersion: fake.state.masterKey.version, sealed: expect.any(String) },
      location: null,
      eventId: null,
      late: false,
    });
    expect(h.calls("sealRecordingKey")[0]!.args).toEqual([DIR, fake.state.masterKey.version, fake.state.masterKey.publicKey]);
    const sealed = (h.rpc("recordings.start")[0]!.input as { sealedKey: { sealed: string } }).sealedKey.sealed;
    expect(new Uint8Array(fake.state.openSealedKey(sealed, ID))).toEqual(DEK);
    expect(recordingTitle(meeting)).toBe("Zoom call");
  });

  it("a start the recorder refused fails with its error and leaves no run", async () => {
    const h = harness();
    const refused = new RecordingRefused(tx("live.micBlockedWindows"));
    h.recorder.failures.set("startRecording", refused);
    await expect(h.runner.adapter.start({})).rejects.toBe(refused);
    expect(h.runner.snapshot().started).toBeNull();
  });

  it.each([
    ["mic_blocked", tx("live.micBlockedWindows"), "RecordingRefused"],
    ["Already recording.", "Already recording.", "Error"],
  ])("a start the native side refused with %j fails with %j", async (refusal, text, name) => {
    const h = harness();
    h.recorder.failures.set("startRecording", refusal);
    const failure = await h.runner.adapter.start({}).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
    expect((failure as Error).name).toBe(name);
    expect(h.runner.snapshot().started).toBeNull();
  });

  it("a record-more the native side refuses is closed again at the service", async () => {
    fake.script("recordings.get", { unchecked: true, answer: { status: "ready", durationMs: 60_000, title: "Weekly", yourNotes: "" } });
    fake.script("recordings.playbackKey", { answer: { key: Buffer.alloc(32, 1).toString("base64") } });
    fake.script("recordings.recordMore", { answer: { ok: true, liveTranscript: [], runs: [] } });
    const h = harness();
    h.recorder.failures.set("startRecording", new Error("Already recording."));
    await expect(h.runner.adapter.start({ into: ID })).rejects.toThrow("Already recording.");
    expect(h.calls("startRecording")[0]!.args[1]).toMatchObject({ recordingId: ID, run: 0, fromMs: 60_000, title: "Weekly" });
    await until(() => expect(h.rpc("recordings.finishWithoutDevice").map((e) => e.input)).toEqual([{ id: ID }]));
  });
});

describe("a run made signed out", () => {
  it("is neither registered nor given live words; its notes are kept on the device and shown", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval"] });
    try {
      const h = harness({ signedIn: () => false });
      await h.runner.ensureRecorderEvents();
      h.recorder.emit("started", status());
      await vi.waitFor(() => expect(h.runner.store!.recordingId).toBe(ID));
      h.runner.adapter.addNote("bring the budget");
      h.recorder.emit("piece", { index: 0, seq: 0, path: "0000.acp", startMs: 0, durationMs: 30_000, bytes: 1 });
      // three minutes of a run: every sync check, heartbeat and look would have come by now
      await vi.advanceTimersByTimeAsync(180_000);
      expect(h.recordings).toHaveLength(0);
      expect(h.runner.store!.notes).toEqual(["bring the budget"]);
      expect(h.marks().at(-1)).toMatchObject({ notes: ["bring the budget"] });
      h.recorder.answers.set("stopRecording", () => h.recorder.emit("stopped", summary()));
      expect(await h.runner.adapter.finish()).toBe("/app");
      expect(h.passes()).toBe(1);
      expect(fake.log.map((e) => e.path)).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a run while the session can't be told", () => {
  it("is not taken for signed out: it is registered and gets its live words", async () => {
    const h = harness({
      signedIn: () => {
        throw new Error("the keyring can't be read yet");
      },
    });
    await h.runner.ensureRecorderEvents();
    h.recorder.emit("started", status());
    await until(() => expect(h.rpc("recordings.start")).toHaveLength(1));
    await until(() => expect(h.live().state).toBe("recording"));
  });
});

describe("finishing a run", () => {
  it("a continued run is never announced again and finishes to its recording page", async () => {
    fake.state.recordings.set(ID, { id: ID }); // the service already holds it (record-more reopened it)
    const h = harness();
    await h.runner.ensureRecorderEvents();
    h.recorder.emit("started", status({ continued: true, run: 2, fromMs: 600_000 }));
    await until(() => expect(h.live().state).toBe("recording"));
    h.recorder.answers.set("stopRecording", () => h.recorder.emit("stopped", summary()));
    expect(await h.runner.adapter.finish()).toBe(`/app/recordings/${ID}`);
    expect(h.rpc("recordings.start")).toHaveLength(0);
    expect(h.live().stopped).toBe(true); // with final words
    expect(h.passes()).toBe(1);
    expect(h.stops).toHaveLength(1);
  });

  it("a run whose registration the service refused has no live words and finishes to home", async () => {
    fake.script("recordings.start", { answer: { error: "limit" } });
    const h = harness();
    await h.runner.ensureRecorderEvents();
    h.recorder.emit("started", status());
    await until(() => expect(h.runner.info().empty).toBe("live.wordsNoMinutes"));
    expect(h.rpc("recordings.liveKey")).toHaveLength(0);
    h.recorder.answers.set("stopRecording", () => h.recorder.emit("stopped", summary()));
    expect(await h.runner.adapter.finish()).toBe("/app");
  });

  it("a stop that lost to a stop from elsewhere still ends the session, so the next run gets live words", async () => {
    const h = harness();
    await h.runner.ensureRecorderEvents();
    h.recorder.emit("started", status());
    await until(() => expect(h.live().state).toBe("recording"));
    h.recorder.answers.set("recordingStatus", null);
    h.recorder.answers.set("stopRecording", () => {
      h.recorder.emit("stopped", summary());
      return Promise.reject("Not recording.");
    });
    expect(await h.runner.adapter.finish()).toBe(`/app/recordings/${ID}`);
    expect(h.live().stopped).toBe(true);
    expect(h.passes()).toBe(1);

    h.recorder.emit("started", status({ recordingId: ID2, dir: `${DIR}-2` }));
    await until(() => expect(h.recordings).toHaveLength(2));
    await until(() => expect(h.live().state).toBe("recording"));
  });

  it("a failed stop while the run is still going fails the finish and keeps the session", async () => {
    const h = harness();
    await h.runner.ensureRecorderEvents();
    h.recorder.emit("started", status());
    await until(() => expect(h.live().state).toBe("recording"));
    h.recorder.answers.set("recordingStatus", status());
    h.recorder.failures.set("stopRecording", "The disk is gone.");
    await expect(h.runner.adapter.finish()).rejects.toThrow("The disk is gone.");
    expect(h.runner.isFinishing()).toBe(false);
    expect(h.live().stopped || h.live().canceled).toBe(false);
    expect(h.passes()).toBe(0);
  });

  it("a stop from elsewhere cancels the session without final words, syncs the settled words once, and tells the listeners", async () => {
    // As in the page, the transcript's writes are gathered: the stop writes them at once.
    const h = harness({ gather: true });
    await h.runner.ensureRecorderEvents();
    h.recorder.emit("started", status());
    await until(() => expect(h.live().state).toBe("recording"));
    // The first word settles when the second begins after a pause; the second is still open.
    h.live().emit("result", { tokens: [word(" Hello", 0, 400), word(" there", 3_000, 3_400)] });
    h.recorder.emit("stopped", summary());
    expect(h.stops).toEqual([summary()]);
    expect(h.runner.snapshot()).toMatchObject({ started: null, elapsedMs: 12_000 });
    await until(() => expect(h.rpc("recordings.sync")).toHaveLength(1));
    expect(h.live().canceled).toBe(true);
    expect(h.live().stopped).toBe(false);
    // The sync after the stop carries the run's whole length, not the clock as last read.
    expect(h.rpc("recordings.sync")[0]!.input).toMatchObject({ id: ID, base: 0, segments: [{ t: "Hello", sp: 100 }, { t: "there", sp: 100 }], durationMs: 12_000 });
    await until(() => expect(h.marks().at(-1)).toMatchObject({ stored: 2 }));
    expect(h.marks().at(-1)!.segments).toHaveLength(2);
    expect(h.passes()).toBe(0); // the upload hook kicks the runner itself on this stop
  });
});

describe("taking up a running recording", () => {
  it("after a reload seconds go on from the native start, then from level events", async () => {
    const h = harness({ service: false });
    const t0 = Date.now();
    h.recorder.answers.set("recordingStatus", status({ startedAtMs: t0 - 65_000, fromMs: 120_000 }));
    await h.runner.ensureRecorderEvents();
    expect(h.runner.snapshot().started?.recordingId).toBe(ID);
    expect(Math.floor(h.runner.snapshot().elapsedMs / 1000)).toBe(65);
    h.recorder.emit("level", { elapsedMs: 66_000, mic: 0.5, system: null });
    expect(h.runner.snapshot().elapsedMs).toBe(66_000);
    expect(h.runner.info()).toMatchObject({ active: true, empty: null });
  });

  it("after a reload the store goes on from the folder's mirrored segments and notes", async () => {
    const earlier: TranscriptSegment[] = [
      { s: 0, e: 900, sp: 100, t: "one" },
      { s: 1_000, e: 1_900, sp: 101, t: "two" },
      { s: 2_000, e: 2_900, sp: 205, t: "three" },
    ];
    fake.state.liveTranscripts.set(ID, [earlier[0]]);
    const h = harness({ folder: { workspaceId: "personal", segments: earlier, notes: ["a note"], stored: 1 } });
    h.recorder.answers.set("recordingStatus", status({ startedAtMs: Date.now() - 10_000 }));
    await h.runner.ensureRecorderEvents();
    await until(() => expect(h.live().state).toBe("recording"));
    // Connections 1 and 2 were used before the reload: new voices are numbered from 300.
    h.live().emit("result", { tokens: [word(" four", 10_000, 10_400)] });
    h.live().emit("endpoint");
    expect(h.runner.store!.notes).toEqual(["a note"]);
    h.recorder.emit("piece", { index: 0, seq: 0, path: "0000.acp", startMs: 0, durationMs: 30_000, bytes: 1 });
    // The first sync goes on from what the folder says the service holds.
    await until(() => expect(h.rpc("recordings.sync").length).toBeGreaterThanOrEqual(1));
    expect((h.rpc("recordings.sync")[0]!.input as { base: number }).base).toBe(1);
    expect((fake.state.liveTranscripts.get(ID) as TranscriptSegment[]).map((s) => [s.t, s.sp])).toEqual([
      ["one", 100],
      ["two", 101],
      ["three", 205],
      ["four", 300],
    ]);
    await until(() => expect(h.marks().at(-1)).toMatchObject({ workspaceId: "personal", notes: ["a note"], stored: 4 }));
    expect(h.marks().at(-1)!.segments!.map((s) => s.t)).toEqual(["one", "two", "three", "four"]);
  });
});

describe("speaker labels", () => {
  it("name unnamed speakers and no speaker in the interface language, and follow a change of it", async () => {
    addCatalog("fa", fa);
    setLanguage("fa");
    try {
      const h = harness();
      await h.runner.ensureRecorderEvents();
      h.recorder.emit("started", status());
      await until(() => expect(h.live().state).toBe("recording"));
      h.live().emit("result", { tokens: [word(" Hello", 0, 400), { text: " hm", start_ms: 3_000, end_ms: 3_200, is_final: true }, word(" Right", 6_000, 6_400, "2")] });
      h.live().emit("endpoint");
      const names = () => h.runner.store!.turns.map((t) => t.who.name.replace(/\u200f/g, "").replace(/\u00a0/g, " "));
      expect(names()).toEqual(["گوینده ۱", "کسی", "گوینده ۲"]);
      setLanguage("en");
      expect(names()).toEqual(["Speaker 1", "Someone", "Speaker 2"]);
    } finally {
      setLanguage("en");
    }
  });
});

// A page that the test shows and hides, as the window's visibility changes reach the document.
function fakePage(shown = true) {
  const changes = new Set<() => void>();
  return {
    shown: () => shown,
    onChange(changed: () => void) {
      changes.add(changed);
      return () => void changes.delete(changed);
    },
    set(value: boolean) {
      shown = value;
      for (const changed of [...changes]) changed();
    },
  };
}

describe("levels", () => {
  function levels(o: { client?: LiveClient; shown?: boolean } = {}) {
    let mono = 1_000;
    let wall = 1_000_000;
    const recorder = new FakeRecorder();
    const page = fakePage(o.shown);
    const runner = createLiveRunner({
      recorder,
      productName: "Zuvo",
      inShell: () => true,
      client: o.client ?? null,
      queue: new FakeFolders(),
      sendWaiting: () => undefined,
      now: () => wall,
      monotonic: () => mono,
      page,
      loadSdk: async () => fakeSpeechSdk([]),
      online: () => true,
      mayLook: () => false,
    });
    return { recorder, runner, page, tick: (ms: number) => (mono += ms), setWall: (ms: number) => (wall = ms) };
  }

  it("reads 0 once the last level is more than 400 ms old, and while paused", async () => {
    const l = levels();
    await l.runner.ensureRecorderEvents();
    l.recorder.emit("started", status({ startedAtMs: 1_000_000 }));
    l.recorder.emit("level", { elapsedMs: 100, mic: 1, system: 0.01 });
    expect(l.runner.adapter.voiceLevel()).toBe(1);
    l.tick(400);
    expect(l.runner.adapter.voiceLevel()).toBe(1);
    l.tick(1);
    expect(l.runner.adapter.voiceLevel()).toBe(0);
    l.recorder.emit("level", { elapsedMs: 200, mic: 0.001, system: 0.1 });
    expect(l.runner.adapter.voiceLevel()).toBeCloseTo(2 / 3);
    l.recorder.emit("paused", true);
    l.recorder.emit("level", { elapsedMs: 300, mic: 1, system: null });
    expect(l.runner.adapter.voiceLevel()).toBe(0);
  });

  it("levels within one recorded second tell the listeners once", async () => {
    const l = levels();
    await l.runner.ensureRecorderEvents();
    l.recorder.emit("started", status({ startedAtMs: 1_000_000 }));
    let told = 0;
    const seconds: number[] = [];
    const off = l.runner.subscribe(() => {
      told++;
      seconds.push(Math.floor(l.runner.snapshot().elapsedMs / 1000));
    });
    for (let ms = 100; ms <= 2_500; ms += 100) l.recorder.emit("level", { elapsedMs: ms, mic: 0.2, system: null });
    expect(seconds).toEqual([1, 2]);
    expect(told).toBe(2);
    expect(l.runner.snapshot().elapsedMs).toBe(2_500);
    off();
  });

  it("a hidden page hears no level events; shown again, its clock goes on from where the run is, paused time left out", async () => {
    const l = levels();
    await l.runner.ensureRecorderEvents();
    expect(l.recorder.levelListeners.size).toBe(1);
    l.recorder.emit("started", status({ startedAtMs: 1_000_000 }));
    l.recorder.emit("level", { elapsedMs: 1_000, mic: 0.2, system: null });
    l.page.set(false);
    await until(() => expect(l.recorder.levelListeners.size).toBe(0));
    let told = 0;
    const off = l.runner.subscribe(() => told++);
    l.tick(2_000);
    l.recorder.emit("paused", true);
    expect(l.runner.snapshot()).toMatchObject({ paused: true, elapsedMs: 3_000 });
    l.tick(60_000);
    l.recorder.emit("paused", false);
    l.tick(1_500);
    expect(told).toBe(2); // the pause and the resume; nothing each second meanwhile
    l.page.set(true);
    expect(l.runner.snapshot()).toMatchObject({ paused: false, elapsedMs: 4_500 });
    expect(told).toBe(3);
    await until(() => expect(l.recorder.levelListeners.size).toBe(1));
    // The recorder's own clock wins from the next event on.
    l.recorder.emit("level", { elapsedMs: 4_600, mic: 0.2, system: null });
    expect(l.runner.snapshot().elapsedMs).toBe(4_600);
    off();
  });

  it("hidden while a run goes, one level event a minute sets the clock right, and hiding and showing quickly leaves one subscription", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const l = levels({ shown: false });
      await l.runner.ensureRecorderEvents();
      expect(l.recorder.levelListeners.size).toBe(0);
      // Nothing is asked while no run goes.
      l.tick(HIDDEN_LEVEL_EVERY_MS);
      await vi.advanceTimersByTimeAsync(HIDDEN_LEVEL_EVERY_MS);
      expect(l.recorder.levelListeners.size).toBe(0);
      l.recorder.emit("started", status({ startedAtMs: 1_000_000 }));
      l.tick(HIDDEN_LEVEL_EVERY_MS);
      await vi.advanceTimersByTimeAsync(HIDDEN_LEVEL_EVERY_MS);
      expect(l.recorder.levelListeners.size).toBe(1);
      // The recorder is 200 ms behind the page's reckoning: its figure is taken, and the
      // subscription goes with that one event.
      l.recorder.emit("level", { elapsedMs: HIDDEN_LEVEL_EVERY_MS - 200, mic: 0.2, system: null });
      expect(l.runner.snapshot().elapsedMs).toBe(HIDDEN_LEVEL_EVERY_MS - 200);
      await until(() => expect(l.recorder.levelListeners.size).toBe(0));
      l.tick(300);
      l.page.set(true);
      expect(l.runner.snapshot().elapsedMs).toBe(HIDDEN_LEVEL_EVERY_MS + 100);
      l.page.set(false);
      l.page.set(true);
      await vi.advanceTimersByTimeAsync(3 * HIDDEN_LEVEL_EVERY_MS);
      await until(() => expect(l.recorder.levelListeners.size).toBe(1));
    } finally {
      vi.useRealTimers();
    }
  });

  it("the live transcript's clock goes on while the page is hidden", async () => {
    const l = levels({ client: createRpcClient({ baseUrl: fake.url }) as unknown as LiveClient });
    l.recorder.answers.set("deviceId", DEVICE);
    await l.runner.ensureRecorderEvents();
    l.recorder.emit("started", status());
    await until(() => expect(l.runner.store?.current?.id).toBe(ID));
    l.recorder.emit("level", { elapsedMs: 1_000, mic: 0.2, system: null });
    const clock = () => l.runner.store!.current!.clock();
    expect(clock()).toBe(1_000);
    l.page.set(false);
    l.tick(2_500);
    expect(clock()).toBe(3_500);
    l.page.set(true);
    l.tick(2_500);
    expect(clock()).toBe(3_500); // shown, the level events move it again
  });
});

describe("recordingTitle", () => {
  it.each([
    [{ title: "Standup", origin: { kind: "meeting" as const, apps: [{ id: "a", name: "Zoom" }] } }, "Standup"],
    [{ title: "", origin: { kind: "meeting" as const, apps: [{ id: "a", name: "Zoom" }, { id: "b", name: "Firefox" }] } }, "Zoom and Firefox call"],
    [{ title: null, origin: { kind: "meeting" as const, apps: [] } }, tx("live.newTitle")],
    [{ title: null, origin: { kind: "manual" as const } }, tx("live.newTitle")],
  ])("%j is called %j", (s, title) => {
    expect(recordingTitle(s)).toBe(title);
  });
});
