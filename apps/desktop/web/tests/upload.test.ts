import { createServer, type IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";
import { TOO_LONG_REFUSAL, contract, type TranscriptSegment } from "@zuvo/contract";
import { createLiveRunner } from "@zuvo/app";
import type { UploadResult } from "@zuvo/recorder";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createBridge, type UploadKeptRow, type UploadWaitingRow } from "../src/bridge";
import {
  BACKUP_BUDGET_BYTES,
  DesktopUploadStore,
  PASS_FAILED,
  PUT_TIMEOUT_MS,
  SWEEP_FAILED,
  UploadRunner,
  UPLOAD_STATE_KEY_PREFIX,
  UploadStateQueue,
  createDesktopUploads,
  kickingTokenSetter,
  makePut,
  startUploadHook,
  sweepBackups,
  type Put,
  type UploadState,
} from "../src/upload";
import { bridgeRecorder } from "../src/shell/adapter";
import { FakeTransport } from "./fake-transport";

const ME = "0190a3b4-0000-7000-8000-00000000000a";
const OTHER = "0190a3b4-0000-7000-8000-00000000000b";
const ORG = "0190a3b4-0000-7000-8000-0000000000cc";
const DEVICE = "0190a3b4-0000-7000-8000-0000000000dd";
const rid = (n: number) => `0190a3b4-c5d6-7e8f-9a0b-${String(n).padStart(12, "0")}`;
const dirOf = (n: number) => `/home/u/.local/share/app.zuvo/recordings/${n}`;
const seg = (n: number): TranscriptSegment => ({ s: n * 1000, e: n * 1000 + 900, sp: 1, t: `words ${n}` });
const GiB = 1024 ** 3;

interface Folder {
  recordingId: string;
  run: number;
  pieces: number;
  startedAtMs: number;
  bytes: number;
  state: UploadState | null;
}

/**
 * The recordings folder as the native side keeps it: upload_mark stores the state whole,
 * upload_waiting and upload_kept read it back, upload_forget deletes only settled folders.
 */
function fakeDisk(folders: Record<string, Folder> = {}) {
  const transport = new FakeTransport();
  const settledState = (f: Folder) => typeof f.state?.outcome === "string";
  const args = (call: { args: unknown }) => call.args as Record<string, unknown>;
  const sorted = () => Object.entries(folders).sort(([, a], [, b]) => a.startedAtMs - b.startedAtMs);
  transport.answers.set("upload_mark", async (call: { args: unknown }) => {
    const { dir, state } = args(call);
    if (!folders[dir as string]) throw new Error("Not a recording folder.");
    folders[dir as string]!.state = structuredClone(state) as UploadState;
    return null;
  });
  transport.answers.set("upload_waiting", (): UploadWaitingRow[] =>
    sorted()
      .filter(([, f]) => !settledState(f))
      .map(([dir, f]) => ({
        dir,
        recordingId: f.recordingId,
        deviceId: DEVICE,
        run: f.run,
        source: "mic_and_system",
        startedAtMs: f.startedAtMs,
        durationMs: f.pieces * 30_000,
        pieces: f.pieces,
        state: structuredClone(f.state) as Record<string, unknown> | null,
      })),
  );
  transport.answers.set("upload_kept", (): UploadKeptRow[] =>
    sorted()
      .filter(([, f]) => settledState(f))
      .map(([dir, f]) => ({ dir, recordingId: f.recordingId, startedAtMs: f.startedAtMs, bytes: f.bytes, state: structuredClone(f.state) as Record<string, unknown> })),
  );
  transport.answers.set("upload_forget", async (call: { args: unknown }) => {
    const dir = args(call).dir as string;
    if (!folders[dir] || !settledState(folders[dir])) throw new Error("Not settled: it still waits to be sent.");
    delete folders[dir];
    return null;
  });
  transport.answers.set("upload_piece", (call: { args: unknown }) => new TextEncoder().encode(`sealed ${args(call).dir} ${args(call).seq}`));
  transport.answers.set("seal_recording_key", () => ({ keyVersion: 3, sealed: btoa(String.fromCharCode(...new Uint8Array(80).fill(7))) }));
  const bridge = createBridge(transport);
  const marks = () => transport.calls.filter((c) => c.command === "upload_mark").length;
  const forgotten = () => transport.calls.filter((c) => c.command === "upload_forget").map((c) => (c.args as { dir: string }).dir);
  return { transport, bridge, folders, marks, forgotten };
}

