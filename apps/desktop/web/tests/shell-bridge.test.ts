// The client over the framework's real page script (platform/webview/src/bridge.js), with the
// native side played by a message handler that answers as the framework does.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, inDesktopShell, NO_BRIDGE, shellTransport } from "../src/bridge";

const ORIGIN = "zuvo-app://localhost";
const TOKEN = "token-of-this-view";
const script = readFileSync(fileURLToPath(new URL("../../../../platform/webview/src/bridge.js", import.meta.url)), "utf8")
  .replaceAll("@ORIGIN@", ORIGIN)
  .replaceAll("@HANDLER@", "zuvo")
  .replaceAll("@TOKEN@", TOKEN);

interface Message {
  token: string;
  cmd: string;
  headers: Record<string, string>;
  args?: Record<string, unknown>;
  body?: string;
}

type Reply = { ok: true; value?: unknown; bytes?: string } | { ok: false; error: unknown };

class NativeSide {
  posted: Message[] = [];
  replies = new Map<string, Reply>();
  listeners = new Map<number, { event: string; handler: number }>();
  private nextEventId = 100;
  readonly window: Record<string, any>;

  constructor() {
    const postMessage = (text: string) => Promise.resolve(JSON.stringify(this.answer(JSON.parse(text) as Message)));
    this.window = { location: { origin: ORIGIN }, webkit: { messageHandlers: { zuvo: { postMessage } } } };
    this.window.top = this.window;
    new Function("window", script)(this.window);
  }

  private answer(message: Message): Reply {
    this.posted.push(message);
    if (message.cmd === "plugin:event|listen") {
      const id = this.nextEventId++;
      this.listeners.set(id, { event: String(message.args?.event), handler: Number(message.args?.handler) });
      return { ok: true, value: id };
    }
    if (message.cmd === "plugin:event|unlisten") {
      this.listeners.delete(Number(message.args?.eventId));
      return { ok: true, value: null };
    }
    return this.replies.get(message.cmd) ?? { ok: true, value: null };
  }

  emit(event: string, payload: unknown): void {
    const listeners = [...this.listeners]
      .filter(([, l]) => l.event === event)
      .map(([id, l]) => ({ id, handler: l.handler }));
    this.window.__ZUVO_INTERNALS__.event(JSON.stringify({ event, payload, listeners }));
  }
}

let native: NativeSide;

beforeEach(() => {
  native = new NativeSide();
  vi.stubGlobal("__ZUVO__", native.window.__ZUVO__);
  vi.stubGlobal("isZuvo", native.window.isZuvo);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the client over the framework's page script", () => {
  it("finds the presence flag", () => {
    expect(inDesktopShell()).toBe(true);
  });

  it("sends JSON arguments with the view's token and reads the answer", async () => {
    const status = { recordingId: "r", dir: "/r", paused: false };
    native.replies.set("start_recording", { ok: true, value: status });
    expect(await bridge.startRecording("mic")).toEqual(status);
    expect(native.posted).toEqual([
      { token: TOKEN, cmd: "start_recording", headers: {}, args: { source: "mic", device: null, into: null } },
    ]);
  });

  it("a command without arguments sends an empty object", async () => {
    await bridge.recordingStatus();
    expect(native.posted[0]?.args).toEqual({});
  });

  it("rejects with the native error text", async () => {
    native.replies.set("stop_recording", { ok: false, error: "Not recording." });
    await expect(bridge.stopRecording()).rejects.toBe("Not recording.");
  });

  it("save_download sends raw bytes with the encoded name; upload_piece reads raw bytes", async () => {
    native.replies.set("save_download", { ok: true, value: "/home/u/Downloads/Ünïcode name.txt" });
    native.replies.set("upload_piece", { ok: true, bytes: btoa("ACP1\u0000\u00ff") });
    const path = await bridge.saveDownload(Uint8Array.of(104, 105), "Ünïcode name.txt");
    expect(path).toBe("/home/u/Downloads/Ünïcode name.txt");
    const sent = native.posted[0];
    expect(sent?.args).toBeUndefined();
    expect(sent?.body).toBe(btoa("hi"));
    expect(decodeURIComponent(sent?.headers["x-file-name"] ?? "")).toBe("Ünïcode name.txt");

    const piece = await bridge.uploadPiece("/r", 0);
    expect([...piece]).toEqual([0x41, 0x43, 0x50, 0x31, 0, 255]);
  });

  it("subscribes for any window, passes payloads, and unsubscribes by event id", async () => {
    const heard: unknown[] = [];
    const unsubscribe = await bridge.onPromptUpdate((u) => heard.push(u));
    const listen = native.posted[0];
    expect(listen?.cmd).toBe("plugin:event|listen");
    expect(listen?.args).toEqual({ event: "prompt:update", target: { kind: "Any" }, handler: expect.any(Number) });

    native.emit("prompt:update", { seq: 1, card: { kind: "silent", channel: "mic" } });
    expect(heard).toEqual([{ seq: 1, card: { kind: "silent", channel: "mic" } }]);

    await unsubscribe();
    expect(native.posted[1]).toEqual({
      token: TOKEN,
      cmd: "plugin:event|unlisten",
      headers: {},
      args: { event: "prompt:update", eventId: 100 },
    });
    native.emit("prompt:update", { seq: 2, card: null });
    expect(heard).toHaveLength(1);
  });

  it("a recorder:status of kind channelReady reaches only the status handler", async () => {
    const started = vi.fn();
    const status = vi.fn();
    await bridge.listenRecorder({ started, stopped: vi.fn(), level: vi.fn(), piece: vi.fn(), status });
    native.emit("recorder:status", { kind: "channelReady", channel: "mic", device: null });
    expect(status).toHaveBeenCalledWith({ kind: "channelReady", channel: "mic", device: null });
    expect(started).not.toHaveBeenCalled();
  });
});

describe("outside the desktop shell", () => {
  beforeEach(() => {
    vi.unstubAllGlobals();
  });

  it("has no presence flag and every call fails", async () => {
    expect(inDesktopShell()).toBe(false);
    await expect(bridge.recordingStatus()).rejects.toThrow(NO_BRIDGE);
    await expect(bridge.onUpdateReady(() => {})).rejects.toThrow(NO_BRIDGE);
    await expect(shellTransport.invoke("device_id")).rejects.toThrow(NO_BRIDGE);
  });

  it("a presence flag that is not exactly true does not count", () => {
    vi.stubGlobal("isZuvo", "true");
    expect(inDesktopShell()).toBe(false);
  });
});
