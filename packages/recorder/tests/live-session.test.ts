import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  LiveTranscriptionSession,
  LiveWordsRefused,
  budgetTerms,
  firstConnection,
  languageHints,
  transcriptionSettings,
  type AudioSource,
  type SessionState,
  type SpeechSdk,
  type WordsUpdateOut,
} from "../src/live-session";

/** A stand-in for the speech SDK: each record() makes a recording the test drives. */
class FakeRecording {
  state = "connecting";
  handlers = new Map<string, ((...a: unknown[]) => void)[]>();
  stopped = false;
  canceled = false;
  finishStop: (() => void) | null = null;
  constructor(readonly options: { session_config: (r: unknown) => Record<string, unknown>; auto_reconnect: boolean }, readonly config: () => Promise<{ api_key: string; stt_ws_url?: string }>) {}
  on(event: string, h: (...a: unknown[]) => void) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), h]);
    return this;
  }
  emit(event: string, ...args: unknown[]) {
    for (const h of this.handlers.get(event) ?? []) h(...args);
  }
  stop() {
    this.stopped = true;
    return new Promise<void>((r) => (this.finishStop = r));
  }
  cancel() {
    this.canceled = true;
  }
}

function harness(opts: { firstSession?: number; key?: () => Promise<string>; speechUrl?: string } = {}) {
  const recordings: FakeRecording[] = [];
  const states: SessionState[] = [];
  const words: WordsUpdateOut[] = [];
  let online = true;
  let keys = 0;
  const events = new EventTarget();
  const sdk: SpeechSdk = {
    SonioxClient: class {
      realtime: { record: (o: never) => FakeRecording };
      constructor(c: { config: () => Promise<{ api_key: string }> }) {
        this.realtime = { record: (o) => (recordings.push(new FakeRecording(o, c.config)), recordings.at(-1)!) };
      }
    } as never,
  };
  const source: AudioSource = { format: { audio_format: "pcm_s16le", sample_rate: 16_000, num_channels: 1 }, start: async () => undefined, stop: () => undefined };
  let clock = 0;
  const session = new LiveTranscriptionSession({
    source: () => source,
    clock: () => clock,
    firstSession: opts.firstSession,
    key: opts.key ?? (async () => `key-${++keys}`),
    settings: transcriptionSettings({ primary: "auto", spokenLanguages: ["de"], dictionary: ["Zuvo"] }),
    on: { words: (u) => words.push(u), state: (s) => states.push(s) },
    speechUrl: opts.speechUrl,
    loadSdk: async () => sdk,
    online: () => online,
    events: events as never,
  });
  return {
    session,
    recordings,
    states,
    words,
    last: () => recordings.at(-1)!,
    setOnline: (v: boolean) => {
      online = v;
      if (v) events.dispatchEvent(new Event("online"));
    },
    setClock: (ms: number) => (clock = ms),
    keys: () => keys,
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("LiveTranscriptionSession", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends the configuration message and maps speakers by connection number", async () => {
    const h = harness({ firstSession: 3, speechUrl: "wss://127.0.0.1:9/transcribe-websocket" });
    h.setClock(10_000);
    h.session.start();
    await settle();
    const rec = h.last();
    expect(rec.options.auto_reconnect).toBe(false);
    expect(rec.options.session_config({})).toEqual({
      model: "stt-rt-v5",
      language_hints: ["de"],
      enable_speaker_diarization: true,
      context: { general: [{ key: "domain", value: "Meeting or call" }], terms: ["Zuvo"] },
      enable_endpoint_detection: false,
      audio_format: "pcm_s16le",
      sample_rate: 16_000,
      num_channels: 1,
    });
    expect(await rec.config()).toEqual({ api_key: "key-1", stt_ws_url: "wss://127.0.0.1:9/transcribe-websocket" });
    rec.emit("connected");
    rec.emit("result", { tokens: [{ text: " hi", start_ms: 0, end_ms: 400, speaker: "1", is_final: true }, { text: " th", speaker: "2" }] });
    expect(h.words.at(-1)).toEqual({ settled: [], open: { s: 10_000, e: 10_400, sp: 300, t: "hi" }, pending: " th" });
    expect(h.states).toEqual(["connecting", "live"]);
  });

  it("keeps the open segment's words when a connection drops, and backs off 3, 10, 30, 60, 60 s with a new key each time", async () => {
    const h = harness();
    h.session.start();
    await settle();
    h.last().emit("result", { tokens: [{ text: " kept", start_ms: 0, end_ms: 100, speaker: 1, is_final: true }, { text: " lost" }] });
    const waits: number[] = [];
    for (let i = 0; i < 5; i++) {
      const before = h.recordings.length;
      h.last().emit("error", new Error("dropped"));
      if (i === 0) expect(h.words.at(-1)).toEqual({ settled: [{ s: 0, e: 100, sp: 100, t: "kept" }], open: null, pending: "" });
      let waited = 0;
      while (h.recordings.length === before) {
        await vi.advanceTimersByTimeAsync(1_000);
        waited += 1_000;
      }
      waits.push(waited);
      await h.last().config();
    }
    expect(waits).toEqual([3_000, 10_000, 30_000, 60_000, 60_000]);
    expect(h.keys()).toBe(5);
    // A connection that opens but fails before the service answered keeps the wait at 60 s.
    h.last().emit("connected");
    h.last().emit("error", new Error("the key has expired"));
    await vi.advanceTimersByTimeAsync(59_999);
    expect(h.recordings).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.recordings).toHaveLength(7);
    // A connection the service answered resets the next wait to 3 s.
    h.last().emit("connected");
    h.last().emit("result", { tokens: [] });
    h.last().emit("state_change", { new_state: "stopped" });
    await vi.advanceTimersByTimeAsync(2_999);
    const count = h.recordings.length;
    await vi.advanceTimersByTimeAsync(1);
    expect(h.recordings.length).toBe(count + 1);
  });

  it("after a refusal of the key reports unavailable and asks for no key again, even when back online", async () => {
    const key = vi.fn(async () => {
      throw new LiveWordsRefused("limit");
    });
    const h = harness({ key });
    h.session.start();
    await settle();
    // The SDK reports the failed key in its own error type, without the cause.
    await h.last().config().catch(() => h.last().emit("error", new Error("connect failed")));
    expect(h.states.at(-1)).toBe("unavailable");
    h.setOnline(false);
    h.setOnline(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.recordings).toHaveLength(1);
    await h.session.stop(true);
    expect(h.states.at(-1)).toBe("unavailable");
  });

  it("going offline during a wait reports offline and sets no timer; back online it reconnects at once", async () => {
    const h = harness();
    h.session.start();
    await settle();
    h.last().emit("error", new Error("dropped"));
    h.setOnline(false);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(h.states.at(-1)).toBe("offline");
    await vi.advanceTimersByTimeAsync(600_000);
    expect(h.recordings).toHaveLength(1);
    h.setOnline(true);
    await settle();
    expect(h.recordings).toHaveLength(2);
  });

  it("a pause and a resume within the final-words wait make exactly one new connection", async () => {
    const h = harness();
    h.session.start();
    await settle();
    const first = h.last();
    first.state = "recording";
    const paused = h.session.pause();
    expect(first.stopped).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    h.session.resume();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.recordings).toHaveLength(1);
    first.finishStop!();
    await paused;
    await settle();
    expect(h.recordings).toHaveLength(2);
    expect(h.states).not.toContain("off");
  });

  it("stop(false) cancels at once; stop(true) waits at most 4 s for the final words", async () => {
    const a = harness();
    a.session.start();
    await settle();
    a.last().state = "recording";
    await a.session.stop(false);
    expect([a.last().canceled, a.last().stopped]).toEqual([true, false]);
    expect(a.states.at(-1)).toBe("off");

    const b = harness();
    b.session.start();
    await settle();
    const rec = b.last();
    rec.state = "recording";
    let done = false;
    void b.session.stop(true).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(3_999);
    expect([done, rec.canceled]).toEqual([false, false]);
    await vi.advanceTimersByTimeAsync(1);
    expect([done, rec.canceled]).toEqual([true, true]);
  });
});

