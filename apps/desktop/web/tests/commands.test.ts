import { describe, expect, it } from "vitest";
import { COMMAND_NAMES, createCommands, type Commands } from "../src/bridge/commands";
import type { Into, Settings } from "../src/bridge/types";
import { FakeTransport } from "./fake-transport";

const into: Into = { recordingId: "0190f5e2-8c3a-7b1d-9e4f-123456789abc", run: 2, key: "a2V5", fromMs: 61_000, title: "Standup" };
const settings: Settings = {
  detectMeetings: false,
  respectFocus: true,
  ignoredApps: [{ id: "org.example.Call", name: "Call" }],
  alwaysAskApps: [],
};

// [wrapper call, command, argument object as sent (undefined: none)]
const sent: [string, (c: Commands) => Promise<unknown>, string, unknown][] = [
  ["start, new recording", (c) => c.startRecording("mic"), "start_recording", { source: "mic", device: null, into: null }],
  ["start, continued", (c) => c.startRecording("mic_and_system", null, into), "start_recording", { source: "mic_and_system", device: null, into }],
  ["stop", (c) => c.stopRecording(), "stop_recording", undefined],
  ["pause", (c) => c.pauseRecording(true), "pause_recording", { paused: true }],
  ["status", (c) => c.recordingStatus(), "recording_status", undefined],
  ["device id", (c) => c.deviceId(), "device_id", undefined],
  ["seal", (c) => c.sealRecordingKey("/r/a", 3, "cHVi"), "seal_recording_key", { dir: "/r/a", keyVersion: 3, publicKey: "cHVi" }],
  ["waiting", (c) => c.uploadWaiting(), "upload_waiting", undefined],
  ["mark", (c) => c.uploadMark("/r/a", { sent: [1] }), "upload_mark", { dir: "/r/a", state: { sent: [1] } }],
  ["piece", (c) => c.uploadPiece("/r/a", 7), "upload_piece", { dir: "/r/a", seq: 7 }],
  ["kept", (c) => c.uploadKept(), "upload_kept", undefined],
  ["forget", (c) => c.uploadForget("/r/a"), "upload_forget", { dir: "/r/a" }],
  ["meeting settings", (c) => c.meetingSettings(), "meeting_settings", undefined],
  ["set meeting settings", (c) => c.setMeetingSettings(settings), "set_meeting_settings", { settings }],
  ["update status", (c) => c.updateStatus(), "update_status", undefined],
  ["update install", (c) => c.updateInstall(), "update_install", undefined],
  ["location", (c) => c.locationNow(), "location_now", undefined],
  ["permission status", (c) => c.permissionStatus("microphone"), "permission_status", { kind: "microphone" }],
  ["permission request", (c) => c.permissionRequest("screen"), "permission_request", { kind: "screen" }],
  ["permission settings", (c) => c.permissionSettings("notifications"), "permission_settings", { kind: "notifications" }],
  ["island fit, rounded up", (c) => c.islandFit(180.2, 40.7), "island_fit", { width: 181, height: 41 }],
  ["island open", (c) => c.islandOpen(), "island_open", undefined],
  ["island faded", (c) => c.islandFaded(), "island_faded", undefined],
  ["prompt state", (c) => c.promptState(), "prompt_state", undefined],
  ["prompt fit, rounded up", (c) => c.promptFit(96.01), "prompt_fit", { height: 97 }],
  ["prompt faded", (c) => c.promptFaded(), "prompt_faded", undefined],
  ["prompt dismiss", (c) => c.promptDismiss(), "prompt_dismiss", undefined],
  ["prompt open app", (c) => c.promptOpenApp(), "prompt_open_app", undefined],
  ["prompt open privacy", (c) => c.promptOpenPrivacy("system"), "prompt_open_privacy", { channel: "system" }],
  ["prompt record", (c) => c.promptRecord(), "prompt_record", undefined],
  ["prompt stop", (c) => c.promptStop(), "prompt_stop", undefined],
  ["prompt ignore app", (c) => c.promptIgnoreApp("org.example.Call"), "prompt_ignore_app", { id: "org.example.Call" }],
  ["input devices", (c) => c.listInputDevices(), "list_input_devices", undefined],
  ["recordings folder", (c) => c.recordingsDir(), "recordings_dir", undefined],
];