type Input = Record<string, unknown>;
/** The service's methods, each checking its input against the contract; answers scripted per method. */
function fakeService(script: Record<string, (input: Input) => unknown> = {}) {
  const calls: { method: string; input: Input }[] = [];
  const violations: string[] = [];
  const defaults: Record<string, (input: Input) => unknown> = {
    "me.get": () => ({ id: ME }),
    "workspaces.list": () => [
      { organizationId: null, name: "Personal", role: null, seat: true, active: false },
      { organizationId: ORG, name: "Team", role: "member", seat: true, active: true },
    ],
    "keys.current": () => ({ version: 3, publicKey: btoa(String.fromCharCode(...new Uint8Array(32).fill(9))) }),
    "recordings.start": () => ({ ok: true, capMs: 18_000_000 }),
    "recordings.sync": (i) => ({ stored: (i.base as number) + (i.segments as unknown[]).length }),
    "recordings.pieceUrl": (i) => ({ url: `http://127.0.0.1:9/${i.id}/${i.run}/${i.seq}`, headers: { "x-seq": String(i.seq) } }),
    "recordings.finish": () => ({ ok: true }),
    "recordings.statuses": (i) => (i.ids as string[]).map((id) => ({ id, status: "ready", deleted: false })),
  };
  const method = (ns: string, m: string) => async (input: Input) => {
    const name = `${ns}.${m}`;
    calls.push({ method: name, input });
    const check = (contract as unknown as Record<string, Record<string, { input: { safeParse(v: unknown): { success: boolean; error?: unknown } } }>>)[ns]![m]!.input.safeParse(input);
    if (!check.success) violations.push(`${name}: ${String(check.error)}`);
    return (script[name] ?? defaults[name]!)(input);
  };
  const client = {
    me: { get: method("me", "get") },
    workspaces: { list: method("workspaces", "list") },
    keys: { current: method("keys", "current") },
    recordings: {
      start: method("recordings", "start"),
      sync: method("recordings", "sync"),
      pieceUrl: method("recordings", "pieceUrl"),
      finish: method("recordings", "finish"),
      statuses: method("recordings", "statuses"),
    },
  };
  return { client, calls, violations, of: (name: string) => calls.filter((c) => c.method === name).map((c) => c.input) };
}

/** Session storage stand-in: survives a "reload" when handed to the next queue. */
const memoryStorage = () => {
  const items = new Map<string, string>();
  const storage = {
    full: false,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (storage.full) throw new DOMException("full", "QuotaExceededError");
      items.set(k, v);
    },
    removeItem: (k: string) => void items.delete(k),
    items,
  };
  return storage;
};

function setup(folders: Record<string, Folder>, o: { script?: Record<string, (input: Input) => unknown>; put?: Put; signedIn?: boolean } = {}) {
  const disk = fakeDisk(folders);
  const svc = fakeService(o.script);
  const storage = memoryStorage();
  const queue = new UploadStateQueue({ bridge: disk.bridge, storage, inShell: () => true });
  const puts: { url: string; headers: Record<string, string>; bytes: Uint8Array }[] = [];
  const outcomes: UploadResult[] = [];
  const info = vi.fn();
  const warn = vi.fn();
  const runner = new UploadRunner({
    client: svc.client,
    signedIn: async () => o.signedIn ?? true,
    onOutcome: (r) => outcomes.push(r),
    bridge: disk.bridge,
    inShell: () => true,
    queue,
    put: o.put ?? (async (url, headers, bytes) => (puts.push({ url, headers, bytes }), { status: 200 })),
    info,
    warn,
  });
  return { disk, svc, queue, storage, runner, puts, outcomes, info, warn };
}

const folder = (n: number, extra: Partial<Folder> = {}): Folder => ({
  recordingId: rid(n),
  run: 0,
  pieces: 2,
  startedAtMs: 1_760_000_000_000 + n * 60_000,
  bytes: 1000,
  state: { ownerId: ME, workspaceId: "personal" },
  ...extra,
});

afterEach(() => {
  vi.useRealTimers();
});