describe("transcription settings", () => {
  it.each([
    [["en-US", "EN", "fa-IR"], ["en", "fa"]],
    [["auto", "", "de"], ["de"]],
    [["a", "b", "c", "d", "e", "f", "g"], ["a", "b", "c", "d", "e", "f"]],
  ])("hints %j as %j", (spoken, hints) => {
    expect(languageHints("auto", spoken)).toEqual(hints);
  });

  it("takes 73 of 200 terms of 80 characters, and no shorter term after the first that didn't fit", () => {
    const terms = Array.from({ length: 200 }, (_, i) => String(i).padEnd(80, "x"));
    terms.splice(74, 0, "short");
    expect(budgetTerms(terms)).toEqual(terms.slice(0, 73));
  });

  it("leaves out empty hints and terms", () => {
    expect(transcriptionSettings({ primary: "auto", spokenLanguages: [], dictionary: [], topics: ["", "Budget"] })).toEqual({
      enable_speaker_diarization: true,
      context: { general: [{ key: "domain", value: "Meeting or call" }, { key: "topic", value: "Budget" }] },
    });
  });

  it.each([
    [[], 1],
    [[{ s: 0, e: 1, sp: 205, t: "x" }, { s: 0, e: 1, sp: null, t: "y" }], 3],
    [[{ s: 0, e: 1, sp: 10_050, t: "x" }], 1],
  ])("starts after earlier speakers %j at connection %i", (earlier, k) => {
    expect(firstConnection(earlier)).toBe(k);
  });
});
