// One upload pass over a recording of 600 pieces (five hours, stereo Opus at 64 kbit/s: 240 kB a
// piece) against the loopback stand-ins: the fake service as its own process (RPC checked
// against the contract, presigned addresses on its object storage, which checks every PUT) and
// the engine here with the real RPC client and fetch. The store gives each piece only when it is
// asked for it, so a pass should hold one piece at a time. Prints the pass's time and the JS heap:
// the highest heapUsed seen after any PUT, and the highest live heap after a full collection every
// 50 pieces. Once with plain pieces (the engine seals them with noble), once with pieces sealed
// before and read from files, as the desktop's pieces are. Each printed line is one pass (the
// bench runner may run a case more than once).
//   npm run bench -w @zuvo/recorder -- bench/upload-pass.bench.ts
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { createRpcClient } from "@zuvo/api-client";
import { afterAll, beforeAll, bench, describe } from "vitest";
import { fromBase64, newDataKey, sealDataKey, sealPiece, toBase64 } from "../src/seal";
import { type KeyRecord, UploadEngine, type UploadItem, type UploadStore } from "../src/upload-engine";

const PIECES = 600;
const PIECE_BYTES = 240_000;
const OWNER = "00000000-0000-7000-8000-000000000001"; // the fake's signed-in user
const DEVICE = "0190a3b4-0000-7000-8000-0000000000dd";
const CLI = fileURLToPath(new URL("../../fake-service/dist/cli.mjs", import.meta.url));

setFlagsFromString("--expose-gc");
const gc = runInNewContext("gc") as () => void;
const mb = (n: number) => Math.round((n / 1e6) * 10) / 10;

let fake: ChildProcess;
let url = "";
beforeAll(async () => {
  if (!existsSync(CLI)) throw new Error("build the fake service first: scripts/web build");
  fake = spawn(process.execPath, [CLI], { stdio: ["ignore", "pipe", "ignore"] });
  url = await new Promise<string>((resolve, reject) => {
    fake.stdout!.once("data", (d: Buffer) => resolve(d.toString().trim()));
    fake.once("exit", () => reject(new Error("the fake service ended")));
  });
});
afterAll(() => void fake?.kill("SIGTERM"));

let recording = 0;
function item(): UploadItem {
  const id = `0190a3b4-c5d6-7e8f-9a0b-${String(++recording).padStart(12, "0")}`;
  const durationMs = PIECES * 30_000;
  return {
    id,
    ownerId: OWNER,
    deviceId: DEVICE,
    facts: { title: "", kind: "meeting", source: "mic_and_system", language: "auto", recordedAt: new Date(), organizationId: null, location: null, eventId: null },
    runs: [{ deviceId: DEVICE, run: 0, pieces: PIECES, mime: "audio/ogg;codecs=opus", durationMs }],
    durationMs,
  };
}

async function pass(sealedBefore: boolean): Promise<void> {
  const one = item();
  const keys = new Map<string, KeyRecord>();
  const sent = new Set<number>();
  let peakUsed = 0;
  let peakLive = 0;
  const plain = (seq: number) => new Uint8Array(PIECE_BYTES).fill(seq & 0xff);
  // The desktop's case: pieces sealed under the recording's key, in files.
  const dir = mkdtempSync(join(tmpdir(), "zuvo-upload-bench-"));
  const client = createRpcClient({ baseUrl: url, token: () => "t" });
  if (sealedBefore) {
    // Its key comes sealed only, as seal_recording_key answers it.
    const dek = newDataKey();
    const master = (await client.keys.current({})) as { version: number; publicKey: string };
    keys.set(one.id, { sealedKey: { keyVersion: master.version, sealed: toBase64(sealDataKey(dek, one.id, fromBase64(master.publicKey))) } });
    for (let seq = 0; seq < PIECES; seq++) {
      writeFileSync(join(dir, `${seq}.acp`), sealPiece(plain(seq), dek, { recordingId: one.id, deviceId: DEVICE, run: 0, seq }));
    }
  }
  const piece = async (seq: number) => (sealedBefore ? { sealed: new Uint8Array(await readFile(join(dir, `${seq}.acp`))) } : { plain: plain(seq) });
  const store: UploadStore = {
    waiting: async () => [one],
    key: async (id) => keys.get(id) ?? null,
    saveKey: async (id, key) => void keys.set(id, key),
    piece: (_id, _run, seq) => piece(seq),
    sent: async (_id, _run, seq) => sent.has(seq),
    markSent: async (_id, _run, seq, done) => void (done ? sent.add(seq) : sent.delete(seq)),
    settle: async () => undefined,
  };
  const engine = new UploadEngine({
    client: client as never,
    store,
    put: async (target, headers, bytes) => {
      const answer = await fetch(target, { method: "PUT", headers, body: bytes as Uint8Array<ArrayBuffer> });
      await answer.arrayBuffer();
      peakUsed = Math.max(peakUsed, process.memoryUsage().heapUsed);
      if (sent.size % 50 === 0) {
        gc();
        peakLive = Math.max(peakLive, process.memoryUsage().heapUsed);
      }
      return { status: answer.status };
    },
  });
  gc();
  const before = process.memoryUsage().heapUsed;
  const t0 = performance.now();
  const answer = await engine.pass();
  const seconds = (performance.now() - t0) / 1000;
  rmSync(dir, { recursive: true, force: true });
  if (answer.outcomes[0]?.result !== "uploaded" || sent.size !== PIECES) {
    throw new Error(`the pass did not upload the recording: ${JSON.stringify(answer)}`);
  }
  console.log(
    `upload pass, ${PIECES} pieces of ${PIECE_BYTES / 1000} kB ${sealedBefore ? "sealed before, read from files" : "sealed by the engine"}: ` +
      `${seconds.toFixed(1)} s (${mb((PIECES * PIECE_BYTES) / seconds)} MB/s); JS heap before ${mb(before)} MB, ` +
      `highest after a PUT ${mb(peakUsed)} MB, highest live ${mb(peakLive)} MB`,
  );
}

const once = { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 };
describe("upload pass against the loopback fakes", () => {
  bench("600 plain pieces", () => pass(false), once);
  bench("600 sealed pieces", () => pass(true), once);
});
