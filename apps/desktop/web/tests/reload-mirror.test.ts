// A reload of the main page late in a long run, with other long recordings still waiting to be
// sent: the reload mirror of the running folder keeps within session storage's quota, so the
// folder keeps every segment and note, and the live transcript goes on from the service's count.
import type { TranscriptSegment } from "@zuvo/contract";
import { createLiveRunner, type LiveClient, type RecorderEvents, type RecorderPort, type RecordingStatus } from "@zuvo/app";
import { createRpcClient } from "@zuvo/api-client";
import { startFakeService, type FakeService } from "@zuvo/fake-service";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge, type UploadWaitingRow } from "../src/bridge";
import { DesktopUploadStore, MIRROR_BUDGET, UPLOAD_STATE_KEY_PREFIX, UploadStateQueue, type UploadState } from "../src/upload";
import { FakeTransport } from "./fake-transport";

const ME = "0190a3b4-0000-7000-8000-00000000000a";
const DEVICE = "0190a3b4-0000-7000-8000-0000000000dd";
const RUNNING = "0190a3b4-c5d6-7e8f-9a0b-00000000000f";
const rid = (n: number) => `0190a3b4-c5d6-7e8f-9a0b-00000000000${n}`;
const dirOf = (n: number) => `/home/u/.local/share/app.zuvo/recordings/2026-12-1${n} 10-00-00`;
const RUNNING_DIR = dirOf(9);
const HOURS_5 = 5 * 3_600_000;

const VOCABULARY = ["the", "budget", "for", "next", "quarter", "should", "cover", "hiring", "and", "travel", "we", "agreed", "on", "marketing", "numbers"];
/** Five hours of talk at 12 segments a minute, 40 words each. */
function fiveHours(): TranscriptSegment[] {
  const segments: TranscriptSegment[] = [];
  for (let i = 0; i < 12 * 60 * 5; i++) {
    const words = Array.from({ length: 40 }, (_, k) => VOCABULARY[(i * 7 + k * 3) % VOCABULARY.length]).join(" ");
    segments.push({ s: i * 5_000, e: i * 5_000 + 4_800, sp: 100 + (i % 3), t: words });
  }
  return segments;
}

/** Session storage with WebKit's quota: 5 MiB for the origin, two bytes a character. */
function quotaStorage() {
  const items = new Map<string, string>();
  const size = () => [...items].reduce((n, [k, v]) => n + 2 * (k.length + v.length), 0);
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem(k: string, v: string) {
      const before = items.get(k);
      items.set(k, v);
      if (size() > 5 * 1024 * 1024) {
        if (before === undefined) items.delete(k);
        else items.set(k, before);
        throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      }
    },
    removeItem: (k: string) => void items.delete(k),
  };
}

function fakeDisk(files: Map<string, UploadState | null>) {
  const transport = new FakeTransport();
  transport.answers.set("upload_mark", (call: { args: unknown }) => {
    const { dir, state } = call.args as { dir: string; state: UploadState };
    files.set(dir, structuredClone(state));
    return null;
  });
  // The running folder is never listed.
  transport.answers.set("upload_waiting", (): UploadWaitingRow[] =>
    [1, 2].map((n) => ({
      dir: dirOf(n),
      recordingId: rid(n),
      deviceId: DEVICE,
      run: 0,
      source: "mic_and_system",
      startedAtMs: 1_760_000_000_000 + n,
      durationMs: HOURS_5,
      pieces: 600,
      state: structuredClone(files.get(dirOf(n)) ?? null) as Record<string, unknown> | null,
    })),
  );
  return { transport, bridge: createBridge(transport) };
}

class Recorder implements RecorderPort {
  status: RecordingStatus | null = null;
  private handlers: RecorderEvents | null = null;
  async listenRecorder(h: RecorderEvents) {
    this.handlers = h;
    return () => undefined;
  }
  async onRecorderLevel() {
    return async () => undefined;
  }
  async onRecorderAudio() {
    return async () => undefined;
  }
  startRecording = async () => this.status!;
  stopRecording = async () => undefined;
  pauseRecording = async () => undefined;
  recordingStatus = async () => this.status;
  deviceId = async () => DEVICE;
  sealRecordingKey = async () => ({ keyVersion: 1, sealed: "" });
  piece() {
    this.handlers?.piece({ index: 0, seq: 0, path: "0000.acp", startMs: 0, durationMs: 30_000, bytes: 1 });
  }
}

let fake: FakeService;
beforeEach(async () => {
  fake = await startFakeService();
});
afterEach(() => fake.close());

