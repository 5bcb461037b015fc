import { ApiError } from "@zuvo/api-client";
import type { TranscriptSegment } from "@zuvo/contract";
import { makeMasterKey, openSealedKey } from "@zuvo/fake-service";
import { describe, expect, it, vi } from "vitest";
import { importDataKey, openPiece } from "../src/seal";
import { type KeyRecord, UploadEngine, type UploadItem, type UploadStore } from "../src/upload-engine";

const ME = "0190a3b4-0000-7000-8000-00000000000a";
const DEVICE = "0190a3b4-0000-7000-8000-0000000000dd";
const rid = (n: number) => `0190a3b4-c5d6-7e8f-9a0b-${String(n).padStart(12, "0")}`;

function item(n: number, pieces: number, extra: Partial<UploadItem> = {}): UploadItem {
  return { id: rid(n), ownerId: ME, deviceId: DEVICE, facts: { title: "", kind: "meeting" }, runs: [{ deviceId: DEVICE, run: 0, pieces, mime: "audio/ogg", durationMs: pieces * 30_000 }], durationMs: pieces * 30_000, ...extra };
}

/** A store held in memory: pieces are plain bytes "id run seq". */
function memoryStore(items: UploadItem[]) {
  const sent = new Set<string>();
  const keys = new Map<string, KeyRecord>();
  const settled: [string, string][] = [];
  const unsynced = new Map<string, { stored: number; segments: TranscriptSegment[]; yourNotes?: string }>();
  const lostPieces = new Set<string>();
  const tooLong: string[] = [];
  const k = (id: string, run: number, seq: number) => `${id} ${run} ${seq}`;
  const store: UploadStore = {
    waiting: async () => items,
    key: async (id) => keys.get(id) ?? null,
    saveKey: async (id, key) => void keys.set(id, key),
    piece: async (id, run, seq) => (lostPieces.has(k(id, run, seq)) ? null : { plain: new TextEncoder().encode(k(id, run, seq)) }),
    sent: async (id, run, seq) => sent.has(k(id, run, seq)),
    markSent: async (id, run, seq, done) => void (done ? sent.add(k(id, run, seq)) : sent.delete(k(id, run, seq))),
    settle: async (id, outcome) => void settled.push([id, outcome]),
    unsynced: async (id) => unsynced.get(id) ?? null,
    setStored: async (id, n) => void (unsynced.get(id)!.stored = n),
    refusedTooLong: async (id, run, seq) => void tooLong.push(k(id, run, seq)),
  };
  return { store, sent, keys, settled, unsynced, lostPieces, tooLong, k };
}

/** The service: a real X25519 master key; scripted refusals per method. */
function fakeService() {
  const master = makeMasterKey(3);
  const calls: { method: string; input: Record<string, unknown> }[] = [];
  const script: Record<string, ((input: Record<string, unknown>) => unknown)[]> = {};
  const held = new Map<string, number>();
  const answer = (method: string, input: Record<string, unknown>, fallback: () => unknown) => {
    calls.push({ method, input });
    const next = script[method]?.shift();
    return Promise.resolve(next ? next(input) : fallback());
  };
  const client = {
    me: { get: (i: Record<string, unknown>) => answer("me.get", i, () => ({ id: ME })) },
    keys: { current: (i: Record<string, unknown>) => answer("keys.current", i, () => ({ version: master.version, publicKey: master.publicKey })) },
    recordings: {
      start: (i: Record<string, unknown>) => answer("start", i, () => ({ ok: true, capMs: 18_000_000 })),
      sync: (i: Record<string, unknown>) =>
        answer("sync", i, () => {
          const stored = (i.base as number) + (i.segments as unknown[]).length;
          held.set(i.id as string, stored);
          return { stored };
        }),
      pieceUrl: (i: Record<string, unknown>) => answer("pieceUrl", i, () => ({ url: `https://storage.test/${i.id}/${i.run}/${i.seq}`, headers: { "x-amz-meta-seq": String(i.seq) } })),
      finish: (i: Record<string, unknown>) => answer("finish", i, () => ({ ok: true })),
    },
  };
  const on = (method: string, ...answers: ((input: Record<string, unknown>) => unknown)[]) => (script[method] = answers);
  return { client, calls, master, on, of: (m: string) => calls.filter((c) => c.method === m).map((c) => c.input) };
}

function engine(items: UploadItem[], putStatus: (url: string) => number = () => 200) {
  const mem = memoryStore(items);
  const svc = fakeService();
  const puts: { url: string; headers: Record<string, string>; bytes: Uint8Array }[] = [];
  const log = vi.fn();
  const e = new UploadEngine({ client: svc.client, store: mem.store, put: async (url, headers, bytes) => (puts.push({ url, headers, bytes }), { status: putStatus(url) }), log });
  return { e, mem, svc, puts, log };
}

