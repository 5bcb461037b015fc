// How many bytes of upload.json the live side writes per hour of a long recording. A simulated
// run of six hours goes through the real live runner, transcript store and upload-state queue:
// a word every second (the speaker changes every 8 s, so a segment settles every 8 s), a piece
// every 30 s (each a sync with the loopback fake service). Every upload_mark is counted at the
// size the native side writes it (two-space indented JSON), per simulated hour.
//
//   npm run bench -w @zuvo/desktop [-- --no-coalesce]
import { createRpcClient } from "@zuvo/api-client";
import { createLiveRunner, type LiveClient } from "@zuvo/app";
import { type FakeRecording, fakeSpeechSdk, startFakeService, word } from "@zuvo/fake-service";
import { fromBase64, sealDataKey, toBase64 } from "@zuvo/recorder";
import { createBridge } from "../src/bridge";
import { bridgeRecorder } from "../src/shell/adapter";
import { LIVE_WRITE_COALESCE_MS, UploadStateQueue } from "../src/upload";
import { FakeTransport } from "../tests/fake-transport";

const HOURS = 6;
const RECORDING_ID = "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b";
const TURN_S = 8;
const PIECE_S = 30;
/** As the page gathers live writes; `--no-coalesce` measures writing every change at once. */
const COALESCE_MS = process.argv.includes("--no-coalesce") ? 0 : LIVE_WRITE_COALESCE_MS;

// Simulated time for the page's timers once the run is going: each simulated second fires what
// fell due (the queue's gathering, the store's checks); awaited work runs in real time.
let simulated = 0;
const due = new Map<number, { at: number; fn: (...args: unknown[]) => void; args: unknown[]; every?: number }>();
let timerIds = 0;
function simulateTimers(): void {
  // Handles look like Node's (the HTTP client refreshes and unrefs its own).
  const set = (every: boolean) => ((fn: (...args: unknown[]) => void, ms = 0, ...args: unknown[]) => {
    const id = ++timerIds;
    const entry = { at: simulated + ms, fn, args, ...(every ? { every: Math.max(1, ms) } : {}) };
    due.set(id, entry);
    const handle = {
      id,
      ref: () => handle,
      unref: () => handle,
      hasRef: () => false,
      refresh: () => (due.set(id, { ...entry, at: simulated + ms }), handle),
      [Symbol.toPrimitive]: () => id,
    };
    return handle;
  }) as never;
  const clear = ((h: { id: number } | number | undefined) => void due.delete(typeof h === "object" && h ? h.id : Number(h))) as never;
  globalThis.setTimeout = set(false);
  globalThis.setInterval = set(true);
  globalThis.clearTimeout = clear;
  globalThis.clearInterval = clear;
}
function advance(ms: number): void {
  simulated += ms;
  for (const [id, t] of [...due].sort(([, a], [, b]) => a.at - b.at)) {
    if (t.at > simulated || !due.has(id)) continue;
    if (t.every) t.at += t.every;
    else due.delete(id);
    t.fn(...t.args);
  }
}

const service = await startFakeService();
const transport = new FakeTransport();
const bridge = createBridge(transport);
let hour = 0;
const bytes = new Array<number>(HOURS).fill(0);
const writes = new Array<number>(HOURS).fill(0);
transport.answers.set("device_id", "0190a3b4-0000-7000-8000-0000000000dd");
// The recording key sealed to the service's master key, as the native side seals it: the service
// refuses a registration whose key does not open.
transport.answers.set("seal_recording_key", (call: { args: { keyVersion: number; publicKey: string } }) => ({
  keyVersion: call.args.keyVersion,
  sealed: toBase64(sealDataKey(new Uint8Array(32).fill(7), RECORDING_ID, fromBase64(call.args.publicKey))),
}));
transport.answers.set("upload_mark", (call: { args: { state: unknown } }) => {
  bytes[hour]! += Buffer.byteLength(JSON.stringify(call.args.state, null, 2));
  writes[hour]!++;
  return null;
});
const recordings: FakeRecording[] = [];
const runner = createLiveRunner({
  recorder: bridgeRecorder(bridge),
  productName: "Zuvo",
  inShell: () => true,
  client: createRpcClient({ baseUrl: service.url }) as unknown as LiveClient,
  queue: new UploadStateQueue({ bridge, storage: null, coalesceMs: COALESCE_MS }),
  sendWaiting: () => undefined,
  loadSdk: async () => fakeSpeechSdk(recordings),
  online: () => true,
  mayLook: () => false,
});
await runner.ensureRecorderEvents();
transport.emit("recorder:started", {
  recordingId: RECORDING_ID,
  run: 0,
  continued: false,
  fromMs: 0,
  title: null,
  dir: "/home/u/.local/share/app.zuvo/recordings/2026-12-14 10-00-00",
  source: "mic_and_system",
  startedAtMs: Date.now(),
  origin: { kind: "manual" },
  paused: false,
});
const turn = () => new Promise<void>((r) => setImmediate(r));
while (recordings[0]?.state !== "recording") await turn();
const live = recordings[0]!;
simulateTimers();

const started = performance.now();
for (let s = 0; s < HOURS * 3600; s++) {
  hour = Math.floor(s / 3600);
  const speaker = String(1 + (Math.floor(s / TURN_S) % 2));
  live.emit("result", { tokens: [word(` word${s}`, s * 1000, s * 1000 + 600, speaker)] });
  if ((s + 1) % PIECE_S === 0) {
    transport.emit("recorder:piece", { index: 0, seq: 0, path: "0000.acp", startMs: 0, durationMs: 30_000, bytes: 1 });
    await runner.store!.idle();
  }
  await turn();
  advance(1000);
}
const seconds = (performance.now() - started) / 1000;
const MiB = 1024 * 1024;
console.log("hour  upload_mark writes  bytes written");
for (let h = 0; h < HOURS; h++) console.log(`${String(h + 1).padStart(4)}  ${String(writes[h]).padStart(18)}  ${(bytes[h]! / MiB).toFixed(1).padStart(9)} MiB`);
console.log(`writes gathered for ${COALESCE_MS / 1000} s`);
console.log(`hour 5 of the run: ${(bytes[4]! / MiB).toFixed(1)} MiB of upload.json written in ${writes[4]} writes (simulated in ${seconds.toFixed(0)} s)`);
runner.store!.forget();
await service.close();
process.exit(0);