describe("the reload mirror late in a five-hour run", () => {
  it("keeps every segment and note, and the next sync's base is the service's count", async () => {
    const transcript = fiveHours();
    const notes = Array.from({ length: 200 }, (_, i) => `${Math.floor(i * 1.5)}:00 a note about item ${i} of the plan`);
    const files = new Map<string, UploadState | null>([
      [dirOf(1), { ownerId: ME, workspaceId: "personal", segments: transcript, stored: 0 }],
      [dirOf(2), { ownerId: ME, workspaceId: "personal", segments: transcript, stored: 0 }],
      [RUNNING_DIR, null],
    ]);
    const disk = fakeDisk(files);
    const storage = quotaStorage();
    const warn = vi.fn();
    const before = new UploadStateQueue({ bridge: disk.bridge, storage, coalesceMs: 30_000, warn });

    // Earlier five-hour recordings wait to be sent (offline): a pass reads and writes them.
    const store = new DesktopUploadStore({ bridge: disk.bridge, client: { me: { get: async () => ({ id: ME }) }, keys: { current: async () => ({}) }, workspaces: { list: async () => [] } }, queue: before });
    await store.waiting();
    await store.markSent(rid(1), 0, 0, true);
    await store.markSent(rid(2), 0, 0, true);

    // The running recording: its owner and workspace, five hours of live words, 200 notes; the
    // service holds all but the last ten segments.
    const held = transcript.length - 10;
    fake.state.recordings.set(RUNNING, { id: RUNNING });
    fake.state.liveTranscripts.set(RUNNING, transcript.slice(0, held));
    await before.changeUploadState(RUNNING_DIR, (s) => ({ ...s, ownerId: ME }));
    await before.setUploadWorkspace(RUNNING_DIR, null);
    for (let i = 0; i < transcript.length; i += 12) await before.addUploadSegments(RUNNING_DIR, transcript.slice(i, i + 12));
    for (const note of notes) await before.addUploadNote(RUNNING_DIR, note);
    await before.setUploadStored(RUNNING_DIR, held);
    // The page goes away (pagehide): what gathered is written, the mirror with it.
    await before.flush();
    expect(warn).not.toHaveBeenCalled();
    const mirror = storage.items.get(UPLOAD_STATE_KEY_PREFIX + RUNNING_DIR)!;
    expect(mirror.length).toBeLessThan(MIRROR_BUDGET);
    // The folders that are not being recorded are read from their files, never mirrored.
    expect([...storage.items.keys()]).toEqual([UPLOAD_STATE_KEY_PREFIX + RUNNING_DIR]);

    // The reload: a new queue and live runner over the same session storage and folder.
    const after = new UploadStateQueue({ bridge: disk.bridge, storage, coalesceMs: 30_000, warn });
    const recorder = new Recorder();
    recorder.status = {
      recordingId: RUNNING,
      run: 0,
      continued: false,
      fromMs: 0,
      title: null,
      dir: RUNNING_DIR,
      source: "mic_and_system",
      startedAtMs: Date.now() - HOURS_5 + 60_000,
      origin: { kind: "manual" },
      paused: false,
    };
    const runner = createLiveRunner({
      recorder,
      productName: "Zuvo",
      inShell: () => true,
      client: createRpcClient({ baseUrl: fake.url }) as unknown as LiveClient,
      queue: after,
      sendWaiting: () => undefined,
      // no speech here: the session's key requests fail, the store syncs all the same
      loadSdk: () => new Promise(() => undefined),
      online: () => true,
      mayLook: () => false,
    });
    await runner.ensureRecorderEvents();
    await vi.waitFor(() => expect(runner.store!.recordingId).toBe(RUNNING));
    expect(runner.store!.allSegments).toHaveLength(transcript.length);
    expect(runner.store!.notes).toEqual(notes);

    // A note after the reload is written at once: the folder keeps everything from before.
    runner.adapter.addNote("after the reload");
    await vi.waitFor(() => expect(files.get(RUNNING_DIR)?.notes).toContain("after the reload"));
    const file = files.get(RUNNING_DIR)!;
    expect(file.segments).toEqual(transcript);
    expect(file.notes).toEqual([...notes, "after the reload"]);
    expect(file).toMatchObject({ ownerId: ME, workspaceId: "personal" });

    recorder.piece();
    await vi.waitFor(() => expect(fake.log.some((e) => e.path === "/rpc/recordings/sync")).toBe(true), { timeout: 10_000 });
    const sync = fake.log.find((e) => e.path === "/rpc/recordings/sync")!.input as { base: number; segments: unknown[] };
    expect(sync.base).toBe(held);
    expect(sync.segments).toEqual(transcript.slice(held));
    await vi.waitFor(() => expect(fake.state.liveTranscripts.get(RUNNING)).toHaveLength(transcript.length));

    // The run ends: its last state reaches the file, and the mirror goes.
    await after.release(RUNNING_DIR);
    expect(storage.items.size).toBe(0);
  }, 120_000);
});