describe("UploadStateQueue: the one writer of upload.json", () => {
  it("keeps the live side's segments and the store's sent pieces and outcome, whatever order they land in", async () => {
    const { disk, queue, runner } = setup({ [dirOf(1)]: folder(1, { state: null }) });
    // The live side's first segments, then a pass reads the folder right after the stop.
    await queue.addUploadSegments(dirOf(1), [seg(1)]);
    await runner.store.waiting();
    // The live side queues its last segments while the pass records a piece and settles.
    const live = queue.addUploadSegments(dirOf(1), [seg(2)]);
    const sent = runner.store.markSent(rid(1), 0, 0, true);
    const settle = runner.store.settle(rid(1), "closed");
    await Promise.all([live, sent, settle]);
    let state = disk.folders[dirOf(1)]!.state!;
    expect(state.segments).toEqual([seg(1), seg(2)]);
    expect(state.sent).toEqual(["0/0"]);
    expect(state.outcome).toBe("closed");
    expect(state.ownerId).toBe(ME);
    expect(state.workspaceId).toBe(ORG);
    // A later write of the live side keeps the outcome: the folder does not wait again.
    await queue.addUploadNote(dirOf(1), "call back");
    state = disk.folders[dirOf(1)]!.state!;
    expect(state).toMatchObject({ outcome: "closed", notes: ["call back"], segments: [seg(1), seg(2)], sent: ["0/0"] });
  });

  it("does not take an older read of upload_waiting over its own last write", async () => {
    const { disk, queue, runner } = setup({ [dirOf(1)]: folder(1) });
    await runner.store.waiting();
    // upload_mark is slow: the next read of the folder still sees the file before the live write.
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const mark = disk.transport.answers.get("upload_mark") as (c: unknown) => Promise<unknown>;
    disk.transport.answers.set("upload_mark", async (c: unknown) => (await gate, mark(c)));
    const live = queue.addUploadSegments(dirOf(1), [seg(1)]);
    await new Promise((r) => setTimeout(r, 0));
    await runner.store.waiting();
    const sent = runner.store.markSent(rid(1), 0, 1, true);
    release();
    await Promise.all([live, sent]);
    expect(disk.folders[dirOf(1)]!.state).toMatchObject({ segments: [seg(1)], sent: ["0/1"], ownerId: ME });
  });

  it("after a reload takes up the folder's last queued state instead of an empty one", async () => {
    const disk = fakeDisk({ [dirOf(1)]: folder(1, { state: null }) });
    const storage = memoryStorage();
    const before = new UploadStateQueue({ bridge: disk.bridge, storage });
    await before.setUploadWorkspace(dirOf(1), ORG);
    await before.addUploadSegments(dirOf(1), [seg(1), seg(2)]);
    await before.addUploadNote(dirOf(1), "first");
    await before.setUploadStored(dirOf(1), 2);
    // The page reloads: a new queue over the same session storage.
    const after = new UploadStateQueue({ bridge: disk.bridge, storage });
    await after.addUploadSegments(dirOf(1), [seg(3)]);
    expect(disk.folders[dirOf(1)]!.state).toMatchObject({ workspaceId: ORG, segments: [seg(1), seg(2), seg(3)], notes: ["first"], stored: 2 });
  });

  it("after a reload does not take a mirror that missed a later write over the file", async () => {
    const disk = fakeDisk({ [dirOf(1)]: folder(1) });
    const storage = memoryStorage();
    const before = new UploadStateQueue({ bridge: disk.bridge, storage });
    await before.addUploadSegments(dirOf(1), [seg(1)]);
    storage.full = true;
    await before.addUploadSegments(dirOf(1), [seg(2)]);
    storage.full = false;
    // After the reload the folder is listed again; its file is the latest state.
    const after = new UploadStateQueue({ bridge: disk.bridge, storage });
    const store = new DesktopUploadStore({ bridge: disk.bridge, client: fakeService().client, queue: after });
    await store.waiting();
    await store.markSent(rid(1), 0, 0, true);
    expect(disk.folders[dirOf(1)]!.state).toMatchObject({ segments: [seg(1), seg(2)], sent: ["0/0"] });
  });

  it("adds a note once but writes and restamps the folder each time; puts given notes first", async () => {
    const disk = fakeDisk({ [dirOf(1)]: folder(1, { state: null }) });
    let now = 1000;
    const queue = new UploadStateQueue({ bridge: disk.bridge, storage: null, now: () => now });
    await queue.addUploadNote(dirOf(1), "a");
    now = 2000;
    await queue.addUploadNote(dirOf(1), "a");
    expect(disk.marks()).toBe(2);
    expect(disk.folders[dirOf(1)]!.state).toEqual({ notes: ["a"], atMs: 2000 });
    await queue.addUploadNote(dirOf(1), "b");
    await queue.putUploadNotesFirst(dirOf(1), ["c", "b"]);
    expect(disk.folders[dirOf(1)]!.state!.notes).toEqual(["c", "b", "a"]);
    // A failed write of the live side is dropped; the next one still runs.
    disk.transport.failures.set("upload_mark", "disk full");
    await expect(queue.setUploadFromMs(dirOf(1), 5)).resolves.toBeUndefined();
    disk.transport.failures.delete("upload_mark");
    await queue.setUploadStored(dirOf(1), 0);
    expect(disk.folders[dirOf(1)]!.state).toMatchObject({ fromMs: 5, stored: 0 });
  });

  it("gathers the transcript's frequent writes into one, which any other write or a flush carries at once", async () => {
    vi.useFakeTimers();
    const disk = fakeDisk({ [dirOf(1)]: folder(1, { state: null }) });
    const storage = memoryStorage();
    const queue = new UploadStateQueue({ bridge: disk.bridge, storage, coalesceMs: 30_000 });
    await queue.addUploadSegments(dirOf(1), [seg(1)]);
    await queue.setUploadStored(dirOf(1), 1);
    await queue.addUploadSegments(dirOf(1), [seg(2)]);
    expect(disk.marks()).toBe(0);
    expect(queue.current(dirOf(1))).toMatchObject({ segments: [seg(1), seg(2)], stored: 1 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(disk.marks()).toBe(1);
    expect(disk.folders[dirOf(1)]!.state).toMatchObject({ segments: [seg(1), seg(2)], stored: 1 });

    // A note is written at once and carries the gathered segment; nothing is left to write later.
    await queue.addUploadSegments(dirOf(1), [seg(3)]);
    await queue.addUploadNote(dirOf(1), "a");
    expect(disk.folders[dirOf(1)]!.state).toMatchObject({ segments: [seg(1), seg(2), seg(3)], notes: ["a"] });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(disk.marks()).toBe(2);

    // A flush (a stop, the page going away) writes the file and the reload mirror now.
    await queue.setUploadStored(dirOf(1), 3);
    await queue.flush();
    expect(disk.marks()).toBe(3);
    expect(disk.folders[dirOf(1)]!.state).toMatchObject({ stored: 3 });
    expect(JSON.parse(storage.items.get(UPLOAD_STATE_KEY_PREFIX + dirOf(1))!)).toMatchObject({ stored: 3 });
    vi.useRealTimers();
  });

  it("counts a recording's waiting pieces and sent entries", async () => {
    const { queue, disk } = setup({
      [dirOf(1)]: folder(1, { pieces: 3, state: { ownerId: ME, sent: ["0/0", "0/1"] } }),
      [dirOf(2)]: folder(2, { recordingId: rid(1), run: 1, pieces: 2, state: null }),
      [dirOf(3)]: folder(3, { pieces: 0 }),
    });
    expect(await queue.waitingCounts(rid(1))).toEqual({ pieces: 5, sent: 2 });
    expect(await queue.waitingCounts(rid(3))).toBeNull();
    disk.transport.failures.set("upload_waiting", "no");
    expect(await queue.waitingCounts(rid(1))).toBeNull();
    expect(await new UploadStateQueue({ bridge: disk.bridge, inShell: () => false }).waitingCounts(rid(1))).toBeNull();
  });
});

describe("DesktopUploadStore", () => {
  it("claims unowned folders with one read each of the user and the workspaces, and builds the items", async () => {
    const { svc, runner, disk } = setup({
      [dirOf(1)]: folder(1, { state: null }),
      [dirOf(2)]: folder(2, { state: { workspaceId: "personal", fromMs: 60_000 } }),
      [dirOf(3)]: folder(3, { state: { ownerId: OTHER, workspaceId: "personal" } }),
    });
    const items = await runner.store.waiting();
    expect(svc.of("me.get")).toHaveLength(1);
    expect(svc.of("workspaces.list")).toHaveLength(1);
    expect(items.map((i) => [i.id, i.ownerId, i.facts.organizationId, i.durationMs])).toEqual([
      [rid(1), ME, ORG, 60_000],
      [rid(2), ME, null, 120_000],
      [rid(3), OTHER, null, 60_000],
    ]);
    expect(items[0]!.runs).toEqual([{ deviceId: DEVICE, run: 0, pieces: 2, mime: "audio/ogg;codecs=opus", durationMs: 60_000 }]);
    expect(items[0]!.facts).toMatchObject({ title: "", kind: "meeting", language: "auto", source: "mic_and_system", recordedAt: new Date(folder(1).startedAtMs), late: false });
    expect(disk.folders[dirOf(3)]!.state).toEqual({ ownerId: OTHER, workspaceId: "personal" });
    expect(disk.folders[dirOf(1)]!.state).toMatchObject({ ownerId: ME, workspaceId: ORG });
  });

  it("answers keys, pieces, sent marks and unsynced text as the native folder and state hold them", async () => {
    const { runner, disk } = setup({
      [dirOf(1)]: folder(1, { run: 2, state: { ownerId: ME, workspaceId: "personal", segments: Array.from({ length: 10 }, (_, i) => seg(i)), stored: 12, notes: ["x", "y"] } }),
    });
    const s = runner.store;
    await s.waiting();
    expect(await s.key(rid(9))).toBeNull();
    expect(await s.key(rid(1))).toEqual({ sealedKey: { keyVersion: 3, sealed: expect.any(String) } });
    expect(disk.transport.calls.find((c) => c.command === "seal_recording_key")!.args).toMatchObject({ dir: dirOf(1), keyVersion: 3 });
    await expect(s.saveKey()).rejects.toThrow("The desktop's keys are made and sealed by its native side.");
    expect(await s.piece(rid(1), 0, 0)).toBeNull();
    expect(new TextDecoder().decode((await s.piece(rid(1), 2, 1))!.sealed)).toBe(`sealed ${dirOf(1)} 1`);
    disk.transport.failures.set("upload_piece", "No such piece.");
    expect(await s.piece(rid(1), 2, 1)).toBeNull();
    await s.markSent(rid(1), 2, 0, true);
    await s.markSent(rid(1), 2, 1, true);
    await s.markSent(rid(1), 2, 0, true);
    expect(disk.folders[dirOf(1)]!.state!.sent).toEqual(["2/1", "2/0"]);
    await s.markSent(rid(1), 2, 1, false);
    expect([await s.sent(rid(1), 2, 0), await s.sent(rid(1), 2, 1)]).toEqual([true, false]);
    expect(await s.unsynced(rid(1))).toMatchObject({ stored: 10, yourNotes: "x\ny" });
    // A write of the store that fails reaches the engine.
    disk.transport.failures.set("upload_mark", "Not a recording folder.");
    await expect(s.setStored(rid(1), 3)).rejects.toBe("Not a recording folder.");
  });

  it.each([
    ["uploaded, all held", "uploaded", { stored: 2, notesOnServer: "n" }, false],
    ["uploaded, 1 segment missing", "uploaded", { stored: 1, notesOnServer: "n" }, true],
    ["uploaded, notes changed", "uploaded", { stored: 2, notesOnServer: "old" }, true],
    ["gone, nothing held", "gone", { stored: 0 }, false],
    ["closed, all held", "closed", { stored: 2, notesOnServer: "n" }, true],
  ] as const)("settles %s", async (_, outcome, held, keeps) => {
    const { runner, disk } = setup({ [dirOf(1)]: folder(1, { state: { ownerId: ME, workspaceId: "personal", segments: [seg(1), seg(2)], notes: ["n"], ...held } }) });
    await runner.store.waiting();
    await runner.store.settle(rid(1), outcome);
    const state = disk.folders[dirOf(1)]!.state!;
    expect(state.outcome).toBe(outcome);
    expect(state.segments !== undefined && state.notes !== undefined).toBe(keeps);
    if (!keeps) expect(state).not.toHaveProperty("notesOnServer");
  });
});

describe("BackupsSweep", () => {
  const kept = (n: number, bytes: number, state: UploadState, extra: Partial<Folder> = {}) => folder(n, { bytes, state, ...extra });
  const sent = { ownerId: ME, workspaceId: "personal", outcome: "uploaded" as const };

  it.each([
    ["1.5, 1 and 0.2 GiB: the 0.2 then the 1 GiB folder", [1.5 * GiB, 1 * GiB, 0.2 * GiB], [1, 2]],
    ["exactly 2 GiB: none", [1.5 * GiB, BACKUP_BUDGET_BYTES - 1.5 * GiB], []],
    ["one byte over: the older", [1.5 * GiB, BACKUP_BUDGET_BYTES - 1.5 * GiB + 1], [1]],
  ])("forgets fully sent backups beyond the budget, oldest first (%s)", async (_, sizesNewestFirst, forgottenIdx) => {
    // Folder n is older the larger its number: startedAtMs falls with the index.
    const folders: Record<string, Folder> = {};
    sizesNewestFirst.forEach((bytes, i) => (folders[dirOf(i)] = kept(i, bytes, sent, { startedAtMs: 2_000_000 - i * 1000 })));
    const { disk, svc, runner } = setup(folders);
    await runner.sweep();
    expect(disk.forgotten()).toEqual(forgottenIdx.map((i) => dirOf(i)).reverse());
    expect(svc.violations).toEqual([]);
  });

  it("forgets gone and service-deleted folders first, then the oldest over budget; keeps closed, unsynced and too-long folders", async () => {
    const { disk, runner, svc } = setup(
      {
        [dirOf(1)]: kept(1, 1.5 * GiB, { ...sent, tooLong: ["0/605"] }),
        [dirOf(2)]: kept(2, 10, { outcome: "gone", ownerId: OTHER }),
        [dirOf(3)]: kept(3, 1 * GiB, sent),
        [dirOf(4)]: kept(4, 5 * GiB, { ...sent, segments: [seg(1)], stored: 0 }),
        [dirOf(5)]: kept(5, 5 * GiB, { ...sent, outcome: "closed" }),
        [dirOf(6)]: kept(6, 3 * GiB, sent),
        [dirOf(7)]: kept(7, 1.5 * GiB, sent),
        [dirOf(8)]: kept(8, 1 * GiB, { ...sent, ownerId: OTHER }),
      },
      { script: { "recordings.statuses": (i) => (i.ids as string[]).map((id) => ({ id, status: null, deleted: id === rid(6) })) } },
    );
    await runner.sweep();
    // Deleted: 6. The budget counts 8 (1 GiB, another account's), 7 (1.5) and 3 (1), newest
    // first: 7 crosses it, 3 is older; they go oldest first.
    expect(disk.forgotten()).toEqual([dirOf(2), dirOf(6), dirOf(3), dirOf(7)]);
    expect(svc.of("recordings.statuses")).toEqual([{ ids: [rid(3), rid(6), rid(7)] }]);
    expect(Object.keys(disk.folders).sort()).toEqual([dirOf(1), dirOf(4), dirOf(5), dirOf(8)]);
  });

  it("asks the statuses of 450 recordings in slices of 200, 200 and 50, and stops asking at a refusal", async () => {
    const folders: Record<string, Folder> = {};
    for (let n = 0; n < 450; n++) folders[dirOf(n)] = kept(n, 1, sent);
    const { runner, svc } = setup(folders);
    await runner.sweep();
    expect(svc.of("recordings.statuses").map((i) => (i.ids as string[]).length)).toEqual([200, 200, 50]);
    expect(svc.violations).toEqual([]);

    const refused = setup(folders, { script: { "recordings.statuses": () => ({ error: "unavailable" }) } });
    await refused.runner.sweep();
    expect(refused.svc.of("recordings.statuses")).toHaveLength(1);
  });

  it("signed out: forgets gone folders and those over budget without asking the service; a failed forget goes on", async () => {
    const { disk, runner, svc, warn } = setup(
      {
        [dirOf(1)]: kept(1, 10, { outcome: "gone" }),
        [dirOf(2)]: kept(2, 10, { outcome: "gone" }),
        [dirOf(3)]: kept(3, 3 * GiB, sent),
      },
      { signedIn: false },
    );
    const forget = disk.transport.answers.get("upload_forget") as (c: { args: unknown }) => unknown;
    disk.transport.answers.set("upload_forget", async (c: { args: { dir: string } }) => {
      if (c.args.dir === dirOf(1)) throw new Error("busy");
      return forget(c);
    });
    await runner.sweep();
    expect(disk.forgotten()).toEqual([dirOf(1), dirOf(2), dirOf(3)]);
    expect(svc.calls).toEqual([]);
    expect(warn).toHaveBeenCalledWith("[upload] a backup wasn't deleted", expect.any(Error));

    disk.transport.failures.set("upload_kept", "unreadable");
    await sweepBackups({ bridge: disk.bridge, client: svc.client, signedIn: async () => true, warn });
    expect(warn).toHaveBeenLastCalledWith(SWEEP_FAILED, "unreadable");
  });
});

describe("UploadRunner", () => {
  it("sends a claimed folder's transcript and pieces, settles it and tells the listener", async () => {
    const { disk, svc, runner, puts, outcomes, queue } = setup({ [dirOf(1)]: folder(1, { state: null }) });
    await runner.started({ dir: dirOf(1) });
    await queue.addUploadSegments(dirOf(1), [seg(1), seg(2)]);
    await runner.kick();
    expect(outcomes).toEqual([{ id: rid(1), result: "uploaded" }]);
    expect(puts.map((p) => [p.url, p.headers])).toEqual([
      [`http://127.0.0.1:9/${rid(1)}/0/0`, { "x-seq": "0" }],
      [`http://127.0.0.1:9/${rid(1)}/0/1`, { "x-seq": "1" }],
    ]);
    expect(svc.of("recordings.start")[0]).toMatchObject({ organizationId: ORG, deviceId: DEVICE });
    expect(svc.of("recordings.sync")[0]).toMatchObject({ base: 0, segments: [seg(1), seg(2)], durationMs: 60_000 });
    const state = disk.folders[dirOf(1)]!.state!;
    expect(state).toMatchObject({ ownerId: ME, workspaceId: ORG, sent: ["0/0", "0/1"], stored: 2, outcome: "uploaded" });
    expect(state).not.toHaveProperty("segments");
    expect(svc.violations).toEqual([]);
  });

  it.each([
    ["a 429 of the storage", 429, "server"],
    ["a 503 of the storage", 503, "server"],
  ])("stops the pass on %s, logs it and keeps the piece unsent", async (_, status, why) => {
    const { disk, runner, outcomes, info } = setup({ [dirOf(1)]: folder(1) }, { put: async () => ({ status }) });
    await runner.kick();
    expect(outcomes).toEqual([]);
    expect(info).toHaveBeenCalledWith(`[upload] the pass stopped (${why}); the next one goes on`);
    expect(disk.folders[dirOf(1)]!.state!.sent ?? []).toEqual([]);
  });

  it("aborts a stalled upload after 120 s: the pass stops offline and the piece stays unsent", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const stalled = (_url: string, init: RequestInit) => {
      signal = init.signal ?? undefined;
      return new Promise<Response>(() => undefined); // never answers, even when aborted
    };
    const { disk, runner, outcomes, info } = setup({ [dirOf(1)]: folder(1) }, { put: makePut({ fetch: stalled }) });
    let ended = false;
    const pass = runner.kick().then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(PUT_TIMEOUT_MS - 1);
    expect(ended).toBe(false);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await pass;
    expect(signal?.aborted).toBe(true);
    expect(outcomes).toEqual([]);
    expect(info).toHaveBeenCalledWith("[upload] the pass stopped (offline); the next one goes on");
    expect(disk.folders[dirOf(1)]!.state!.sent ?? []).toEqual([]);
  });

  it("keeps a folder whose audio the service refused as too long, and says so once", async () => {
    const { disk, runner, outcomes, warn } = setup(
      { [dirOf(1)]: folder(1, { pieces: 3, bytes: 3 * GiB }) },
      { script: { "recordings.pieceUrl": (i) => ((i.seq as number) >= 1 ? { error: "invalid", message: `${TOO_LONG_REFUSAL} 5 hours` } : { url: "http://127.0.0.1:9/p", headers: {} }) } },
    );
    await runner.kick();
    expect(outcomes).toEqual([{ id: rid(1), result: "uploaded" }]);
    expect(disk.folders[dirOf(1)]!.state).toMatchObject({ outcome: "uploaded", sent: ["0/0", "0/1", "0/2"], tooLong: ["0/1", "0/2"] });
    expect(warn.mock.calls.filter(([m]) => String(m).includes("longer than a recording may be"))).toHaveLength(1);
    await runner.sweep();
    expect(disk.forgotten()).toEqual([]);
  });

  it.each([
    ["the master key", "keys.current", { error: "forbidden" }, "keys.current was refused (forbidden)", true],
    ["the account, to the engine", "me.get", { error: "forbidden", message: "no such session" }, "me.get was refused (forbidden: no such session)", false],
    ["the workspaces, when claiming", "workspaces.list", { error: "invalid" }, "workspaces.list was refused (invalid)", false],
  ])("a refusal of %s ends the pass with its reason, and nothing is sealed or sent", async (_, method, refusal, reason, claimed) => {
    const { disk, svc, runner, outcomes, warn } = setup(
      { [dirOf(1)]: folder(1, { state: null }), [dirOf(2)]: folder(2) },
      { script: { [method]: () => refusal } },
    );
    await runner.kick();
    expect(outcomes).toEqual([]);
    expect(warn).toHaveBeenCalledWith(PASS_FAILED, expect.objectContaining({ name: "ServiceRefused", message: reason }));
    expect(disk.transport.calls.filter((c) => c.command === "seal_recording_key")).toEqual([]);
    expect(svc.of("recordings.start")).toEqual([]);
    // an unclaimed folder is claimed only with the account and workspace the service gave
    expect(disk.folders[dirOf(1)]!.state).toEqual(claimed ? expect.objectContaining({ ownerId: ME, workspaceId: ORG }) : null);
  });

  it("a refused account read in the store claims no folder for nobody", async () => {
    const { runner, disk } = setup({ [dirOf(1)]: folder(1, { state: null }) }, { script: { "me.get": () => ({ error: "forbidden" }) } });
    await expect(runner.store.waiting()).rejects.toMatchObject({ name: "ServiceRefused", method: "me.get" });
    expect(disk.folders[dirOf(1)]!.state).toBeNull();
  });

  it("shares a pass between requests, and logs a failed pass without rejecting", async () => {
    const { disk, runner, outcomes, warn } = setup({ [dirOf(1)]: folder(1) });
    await Promise.all([runner.kick(), runner.kick()]);
    expect(outcomes).toHaveLength(1);
    disk.transport.failures.set("upload_waiting", "unreadable");
    await expect(runner.kick()).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith(PASS_FAILED, "unreadable");
  });

  it("before sign-out waits no longer than asked and counts the recordings still waiting", async () => {
    vi.useFakeTimers();
    let answer!: (v: { ok: true }) => void;
    const { runner } = setup(
      { [dirOf(1)]: folder(1), [dirOf(2)]: folder(2, { state: { ownerId: OTHER, workspaceId: "personal" } }) },
      { script: { "recordings.finish": () => new Promise((r) => (answer = r)) } },
    );
    let count: number | undefined;
    void runner.beforeSignOut(20_000).then((n) => (count = n));
    await vi.advanceTimersByTimeAsync(19_999);
    expect(count).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(count).toBe(2);
    answer({ ok: true });
  });
});

describe("makePut", () => {
  it("sends the sealed bytes with exactly the service's headers over HTTP and counts them", async () => {
    const seen: { method?: string; headers: IncomingMessage["headers"]; body: Buffer }[] = [];
    const server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on("data", (c: Buffer) => chunks.push(c));
      req.on("end", () => {
        seen.push({ method: req.method, headers: req.headers, body: Buffer.concat(chunks) });
        res.writeHead(201).end();
      });
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    try {
      const counted: number[] = [];
      const put = makePut({ count: (n) => counted.push(n) });
      const { port } = server.address() as AddressInfo;
      const answer = await put(`http://127.0.0.1:${port}/piece?sig=1`, { "content-type": "application/octet-stream", "x-amz-meta-seq": "4" }, new Uint8Array([1, 2, 3]));
      expect(answer).toEqual({ status: 201 });
      expect(seen[0]!.method).toBe("PUT");
      expect(seen[0]!.headers).toMatchObject({ "content-type": "application/octet-stream", "x-amz-meta-seq": "4" });
      expect([...seen[0]!.body]).toEqual([1, 2, 3]);
      expect(counted).toEqual([3]);
    } finally {
      await new Promise((r) => server.close(r));
    }
  });
});

describe("the desktop's uploads", () => {
  it("send each piece with the real PUT and count its sealed bytes as sent", async () => {
    const bodies: number[] = [];
    const server = createServer((req, res) => {
      let n = 0;
      req.on("data", (c: Buffer) => (n += c.length));
      req.on("end", () => {
        bodies.push(n);
        res.writeHead(200).end();
      });
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    try {
      const { port } = server.address() as AddressInfo;
      const disk = fakeDisk({ [dirOf(1)]: folder(1, { pieces: 2 }) });
      const svc = fakeService({ "recordings.pieceUrl": (i) => ({ url: `http://127.0.0.1:${port}/${i.id}/${i.seq}`, headers: {} }) });
      const counted: number[] = [];
      const uploads = createDesktopUploads({ bridge: disk.bridge, client: svc.client, inShell: () => true, hasService: true, signedIn: async () => true, countSent: (n) => counted.push(n) });
      await uploads.runner!.kick();
      expect(bodies).toHaveLength(2);
      expect(counted).toEqual(bodies);
    } finally {
      await new Promise((r) => server.close(r));
    }
  });
});

describe("the desktop's upload hook", () => {
  it("starts the runner, kicks it on stops not of its own finish, claims started folders, invalidates on an upload, and undoes it all", async () => {
    vi.useFakeTimers();
    const disk = fakeDisk({ [dirOf(1)]: folder(1), [dirOf(2)]: folder(2, { state: null }) });
    const svc = fakeService();
    const uploads = createDesktopUploads({
      bridge: disk.bridge,
      client: svc.client,
      inShell: () => true,
      hasService: true,
      signedIn: async () => true,
      put: async () => ({ status: 200 }),
    });
    const invalidated: string[] = [];
    let finishing = false;
    const results: string[] = [];
    uploads.onOutcome((r) => results.push(r.result));
    // The stop notification comes from the live runner over the same bridge.
    const live = createLiveRunner({ recorder: bridgeRecorder(disk.bridge), productName: "Zuvo", inShell: () => true, client: null, queue: uploads.queue, sendWaiting: () => uploads.runner?.kick() });
    await live.ensureRecorderEvents();
    const undo = startUploadHook({
      uploads,
      bridge: disk.bridge,
      finishing: () => finishing,
      onRecordingStopped: live.onRecordingStopped,
      invalidate: (p) => invalidated.push(p),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(results).toEqual(["uploaded", "uploaded"]);
    expect(invalidated).toEqual(["recordings.", "recordings."]);
    expect(disk.transport.calls.filter((c) => c.command === "upload_kept")).toHaveLength(1);

    const passes = () => svc.of("me.get").length;
    let before = passes();
    finishing = true;
    disk.transport.emit("recorder:stopped", { dir: dirOf(3), durationMs: 0, pieces: [], error: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(passes()).toBe(before);
    finishing = false;
    disk.transport.emit("recorder:stopped", { dir: dirOf(3), durationMs: 0, pieces: [], error: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(passes()).toBeGreaterThan(before);

    disk.folders[dirOf(3)] = folder(3, { state: null, pieces: 0 });
    disk.transport.emit("recorder:started", { dir: dirOf(3), recordingId: rid(3), run: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.folders[dirOf(3)]!.state).toMatchObject({ ownerId: ME, workspaceId: ORG });

    before = passes();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(passes()).toBe(before + 1);
    undo();
    before = passes();
    disk.transport.emit("recorder:stopped", { dir: dirOf(3), durationMs: 0, pieces: [], error: null });
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(passes()).toBe(before);
    expect(disk.transport.listeners.get("recorder:started")?.size).toBe(1); // the live runner's own
  });

  it("has no runner outside the shell or without a service; a stored session token starts a pass", async () => {
    const disk = fakeDisk({ [dirOf(1)]: folder(1) });
    const svc = fakeService();
    const base = { bridge: disk.bridge, client: svc.client, signedIn: async () => true, put: async () => ({ status: 200 }) };
    expect(createDesktopUploads({ ...base, inShell: () => false, hasService: true }).runner).toBeNull();
    expect(createDesktopUploads({ ...base, inShell: () => true, hasService: false }).runner).toBeNull();
    const uploads = createDesktopUploads({ ...base, inShell: () => true, hasService: true });
    const stored: (string | null)[] = [];
    const set = kickingTokenSetter(async (t) => void stored.push(t), uploads);
    await set(null);
    expect(svc.calls).toEqual([]);
    await set("token");
    expect(stored).toEqual([null, "token"]);
    await vi.waitFor(() => expect(svc.of("recordings.finish")).toHaveLength(1));
  });
});