describe("UploadEngine", () => {
  it("registers under a key the service opens, and sends sealed pieces it can open against the header", async () => {
    const { e, mem, svc, puts } = engine([item(1, 2)]);
    expect(await e.pass()).toEqual({ outcomes: [{ id: rid(1), result: "uploaded" }], stopped: null });
    const start = svc.of("start")[0]!;
    expect(start).toMatchObject({ title: "", kind: "meeting", id: rid(1), deviceId: DEVICE, sealedKey: { keyVersion: 3 } });
    const dek = openSealedKey(svc.master, Buffer.from((start.sealedKey as { sealed: string }).sealed, "base64"), rid(1));
    const key = await importDataKey(dek);
    expect(puts.map((p) => p.headers)).toEqual([{ "x-amz-meta-seq": "0" }, { "x-amz-meta-seq": "1" }]);
    const opened = await openPiece(puts[1]!.bytes, key, { recordingId: rid(1), deviceId: DEVICE, run: 0, seq: 1 });
    expect(new TextDecoder().decode(opened)).toBe(`${rid(1)} 0 1`);
    expect(svc.of("pieceUrl")[0]).toMatchObject({ bytes: puts[0]!.bytes.length, mime: "audio/ogg" });
    expect(mem.settled).toEqual([[rid(1), "uploaded"]]);
  });

  it("handles only the signed-in account's recordings, in order, and skips pieces already sent", async () => {
    const { e, mem, puts } = engine([item(1, 3), item(2, 1, { ownerId: "someone else" }), item(3, 1)]);
    mem.sent.add(mem.k(rid(1), 0, 1));
    const { outcomes } = await e.pass();
    expect(outcomes.map((o) => o.id)).toEqual([rid(1), rid(3)]);
    expect(puts.map((p) => p.url.split("/").slice(-3).join("/"))).toEqual([`${rid(1)}/0/0`, `${rid(1)}/0/2`, `${rid(3)}/0/0`]);
  });

  it.each([
    ["1,200 from 0", 0, 1_200, [0, 500, 1_000]],
    ["1,234 from 1,000", 1_000, 1_234, [1_000]],
  ])("syncs %s in batches of 500; only the last carries the notes and length", async (_name, stored, count, bases) => {
    const { e, mem, svc } = engine([item(1, 0)]);
    const segments = Array.from({ length: count }, (_, i) => ({ s: i, e: i + 1, sp: 100, t: "w" }));
    mem.unsynced.set(rid(1), { stored, segments, yourNotes: "notes" });
    await e.pass();
    const syncs = svc.of("sync");
    expect(syncs.map((s) => s.base)).toEqual(bases);
    expect(syncs.map((s) => "durationMs" in s && "yourNotes" in s)).toEqual(bases.map((_, i) => i === bases.length - 1));
    expect(mem.unsynced.get(rid(1))!.stored).toBe(count);
  });

  it("ends the transcript step when the stored count stops growing", async () => {
    const { e, mem, svc } = engine([item(1, 0)]);
    mem.unsynced.set(rid(1), { stored: 0, segments: Array.from({ length: 1_200 }, (_, i) => ({ s: i, e: i, sp: null, t: "w" })) });
    svc.on("sync", () => ({ stored: 500 }), () => ({ stored: 500 }));
    expect((await e.pass()).outcomes[0]!.result).toBe("uploaded");
    expect(svc.of("sync")).toHaveLength(2);
  });

  it("marks seq 605 refused as too long as sent and goes on with 606", async () => {
    const { e, mem, svc, puts } = engine([item(1, 607)]);
    for (let s = 0; s < 605; s++) mem.sent.add(mem.k(rid(1), 0, s));
    svc.on("pieceUrl", () => ({ error: "invalid", message: "longer than a recording may be (5 h)" }));
    expect((await e.pass()).outcomes).toEqual([{ id: rid(1), result: "uploaded" }]);
    expect(mem.sent.has(mem.k(rid(1), 0, 605))).toBe(true);
    expect(mem.tooLong).toEqual([mem.k(rid(1), 0, 605)]);
    expect(puts.map((p) => p.url.split("/").pop())).toEqual(["606"]);
  });

  it("stops the pass with server after a 403 twice, keeping earlier outcomes", async () => {
    const { e, puts, log } = engine([item(1, 1), item(2, 1), item(3, 1)], (url) => (url.includes(rid(2)) ? 403 : 200));
    expect(await e.pass()).toEqual({ outcomes: [{ id: rid(1), result: "uploaded" }], stopped: "server" });
    expect(puts.filter((p) => p.url.includes(rid(2)))).toHaveLength(2);
    expect(log).toHaveBeenCalledWith(`PUT ${rid(2)} 0/0 answered 403`);
  });

  it.each([
    ["429", () => 429, "server"],
    ["503", () => 503, "server"],
  ])("stops at once on a PUT answering %s", async (_name, status, why) => {
    const { e, puts } = engine([item(1, 2)], status);
    expect((await e.pass()).stopped).toBe(why);
    expect(puts).toHaveLength(1);
  });

  it.each([
    ["a rate refusal", () => ({ error: "rate" }), "rate"],
    ["an unavailable refusal", () => ({ error: "unavailable" }), "server"],
    ["401", () => Promise.reject(new ApiError("unauthorized", 401, "")), "signed_out"],
    ["no connection", () => Promise.reject(new ApiError("network", 0, "")), "offline"],
    ["a failure answer", () => Promise.reject(new ApiError("server", 500, "")), "server"],
  ])("stops the pass on %s, touching no further recording", async (_name, answer, why) => {
    const { e, svc } = engine([item(1, 1), item(2, 1)]);
    svc.on("start", answer);
    expect(await e.pass()).toEqual({ outcomes: [], stopped: why });
    expect(svc.of("start")).toHaveLength(1);
  });

  it("logs an unexpected exception of a call before it counts as offline", async () => {
    const { e, svc, log } = engine([item(1, 1)]);
    svc.on("finish", () => {
      throw new TypeError("cannot read properties of undefined");
    });
    expect((await e.pass()).stopped).toBe("offline");
    expect(log).toHaveBeenCalledWith("a service call failed unexpectedly", "TypeError: cannot read properties of undefined");
  });

  it.each([
    ["another device only", [{ deviceId: "0190a3b4-0000-7000-8000-0000000000ee", run: 0, seqs: [0] }], 0, 1],
    ["its own pieces three times", [{ deviceId: DEVICE.toUpperCase(), run: 0, seqs: [0, 1] }], 2, 3],
  ])("finishes incomplete when the service misses %s", async (_name, missing, count, finishes) => {
    const { e, svc, puts } = engine([item(1, 2)]);
    svc.on("finish", () => ({ missing }), () => ({ missing }), () => ({ missing }));
    expect((await e.pass()).outcomes).toEqual([{ id: rid(1), result: "incomplete", missing: count }]);
    expect(svc.of("finish")).toHaveLength(finishes);
    // Re-sent twice after the first send when its own pieces were missing.
    expect(puts).toHaveLength(count === 0 ? 2 : 2 + 2 * 2);
  });

  it("answers incomplete with the lost count when a missing piece can't be given", async () => {
    const { e, mem, svc } = engine([item(1, 2)]);
    svc.on("finish", () => {
      mem.lostPieces.add(mem.k(rid(1), 0, 1));
      return { missing: [{ deviceId: DEVICE, run: 0, seqs: [1] }] };
    });
    expect((await e.pass()).outcomes).toEqual([{ id: rid(1), result: "incomplete", missing: 1 }]);
  });

  it.each([
    ["not_found", { error: "not_found" }, "gone", true],
    ["limit", { error: "limit" }, "no_minutes", false],
    ["forbidden", { error: "forbidden", message: "no" }, "refused", false],
  ])("answers a registration refused with %s as %s", async (_name, refusal, result, settles) => {
    const { e, mem, svc } = engine([item(1, 1)]);
    svc.on("start", () => refusal);
    expect((await e.pass()).outcomes[0]).toMatchObject({ id: rid(1), result });
    expect(mem.settled.length > 0).toBe(settles);
  });

  it("re-seals the same data key once when the service refuses the sealed key", async () => {
    const { e, mem, svc } = engine([item(1, 1)]);
    svc.on("start", () => ({ error: "invalid", message: "sealedKey: old master key" }));
    expect((await e.pass()).outcomes[0]!.result).toBe("uploaded");
    const [first, second] = svc.of("start").map((s) => (s.sealedKey as { sealed: string }).sealed);
    expect(first).not.toBe(second);
    const open = (s: string) => openSealedKey(svc.master, Buffer.from(s, "base64"), rid(1));
    expect(open(first!)).toEqual(open(second!));
    expect(mem.keys.get(rid(1))!.sealedKey.sealed).toBe(second);
  });

  it("skips a recording whose store fails, logging it, and shares a running pass", async () => {
    const { e, mem, log } = engine([item(1, 1), item(2, 1)]);
    const piece = mem.store.piece;
    mem.store.piece = async (id, run, seq) => {
      if (id === rid(1)) throw new Error("disk gone");
      return piece(id, run, seq);
    };
    const [a, b] = [e.pass(), e.pass()];
    expect(a).toBe(b);
    expect((await a).outcomes).toEqual([{ id: rid(2), result: "uploaded" }]);
    expect(log).toHaveBeenCalledWith(`${rid(1)} failed`, expect.any(Error));
  });
});
