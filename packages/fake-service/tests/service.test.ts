import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { request } from "node:https";
import { build } from "esbuild";
import { createRpcClient } from "@zuvo/api-client";
import { fromBase64, newDataKey, sealDataKey, sealPiece, toBase64 } from "@zuvo/recorder";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { APP_ORIGIN, makeMasterKey, makeThrowawayCertificate, recordingDetail, startFakeService, type FakeService } from "../src/index";

let fake: FakeService;
beforeAll(async () => {
  fake = await startFakeService();
});
afterAll(() => fake.close());

const post = (path: string, body: string, headers: Record<string, string> = {}) =>
  fetch(fake.url + path, { method: "POST", body, headers: { "content-type": "application/json", ...headers } });

describe("fake service", () => {
  it("checks inputs against the contract, key path first", async () => {
    const answer = await post("/rpc/recordings/start", JSON.stringify({ id: "018bcfe5-6800-745c-b58c-edad021b883d" }));
    expect(answer.status).toBe(400);
    expect(await answer.json()).toEqual({ error: "invalid", message: expect.stringMatching(/^deviceId: /) });
    expect((await post("/rpc/me/nothing", "{}")).status).toBe(404);
    expect(await (await post("/rpc/me/get", "{")).json()).toEqual({ error: "invalid", message: "body: not JSON" });
  });

  it("keeps the parsed input with its defaults in the log, and when each call arrived", async () => {
    const before = Date.now();
    const monoBefore = Number(process.hrtime.bigint()) / 1e6;
    await post("/rpc/search/query", JSON.stringify({ q: "x" }));
    await post("/rpc/me/get", "{}");
    const [query, me] = fake.log.slice(-2);
    expect(query!.input).toEqual({ q: "x", organizationId: "all", limit: 20 });
    expect(query!.at).toBeGreaterThanOrEqual(before);
    expect(me!.at).toBeGreaterThanOrEqual(query!.at);
    expect(me!.at).toBeLessThanOrEqual(Date.now());
    // The same moments on the monotonic clock that the process's high-resolution time reads.
    expect(query!.mono).toBeGreaterThanOrEqual(monoBefore);
    expect(me!.mono).toBeGreaterThanOrEqual(query!.mono);
    expect(me!.mono).toBeLessThanOrEqual(Number(process.hrtime.bigint()) / 1e6);
    // The control endpoint hands the times out with the calls.
    const logged = (await (await fetch(fake.url + "/__fake/log")).json()) as Array<{ path: string; at: number; mono: number }>;
    expect(logged.slice(-2).map((e) => [e.path, e.at, e.mono])).toEqual([
      ["/rpc/search/query", query!.at, query!.mono],
      ["/rpc/me/get", me!.at, me!.mono],
    ]);
  });

  it("uses scripted steps once each and refuses to send an answer that breaks the contract", async () => {
    fake.script("me.get", { answer: { name: "only a name" } }, { status: 429, answer: { error: "rate" } });
    expect((await post("/rpc/me/get", "{}")).status).toBe(500);
    expect(fake.problems.at(-1)).toMatch(/^me\.get: answer breaks the contract: id: /);
    expect((await post("/rpc/me/get", "{}")).status).toBe(429);
    expect((await (await post("/rpc/me/get", "{}")).json()).name).toBe("Test User");
  });

  it("lets the application's origin read answers and the renewed token", async () => {
    const preflight = await fetch(fake.url + "/rpc/me/get", {
      method: "OPTIONS",
      headers: { origin: APP_ORIGIN, "access-control-request-method": "POST", "access-control-request-headers": "authorization" },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get("access-control-allow-origin")).toBe(APP_ORIGIN);
    expect(preflight.headers.get("access-control-allow-credentials")).toBe("true");
    expect(preflight.headers.get("access-control-allow-headers")).toContain("authorization");
    expect(preflight.headers.get("access-control-expose-headers")).toBe("set-auth-token, x-zuvo-device-token, retry-after, x-retry-after");
    const other = await post("/rpc/me/get", "{}", { origin: "https://elsewhere.example" });
    expect(other.headers.get("access-control-allow-origin")).toBeNull();
  });

  it("answers 401 without the expected token or a session it signed in", async () => {
    const guarded = await startFakeService({ token: "secret" });
    const call = (auth?: string) =>
      fetch(guarded.url + "/rpc/me/get", { method: "POST", body: "{}", headers: auth ? { authorization: auth } : {} });
    expect((await call()).status).toBe(401);
    expect((await call("Bearer secret")).status).toBe(200);
    // a session its own sign-in handed out passes too, until it is signed out
    const signedIn = await fetch(guarded.url + "/auth/sign-in/email", { method: "POST", body: JSON.stringify({ email: "test@example.com", password: "correct horse" }) });
    const session = signedIn.headers.get("set-auth-token")!;
    expect((await call(`Bearer ${session}`)).status).toBe(200);
    expect((await call("Bearer session-made-up")).status).toBe(401);
    await fetch(guarded.url + "/auth/sign-out", { method: "POST", body: "{}", headers: { authorization: `Bearer ${session}` } });
    expect((await call(`Bearer ${session}`)).status).toBe(401);
    await guarded.close();
  });
});

describe("what a test sets over the control endpoints", () => {
  const ORG = "0190a3b4-c5d6-7e8f-9a0b-00000000b0b0";
  const row = (id: string, organizationId: string | null, title: string) => ({
    id, title, kind: "meeting", status: "ready", recordedAt: { $date: "2026-03-01T09:00:00.000Z" }, durationMs: 60_000,
    organizationId, placeName: null, place: null, fresh: false,
  });
  let own: FakeService;
  beforeAll(async () => {
    own = await startFakeService();
  });
  afterAll(() => own.close());
  afterEach(() => own.refuse("recordings.list", null));
  const to = (path: string, body: unknown) =>
    fetch(own.url + path, { method: "POST", body: typeof body === "string" ? body : JSON.stringify(body) });
  const call = async (path: string, input: unknown) => {
    const r = await fetch(own.url + path, { method: "POST", body: JSON.stringify(input) });
    return { status: r.status, body: await r.json() };
  };

  it("refuses every call of a method until the refusal is lifted, still checking inputs", async () => {
    const list = { organizationId: null, limit: 20, cursor: null };
    expect((await to("/__fake/refuse", { key: "recordings.list", refusal: { error: "unavailable" } })).status).toBe(200);
    for (let i = 0; i < 3; i++) expect(await call("/rpc/recordings/list", list)).toEqual({ status: 400, body: { error: "unavailable" } });
    expect((await call("/rpc/recordings/list", { organizationId: 5, limit: 20, cursor: null })).body).toEqual({ error: "invalid", message: expect.stringMatching(/^organizationId: /) });
    // a scripted step still comes first
    own.script("recordings.list", { answer: { items: [], nextCursor: null } });
    expect(await call("/rpc/recordings/list", list)).toEqual({ status: 200, body: { items: [], nextCursor: null } });
    expect((await call("/rpc/recordings/list", list)).status).toBe(400);
    expect((await to("/__fake/refuse", { key: "recordings.list", refusal: null })).status).toBe(200);
    expect(await call("/rpc/recordings/list", list)).toEqual({ status: 200, body: { items: [], nextCursor: null } });
  });

  it.each([
    ["a method the contract lacks", { key: "recordings.nothing", refusal: { error: "unavailable" } }],
    ["an answer that is no refusal", { key: "recordings.list", refusal: { items: [] } }],
    ["an unknown refusal code", { key: "recordings.list", refusal: { error: "broken" } }],
  ])("will not refuse with %s", async (_, body) => {
    expect((await to("/__fake/refuse", body)).status).toBe(400);
    expect((await call("/rpc/recordings/list", { organizationId: null, limit: 20, cursor: null })).status).toBe(200);
  });

  it("holds the workspaces and recordings a test gives, each workspace listing its own", async () => {
    const workspaces = [
      { organizationId: null, name: "Personal", role: null, seat: false, active: false },
      { organizationId: ORG, name: "Northwind", role: "owner", seat: true, active: true },
    ];
    const recordings = [row("0190a3b4-c5d6-7e8f-9a0b-000000000001", null, "Mine"), row("0190a3b4-c5d6-7e8f-9a0b-000000000002", ORG, "Theirs")];
    expect((await to("/__fake/state", { workspaces, recordings })).status).toBe(200);
    expect((await call("/rpc/workspaces/list", {})).body).toEqual(workspaces);
    const titles = async (organizationId: string | null) =>
      ((await call("/rpc/recordings/list", { organizationId, limit: 20, cursor: null })).body as { items: Array<{ title: string }> }).items.map((r) => r.title);
    expect(await titles(null)).toEqual(["Mine"]);
    expect(await titles(ORG)).toEqual(["Theirs"]);
    expect((await call("/rpc/workspaces/setActive", { organizationId: null })).body).toEqual({ ok: true });
    expect(((await call("/rpc/workspaces/list", {})).body as Array<{ active: boolean }>).map((w) => w.active)).toEqual([true, false]);
  });

  it.each([
    ["a workspace without its role", { workspaces: [{ organizationId: null, name: "Personal", seat: false, active: true }] }, /^workspaces\.0\.role: /],
    ["a recording without its id", { recordings: [{ ...row("x", null, "t"), id: undefined }] }, /^recordings\.0\.id: /],
    ["something the state does not hold", { folders: [] }, /folders/],
  ])("keeps its state when given %s", async (_, body, message) => {
    const before = await call("/rpc/workspaces/list", {});
    const answer = await to("/__fake/state", body);
    expect(answer.status).toBe(400);
    expect(await answer.json()).toEqual({ error: "invalid", message: expect.stringMatching(message) });
    expect(await call("/rpc/workspaces/list", {})).toEqual(before);
  });

  it("merges listed recordings once per id, deletes and renames them, and undoes a merge", async () => {
    const id = (n: number) => `0190a3b4-c5d6-7e8f-9a0b-00000000000${n}`;
    const merged = "0190a3b4-c5d6-7e8f-9a0b-0000000000a1";
    const writing = { ...row(id(4), null, "Writing"), status: "writing" };
    await to("/__fake/state", { recordings: [row(id(1), null, "One"), row(id(2), null, "Two"), row(id(3), null, "Three"), writing] });
    const listed = async () =>
      ((await call("/rpc/recordings/list", { organizationId: null })).body as { items: Array<{ id: string; durationMs: number }> }).items.map((r) => r.id);
    expect((await call("/rpc/recordings/merge", { id: merged, ids: [id(1), id(4)] })).body).toMatchObject({ error: "invalid", message: expect.stringMatching(/recorded|notes/) });
    expect((await call("/rpc/recordings/merge", { id: merged, ids: [id(1), id(2)] })).body).toEqual({ ok: true });
    expect(await listed()).toEqual([merged, id(3), id(4)]);
    // the same id again: the same merge, nothing done twice; with other ids it is refused
    expect((await call("/rpc/recordings/merge", { id: merged, ids: [id(1), id(2)] })).body).toEqual({ ok: true });
    expect((await call("/rpc/recordings/merge", { id: merged, ids: [id(1), id(3)] })).body).toMatchObject({ error: "invalid" });
    expect(await listed()).toEqual([merged, id(3), id(4)]);
    expect((await call("/rpc/recordings/unmerge", { id: merged })).body).toEqual({ ok: true });
    expect(await listed()).toEqual([id(1), id(2), id(3), id(4)]);
    expect((await call("/rpc/recordings/update", { id: id(3), title: "Renamed" })).body).toEqual({ ok: true });
    expect((await call("/rpc/recordings/delete", { id: id(1) })).body).toEqual({ ok: true });
    expect((await call("/rpc/recordings/delete", { id: id(1) })).body).toEqual({ error: "not_found" });
    expect(await listed()).toEqual([id(2), id(3), id(4)]);
    expect(own.state.recordingRows.find((r) => r.id === id(3))?.title).toBe("Renamed");
    expect(own.problems).toEqual([]);
  });

  it("answers a recording that failed as data (its error beside its id), and counts calls open at once", async () => {
    const id = "0190a3b4-c5d6-7e8f-9a0b-0000000000f1";
    own.state.details.set(
      id,
      recordingDetail({ id, title: "Failed", status: "failed", recordedAt: new Date("2026-03-01T09:00:00Z"), durationMs: 60_000, error: "transcribe_failed" }),
    );
    own.script("recordings.get", { delayMs: 300 }, { delayMs: 300 }, { delayMs: 300 });
    own.peaks.clear();
    const answers = await Promise.all([1, 2, 3].map(() => call("/rpc/recordings/get", { id })));
    for (const a of answers) expect(a).toMatchObject({ status: 200, body: { id, error: "transcribe_failed" } });
    expect(own.peaks.get("recordings.get")).toBe(3);
    expect(own.problems).toEqual([]);
  });

  it("keeps the account's theme and text size that me.savePrefs sends", async () => {
    expect((await call("/rpc/me/prefs", {})).body).toMatchObject({ theme: "system", textSize: "default" });
    expect((await call("/rpc/me/savePrefs", { theme: "dark" })).body).toEqual({ ok: true });
    expect((await call("/rpc/me/savePrefs", { theme: "blue" })).body).toEqual({ error: "invalid", message: expect.stringMatching(/^theme: /) });
    expect((await call("/rpc/me/prefs", {})).body).toMatchObject({ theme: "dark", textSize: "default" });
  });
});

describe("command line", () => {
  const dir = mkdtempSync(join(tmpdir(), "zuvo-fake-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it("serves TLS with a given certificate and prints its URL", async () => {
    const { cert, key } = makeThrowawayCertificate(dir);
    const cli = join(dir, "cli.mjs");
    await build({ entryPoints: [join(__dirname, "../src/cli.ts")], bundle: true, platform: "node", format: "esm", outfile: cli, logLevel: "warning",
      // as the package's build: the bundled CommonJS modules (ws) need a require
      banner: { js: "import { createRequire } from 'node:module'; const require = createRequire(import.meta.url);" } });
    const child = spawn(process.execPath, [cli, "--tls-cert", cert, "--tls-key", key], { stdio: ["ignore", "pipe", "pipe"] });
    try {
      const url = await new Promise<string>((resolve, reject) => {
        child.stdout.once("data", (d: Buffer) => resolve(d.toString().trim()));
        child.once("exit", () => reject(new Error("the fake service ended")));
      });
      expect(url).toMatch(/^https:\/\/127\.0\.0\.1:\d+$/);
      const body = await new Promise<string>((resolve, reject) => {
        const req = request(url + "/rpc/me/get", { method: "POST", ca: readFileSync(cert) }, (res) => {
          let text = "";
          res.on("data", (d) => (text += d));
          res.on("end", () => resolve(text));
        });
        req.on("error", reject);
        req.end("{}");
      });
      expect(JSON.parse(body).email).toBe("test@example.com");
    } finally {
      child.kill("SIGTERM");
    }
  }, 60_000);
});

describe("object storage and sealed keys", () => {
  const ID = "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b";
  const DEVICE = "0190a3b4-0000-7000-8000-0000000000dd";
  const MIME = "audio/ogg;codecs=opus";
  const dek = new Uint8Array(32).fill(7);
  const sealed = (seq: number, n = 1000) => sealPiece(new Uint8Array(n).fill(seq), dek, { recordingId: ID, deviceId: DEVICE, run: 0, seq });
  const client = () => createRpcClient({ baseUrl: fake.url });
  const grant = (seq: number, bytes: number) => client().recordings.pieceUrl({ id: ID, deviceId: DEVICE, run: 0, seq, bytes, mime: MIME });
  const put = (target: { url: string; headers: Record<string, string> }, body: Uint8Array, headers = target.headers) =>
    fetch(target.url, { method: "PUT", headers, body: Buffer.from(body) });
  const runs = [{ deviceId: DEVICE, run: 0, pieces: 2, mime: MIME, durationMs: 60_000 }] as const;

  it("stores pieces at granted addresses and names the missing ones at finish", async () => {
    fake.state.recordings.set(ID, {});
    const first = sealed(0);
    const target = (await grant(0, first.length)) as { url: string; headers: Record<string, string>; expiresAt: Date };
    expect(target.url.startsWith(fake.url + "/storage/")).toBe(true);
    expect(target.expiresAt).toBeInstanceOf(Date);
    expect((await put(target, first)).status).toBe(200);
    expect(await client().recordings.finish({ id: ID, runs: [...runs], durationMs: 60_000 })).toEqual({ missing: [{ deviceId: DEVICE, run: 0, seqs: [1] }] });
    const second = sealed(1);
    expect((await put((await grant(1, second.length)) as { url: string; headers: Record<string, string> }, second)).status).toBe(200);
    expect(await client().recordings.finish({ id: ID, runs: [...runs], durationMs: 60_000 })).toEqual({ ok: true });
    expect(fake.log.filter((e) => e.method === "PUT").every((e) => e.body === "")).toBe(true);
    // A test reads the stored bytes back with the headers they came with.
    const stored = (await (await fetch(fake.url + "/__fake/storage")).json()) as Array<{ seq: number; run: number; deviceId: string; headers: Record<string, string>; bytes: string }>;
    expect(stored.map((p) => [p.seq, p.run, p.deviceId, p.headers["content-type"]])).toEqual([[0, 0, DEVICE, MIME], [1, 0, DEVICE, MIME]]);
    expect(Buffer.from(stored[1]!.bytes, "base64").equals(Buffer.from(second))).toBe(true);
    expect(await client().recordings.pieceUrl({ id: DEVICE, deviceId: DEVICE, run: 0, seq: 0, bytes: 1, mime: MIME })).toEqual({ error: "not_found" });
  });

  it.each([
    ["another content type", 0, (b: Uint8Array) => b, { "content-type": "audio/webm;codecs=opus" }, 403],
    ["fewer bytes than announced", 0, (b: Uint8Array) => b.subarray(1), undefined, 400],
    ["a header naming another seq", 1, (b: Uint8Array) => b, undefined, 400],
    ["bytes that are no sealed piece", 0, (b: Uint8Array) => b.map(() => 0), undefined, 400],
  ] as const)("refuses a PUT with %s", async (_, sealedSeq, change, headers, status) => {
    fake.state.recordings.set(ID, {});
    const bytes = change(sealed(sealedSeq));
    const target = (await grant(0, sealed(0).length)) as { url: string; headers: Record<string, string> };
    const before = fake.problems.length;
    expect((await put(target, bytes, headers ?? target.headers)).status).toBe(status);
    expect(fake.problems.length).toBe(before + 1);
  });

  it("takes a file added to a recording only when it arrived and opens with the recording's key", async () => {
    const FILE = "0190a3b4-0000-7000-8000-0000000000f1";
    fake.state.details.set(ID, recordingDetail({ id: ID, durationMs: 60_000 }));
    fake.state.playback.set(ID, { key: toBase64(dek), runs: [] });
    const add = async (key: Uint8Array, plain: Uint8Array) => {
      const bytes = sealPiece(plain, key, { recordingId: ID, deviceId: FILE, run: 0, seq: 0 });
      const target = (await client().recordings.addFile({ id: ID, fileId: FILE, bytes: bytes.length, mime: "audio/wav", durationMs: 1000 })) as { url: string; headers: Record<string, string> };
      expect(target.headers).toEqual({ "content-type": "audio/wav" });
      expect((await put(target, bytes)).status).toBe(200);
      return client().recordings.finishAddFile({ id: ID, fileId: FILE, mime: "audio/wav" });
    };
    expect(await client().recordings.finishAddFile({ id: ID, fileId: FILE, mime: "audio/wav" })).toEqual({ error: "invalid", message: "fileId: not announced for this recording" });
    expect(await add(new Uint8Array(32).fill(8), new Uint8Array(10).fill(1))).toMatchObject({ error: "invalid", message: expect.stringMatching(/^fileId: does not open with the recording's key/) });
    // more than one chunk, the last one short
    const plain = Uint8Array.from({ length: 70_000 }, (_, i) => i % 251);
    expect(await add(dek, plain)).toEqual({ ok: true });
    expect(fake.state.addedFiles.at(-1)!.plain.equals(Buffer.from(plain))).toBe(true);
    fake.state.details.get(ID)!.status = "writing";
    expect(await client().recordings.addFile({ id: ID, fileId: FILE, bytes: 100, mime: "audio/wav" })).toEqual({ error: "invalid", message: "its notes are being written" });
  });

  it("registers a recording only under a key sealed to its current master key, for that recording", async () => {
    const master = fromBase64(fake.state.masterKey.publicKey);
    const other = fromBase64(makeMasterKey(1).publicKey);
    const start = (id: string, keyVersion: number, sealed: Uint8Array) =>
      client().recordings.start({
        id, deviceId: DEVICE, kind: "meeting", source: "mic", language: "auto", recordedAt: new Date(), organizationId: null,
        location: null, eventId: null, sealedKey: { keyVersion, sealed: toBase64(sealed) },
      });
    const id = "0190a3b4-c5d6-7e8f-9a0b-00000000aaaa";
    expect(await start(id, 1, sealDataKey(dek, id, other))).toEqual({ error: "invalid", message: expect.stringMatching(/^sealedKey: does not open/) });
    expect(await start(id, 1, sealDataKey(dek, DEVICE, master))).toEqual({ error: "invalid", message: expect.stringMatching(/^sealedKey: does not open/) });
    expect(await start(id, 2, sealDataKey(dek, id, master))).toEqual({ error: "invalid", message: "sealedKey: key version 2 is not the current one" });
    expect(fake.state.recordings.has(id)).toBe(false);
    expect(await start(id, 1, sealDataKey(dek, id, master))).toEqual({ ok: true, capMs: 18_000_000 });
  });

  it("opens a data key sealed to its master key, for the recording it was sealed for only", async () => {
    const key = newDataKey();
    const sealedKey = toBase64(sealDataKey(key, ID, fromBase64(fake.state.masterKey.publicKey)));
    const open = (recordingId: string) => post("/__fake/open-key", JSON.stringify({ sealed: sealedKey, recordingId }));
    const opened = await open(ID.toUpperCase());
    expect(opened.status).toBe(200);
    expect(fromBase64(((await opened.json()) as { key: string }).key)).toEqual(key);
    const wrong = await open(DEVICE);
    expect(wrong.status).toBe(400);
    expect(await wrong.json()).toEqual({ error: expect.stringMatching(/auth/i) });
  });
});

describe("a recording's speakers", () => {
  it("takes line moves only when every moved line is still there, and none of them otherwise", async () => {
    const id = "0190a6c2-4b1e-7000-8000-00000000dd01";
    const seg = (s: number, sp: number | null) => ({ s, e: s + 1000, sp, t: "words" });
    fake.state.details.set(id, recordingDetail({ id, title: "t", recordedAt: new Date(), durationMs: 3000, transcript: [seg(0, 1), seg(1000, null), seg(2000, 2)] }));
    const client = createRpcClient({ baseUrl: fake.url });
    const stale = await client.recordings.setSpeakers({ id, moves: [{ s: 0, from: 1, to: 2 }, { s: 2000, from: 1, to: 3 }] });
    expect(stale).toEqual({ error: "invalid", message: "moves: no line at 2000 of speaker 1" });
    expect(fake.state.details.get(id)!.transcript.map((s) => s.sp)).toEqual([1, null, 2]);
    expect(await client.recordings.setSpeakers({ id, moves: [{ s: 0, from: 1, to: 2 }, { s: 1000, from: null, to: 3 }], names: { "3": "Kim" } })).toEqual({ ok: true });
    const detail = fake.state.details.get(id)!;
    expect(detail.transcript.map((s) => s.sp)).toEqual([2, 3, 2]);
    expect(detail.speakerNames).toEqual({ "3": "Kim" });
  });
});
