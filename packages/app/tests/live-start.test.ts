import { currentTranslator } from "../src/i18n/translator";
import { LiveWordsRefused } from "@zuvo/recorder";
import { describe, expect, it, vi } from "vitest";
import { type RecordMoreClient, RecordingRefused, continuationFromMs, nextRun, recordMore, refusalText, startFailure } from "../src/live/record-more";
import { type RegisteredRun, RecordingRegistrar, type RegistrarClient } from "../src/live/registrar";

/** The text shown for a catalog entry (with the catalog's typographic rule). */
const tx = (key: string, ...args: unknown[]) => currentTranslator()(key, ...args);
const ID = "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b";
const ME = "0190a3b4-0000-7000-8000-0000000000dd";
const OTHER = "0190a3b4-0000-7000-8000-0000000000ee";

function moreClient(over: Partial<RecordMoreClient["recordings"]> = {}) {
  const calls: string[] = [];
  const client: RecordMoreClient = {
    recordings: {
      get: async () => (calls.push("get"), { status: "ready", durationMs: 600_000, title: "", yourNotes: "a\n\n b \n" }),
      playbackKey: async () => (calls.push("playbackKey"), { key: "S0VZ" }),
      recordMore: async () => (
        calls.push("recordMore"),
        { liveTranscript: [{ s: 0, e: 700_000, sp: 100, t: "x" }], runs: [{ deviceId: ME.toUpperCase(), run: 0, durationMs: 300_000 }, { deviceId: ME, run: 2, durationMs: 200_000 }, { deviceId: OTHER, run: 5, durationMs: 200_000 }] }
      ),
      ...over,
    },
  };
  return { client, calls };
}

const deps = (client: RecordMoreClient, waiting: unknown = null) => ({ client, deviceId: async () => ME, waitingCounts: async () => waiting });

describe("record more", () => {
  it("builds the next run of this device, the key, where it goes on, the title and the notes", async () => {
    const { client } = moreClient();
    expect(await recordMore(deps(client), ID)).toEqual({
      into: { recordingId: ID, run: 3, key: "S0VZ", fromMs: 700_000, title: tx("shared.untitled") },
      earlier: [{ s: 0, e: 700_000, sp: 100, t: "x" }],
      notes: ["a", " b "],
    });
  });

  it.each([
    ["pieces still waiting here", { waiting: { pieces: 2, sent: 1 } }, tx("recording.moreUploading"), []],
    ["a recording of five hours", { get: { status: "ready", durationMs: 18_000_000, title: "t", yourNotes: "" } }, tx("live.moreTooLong", 5), ["get", "playbackKey"]],
    ["notes still being written", { get: { status: "processing", durationMs: 1, title: "t", yourNotes: "" } }, tx("recording.waitForNotes"), ["get", "playbackKey"]],
    ["a full recording", { more: { error: "invalid", message: "it can't take more runs" } }, tx("recording.moreFull"), ["get", "playbackKey", "recordMore"]],
  ])("refuses %s before going further", async (_name, c: { waiting?: unknown; get?: unknown; more?: unknown }, text, calls) => {
    const m = moreClient({
      ...(c.get ? { get: async () => (m.calls.push("get"), c.get as never) } : {}),
      ...(c.more ? { recordMore: async () => (m.calls.push("recordMore"), c.more as never) } : {}),
    });
    const err = await recordMore(deps(m.client, c.waiting ?? null), ID).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(RecordingRefused);
    expect((err as Error).message).toBe(text);
    expect(m.calls.sort()).toEqual([...calls].sort());
  });

  it.each([
    [{ error: "limit" }, tx("live.noMinutes")],
    [{ error: "not_found" }, tx("shared.refusedGone")],
    [{ error: "invalid", message: "longer than a recording may be" }, tx("live.moreTooLong", 5)],
    [{ error: "invalid", message: "busy" }, tx("recording.moreBusy")],
    [{ error: "forbidden" }, tx("live.cantRecordThere")],
    [{ error: "rate", message: "Slow down." }, "Slow down."],
    [{ error: "rate" }, tx("live.notAccepted")],
  ])("words the refusal %j", (refusal, text) => {
    expect(refusalText(refusal)).toBe(text);
  });

  it("numbers runs and places the continuation", () => {
    expect(nextRun([{ deviceId: ME, run: 0, durationMs: 1 }, { deviceId: ME, run: 2, durationMs: 1 }], ME)).toBe(3);
    expect(nextRun([{ deviceId: OTHER, run: 4, durationMs: 1 }], ME)).toBe(0);
    expect(continuationFromMs(10, [{ deviceId: ME, run: 0, durationMs: 20 }], [{ s: 0, e: 15, sp: null, t: "" }])).toBe(20);
    expect(continuationFromMs(10, [], [], 5)).toBe(5);
  });
});

