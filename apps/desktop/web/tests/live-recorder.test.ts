// The live runner's recorder port over the bridge: which native command each call is, that a
// refused start passes on unchanged, and which events reach the runner.
import type { RecorderEvents, RecorderPort } from "@zuvo/app";
import { describe, expect, it } from "vitest";
import { createBridge } from "../src/bridge";
import { bridgeRecorder } from "../src/shell/adapter";
import { FakeTransport } from "./fake-transport";

const into = { recordingId: "0190f5e2-8c3a-7b1d-9e4f-123456789abc", run: 2, key: "a2V5", fromMs: 61_000, title: "Weekly" };

function port() {
  const transport = new FakeTransport();
  return { transport, recorder: bridgeRecorder(createBridge(transport)) };
}

describe("the bridge's recorder port", () => {
  it.each<[string, (r: RecorderPort) => Promise<unknown>, string, unknown]>([
    ["a new run", (r) => r.startRecording("mic_and_system", null), "start_recording", { source: "mic_and_system", device: null, into: null }],
    ["a continued run", (r) => r.startRecording("mic", into), "start_recording", { source: "mic", device: null, into }],
    ["stop", (r) => r.stopRecording(), "stop_recording", undefined],
    ["pause", (r) => r.pauseRecording(true), "pause_recording", { paused: true }],
    ["status", (r) => r.recordingStatus(), "recording_status", undefined],
    ["device id", (r) => r.deviceId(), "device_id", undefined],
    ["seal", (r) => r.sealRecordingKey("/r/a", 3, "cHVi"), "seal_recording_key", { dir: "/r/a", keyVersion: 3, publicKey: "cHVi" }],
  ])("%s is the native %s", async (_, call, command, args) => {
    const { transport, recorder } = port();
    await call(recorder);
    expect(transport.calls.map((c) => [c.command, c.args])).toEqual([[command, args]]);
  });

  it.each(["mic_blocked", "Already recording."])("a start refused with %j rejects with that refusal", async (refusal) => {
    const { transport, recorder } = port();
    transport.failures.set("start_recording", refusal);
    await expect(recorder.startRecording("mic", null)).rejects.toBe(refusal);
  });

  it("hands the recorder events and the live words' audio to the runner, and nothing of recorder:status", async () => {
    const { transport, recorder } = port();
    const heard: unknown[][] = [];
    const handlers: RecorderEvents = {
      started: (s) => heard.push(["started", s]),
      stopped: (s) => heard.push(["stopped", s]),
      paused: (p) => heard.push(["paused", p]),
      level: (l) => heard.push(["level", l]),
      piece: (p) => heard.push(["piece", p]),
    };
    await recorder.listenRecorder(handlers);
    const off = await recorder.onRecorderAudio((a) => heard.push(["audio", a]));
    const level = { elapsedMs: 100, mic: 0.5, system: null };
    const piece = { index: 0, seq: 0, path: "0000.acp", startMs: 0, durationMs: 30_000, bytes: 1 };
    transport.emit("recorder:started", { recordingId: "r" });
    transport.emit("recorder:paused", true);
    transport.emit("recorder:level", level);
    transport.emit("recorder:piece", piece);
    transport.emit("recorder:status", { kind: "ended", error: null });
    transport.emit("recorder:audio", "AAAA");
    transport.emit("recorder:stopped", { dir: "/r/a" });
    expect(heard).toEqual([
      ["started", { recordingId: "r" }],
      ["paused", true],
      ["level", level],
      ["piece", piece],
      ["audio", "AAAA"],
      ["stopped", { dir: "/r/a" }],
    ]);
    await off();
    expect(transport.listening()).not.toContain("recorder:audio");
  });
});