describe("command wrappers", () => {
  it.each(sent)("%s sends exactly its arguments", async (_name, call, command, args) => {
    const t = new FakeTransport();
    t.answers.set("upload_piece", new ArrayBuffer(0));
    await call(createCommands(t));
    expect(t.calls).toEqual([{ command, args, options: undefined }]);
  });

  it("cover all 34 own commands", () => {
    // save_download sends raw bytes and has a test of its own below.
    const covered = new Set([...sent.map(([, , command]) => command), "save_download"]);
    expect(COMMAND_NAMES).toHaveLength(34);
    expect([...covered].sort()).toEqual([...COMMAND_NAMES].sort());
  });

  it("save_download sends the bytes as the body and the name percent-encoded", async () => {
    const t = new FakeTransport();
    t.answers.set("save_download", "/home/u/Downloads/Réunion d'équipe 1.txt");
    const bytes = new TextEncoder().encode("hello");
    const name = "Réunion d'équipe 1.txt";
    const path = await createCommands(t).saveDownload(bytes, name);
    expect(path).toBe("/home/u/Downloads/Réunion d'équipe 1.txt");
    const [call] = t.calls;
    expect(call?.command).toBe("save_download");
    expect(call?.args).toBe(bytes);
    const header = call?.options?.headers?.["x-file-name"] ?? "";
    // What goes on the wire is visible ASCII only, and decodes to the name intact.
    expect(header).toMatch(/^[\x21-\x7e]+$/);
    expect(header).toBe("R%C3%A9union%20d'%C3%A9quipe%201.txt");
    expect(decodeURIComponent(header)).toBe(name);
  });

  it("read the answers as the pages use them", async () => {
    const t = new FakeTransport();
    const status = { recordingId: into.recordingId, dir: "/r/a", paused: false };
    t.answers.set("start_recording", status);
    t.answers.set("stop_recording", { durationMs: 5, pieces: [], dir: "/r/a", error: null });
    t.answers.set("pause_recording", status);
    t.answers.set("upload_piece", Uint8Array.of(9, 8, 7).buffer);
    t.answers.set("set_meeting_settings", settings);
    t.answers.set("location_now", { error: "unsupported" });
    const c = createCommands(t);
    expect(await c.startRecording("mic")).toBe(status);
    expect(await c.stopRecording()).toBeUndefined();
    expect(await c.pauseRecording(false)).toBeUndefined();
    const piece = await c.uploadPiece("/r/a", 1);
    expect(piece).toBeInstanceOf(Uint8Array);
    expect([...piece]).toEqual([9, 8, 7]);
    expect(await c.setMeetingSettings(settings)).toEqual(settings);
    expect(await c.locationNow()).toEqual({ error: "unsupported" });
  });

  it.each([
    ["granted", "granted"],
    ["denied", "denied"],
    ["prompt", "denied"],
    [null, "denied"],
  ])("permission_request answering %j reads as %s", async (answer, read) => {
    const t = new FakeTransport();
    t.answers.set("permission_request", answer);
    expect(await createCommands(t).permissionRequest("microphone")).toBe(read);
  });

  it("upload_piece refuses an answer that is not bytes", async () => {
    const t = new FakeTransport();
    t.answers.set("upload_piece", { not: "bytes" });
    await expect(createCommands(t).uploadPiece("/r/a", 1)).rejects.toThrow("Expected the piece's bytes");
  });

  it("pass the native error text through unchanged", async () => {
    const t = new FakeTransport();
    t.failures.set("stop_recording", "Not recording.");
    t.failures.set("upload_forget", "Not settled: it still waits to be sent.");
    t.failures.set("update_install", "Finish the recording first; the update restarts the app.");
    const c = createCommands(t);
    await expect(c.stopRecording()).rejects.toBe("Not recording.");
    await expect(c.uploadForget("/r/a")).rejects.toBe("Not settled: it still waits to be sent.");
    await expect(c.updateInstall()).rejects.toBe("Finish the recording first; the update restarts the app.");
  });
});