const status = (over: Partial<RegisteredRun> = {}): RegisteredRun => ({
  recordingId: ID,
  continued: false,
  dir: "/rec/1",
  source: "mic_and_system",
  startedAtMs: Date.UTC(2026, 11, 14, 9),
  ...over,
});

function registrarSetup(start: (input: Record<string, unknown>) => unknown = () => ({ ok: true, capMs: 1 })) {
  const starts: Record<string, unknown>[] = [];
  const setRefusal = vi.fn();
  let failSeal = false;
  const client: RegistrarClient = {
    keys: { current: async () => ({ version: 2, publicKey: "UEs=" }) },
    workspaces: { list: async () => [{ organizationId: null, active: false }, { organizationId: "org-1", active: true }] },
    recordings: { start: async (i) => (starts.push(i), start(i)) },
  };
  const r = new RecordingRegistrar({
    client,
    deviceId: async () => ME,
    sealRecordingKey: async (dir, keyVersion) => {
      if (failSeal) throw new Error("bridge gone");
      return { keyVersion, sealed: `sealed:${dir}` };
    },
    setRefusal,
  });
  return { r, starts, setRefusal, failSeal: (v: boolean) => (failSeal = v) };
}

describe("a failed start", () => {
  it("a start refused with exactly mic_blocked becomes RecordingRefused", () => {
    const refused = startFailure("mic_blocked", "Turn on microphone access");
    expect(refused).toBeInstanceOf(RecordingRefused);
    expect(refused.message).toBe("Turn on microphone access");
    expect(startFailure("mic_blocked ", "x")).not.toBeInstanceOf(RecordingRefused);
  });

  it("other start failures: errors pass through, texts become errors", () => {
    const error = new TypeError("boom");
    expect(startFailure(error, "x")).toBe(error);
    const fromText = startFailure("Already recording.", "x");
    expect(fromText).toBeInstanceOf(Error);
    expect(fromText).not.toBeInstanceOf(RecordingRefused);
    expect(fromText.message).toBe("Already recording.");
    expect(startFailure(42, "x").message).toBe("42");
  });
});

describe("RecordingRegistrar", () => {
  it("announces a run begun elsewhere once, in the active workspace, with an empty title and kind meeting", async () => {
    const { r, starts } = registrarSetup();
    await Promise.all([r.register(status()), r.register(status())]);
    expect(starts).toEqual([
      {
        id: ID,
        deviceId: ME,
        title: "",
        kind: "meeting",
        source: "mic_and_system",
        language: "auto",
        recordedAt: new Date(Date.UTC(2026, 11, 14, 9)),
        organizationId: "org-1",
        sealedKey: { keyVersion: 2, sealed: "sealed:/rec/1" },
        location: null,
        eventId: null,
        late: false,
      },
    ]);
    expect(r.registered.has(ID)).toBe(true);
  });

  it("uses the workspace the start dialog chose, and never announces a continued run", async () => {
    const { r, starts } = registrarSetup();
    r.chooseWorkspace(ID, null);
    await r.register(status());
    expect(starts[0]!.organizationId).toBeNull();
    await r.register(status({ recordingId: "0190a3b4-c5d6-7e8f-9a0b-000000000002", continued: true }));
    expect(starts).toHaveLength(1);
  });

  it("keeps a refusal for good but tries again after any other failure", async () => {
    const refused = registrarSetup(() => ({ error: "limit", message: "No minutes" }));
    await expect(refused.r.register(status())).rejects.toBeInstanceOf(LiveWordsRefused);
    await expect(refused.r.register(status())).rejects.toThrow("No minutes");
    expect(refused.starts).toHaveLength(1);
    expect(refused.setRefusal).toHaveBeenCalledWith("live.wordsNoMinutes");

    const flaky = registrarSetup();
    flaky.failSeal(true);
    await expect(flaky.r.register(status())).rejects.toThrow("bridge gone");
    flaky.failSeal(false);
    await flaky.r.register(status());
    expect(flaky.starts).toHaveLength(1);
  });
});
