// The live transcript's stream for one recording: a short-lived key, the speech service's
// real-time connection through its web SDK (loaded on first use), audio from the recorder, the
// returned tokens turned into segments, and a back-off of its own across dropped connections.
import type { TranscriptSegment } from "@zuvo/contract";
import { SegmentBuilder, pendingText, type SpeechToken } from "./segments";

export type SessionState = "connecting" | "live" | "offline" | "unavailable" | "off";

/** The service refused live words (no minutes, rate, a refused registration or key): never retried. */
export class LiveWordsRefused extends Error {
  override readonly name = "LiveWordsRefused";
}

export interface AudioSourceHandlers {
  onData(chunk: ArrayBuffer): void;
  onError(error: Error): void;
  onMuted?(): void;
  onUnmuted?(): void;
}

export interface AudioSource {
  format: Record<string, unknown>;
  start(handlers: AudioSourceHandlers): Promise<void>;
  stop(): void;
  restart?(): void;
  pause?(): void;
  resume?(): void;
}

/** What the session uses of the speech SDK's recording object. */
export interface SdkRecording {
  readonly state: string;
  on(event: string, handler: (...args: never[]) => void): unknown;
  stop(): Promise<void>;
  cancel(): void;
}

/** What the session uses of the speech SDK. */
export interface SpeechSdk {
  SonioxClient: new (options: { config: () => Promise<{ api_key: string; stt_ws_url?: string }> }) => {
    realtime: {
      record(options: {
        model: string;
        source: AudioSource;
        session_config: (resolved: unknown) => Record<string, unknown>;
        auto_reconnect: boolean;
      }): SdkRecording;
    };
  };
}

export interface WordsUpdateOut {
  settled: TranscriptSegment[];
  open: TranscriptSegment | null;
  pending: string;
}

export interface LiveSessionOptions {
  source: () => AudioSource;
  /** Milliseconds from the start of the whole recording, now. */
  clock: () => number;
  firstSession?: number;
  /** A temporary key for the speech service; rejects with LiveWordsRefused when the service refuses. */
  key: () => Promise<string>;
  settings: Record<string, unknown>;
  on: { words(update: WordsUpdateOut): void; state(state: SessionState): void };
  /** The real-time endpoint when it isn't the SDK's default (test builds). */
  speechUrl?: string;
  loadSdk?: () => Promise<SpeechSdk>;
  /** Installs the counting WebSocket before a connection (once per page). */
  countTraffic?: () => void;
  online?: () => boolean;
  events?: Pick<Window, "addEventListener" | "removeEventListener">;
}

export const MODEL = "stt-rt-v5";
export const RETRY_DELAYS_MS = [3_000, 10_000, 30_000, 60_000] as const;
export const FINAL_WORDS_MS = 4_000;
const MAX_SPOKEN_LANGUAGES = 6;
const MAX_TOPICS = 3;
const TERMS_BUDGET = 6_000;

/** The first connection number of a recording: 1 + the largest hundred among earlier speakers below 10,000. */
export function firstConnection(earlier: readonly TranscriptSegment[]): number {
  let max = 0;
  for (const s of earlier) if (s.sp !== null && s.sp < 10_000) max = Math.max(max, Math.floor(s.sp / 100));
  return max + 1;
}

/** Language hints: primary and spoken languages without "auto", lower case, cut at "-", first of each. */
export function languageHints(primary: string, spoken: readonly string[]): string[] {
  const out: string[] = [];
  for (const raw of [primary, ...spoken.slice(0, MAX_SPOKEN_LANGUAGES)]) {
    const code = raw.trim().toLowerCase().split("-")[0]!;
    if (code === "" || code === "auto" || out.includes(code)) continue;
    out.push(code);
  }
  return out;
}

/** Dictionary terms while the budget allows: each takes its length plus 2; the first that doesn't fit ends it. */
export function budgetTerms(dictionary: readonly string[]): string[] {
  const out: string[] = [];
  let used = 0;
  for (const term of dictionary) {
    if (used + term.length > TERMS_BUDGET) break;
    out.push(term);
    used += term.length + 2;
  }
  return out;
}

/** The transcription settings of the configuration message. */
export function transcriptionSettings(p: { primary: string; spokenLanguages: readonly string[]; topics?: readonly string[]; dictionary: readonly string[] }): Record<string, unknown> {
  const hints = languageHints(p.primary, p.spokenLanguages);
  const terms = budgetTerms(p.dictionary);
  const general = [
    { key: "domain", value: "Meeting or call" },
    ...(p.topics ?? [])
      .filter((t) => t.trim() !== "")
      .slice(0, MAX_TOPICS)
      .map((value) => ({ key: "topic", value })),
  ];
  return {
    ...(hints.length > 0 ? { language_hints: hints } : {}),
    enable_speaker_diarization: true,
    context: { general, ...(terms.length > 0 ? { terms } : {}) },
  };
}

const isWordsRefused = (e: unknown): boolean =>
  e instanceof LiveWordsRefused || (e instanceof Error && (e as { cause?: unknown }).cause instanceof LiveWordsRefused);

export class LiveTranscriptionSession {
  private readonly o: LiveSessionOptions;
  private live: SdkRecording | null = null;
  private builder: SegmentBuilder | null = null;
  private closing: SdkRecording | null = null;
  private ending: Promise<void> | null = null;
  private counter: number;
  private retries = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly refusedKeys = new WeakSet<SdkRecording>();
  private resting = false;
  private stopped = false;
  private refused = false;
  private readonly onOnline = () => {
    if (this.live || this.stopped || this.refused || this.resting) return;
    this.clearRetry();
    this.retries = 0;
    this.start();
  };

  constructor(options: LiveSessionOptions) {
    this.o = options;
    this.counter = Math.max(1, options.firstSession ?? 1) - 1;
    this.events?.addEventListener("online", this.onOnline);
  }

  private get events() {
    return this.o.events ?? (typeof window === "undefined" ? undefined : window);
  }

  private isOnline(): boolean {
    return this.o.online ? this.o.online() : typeof navigator === "undefined" || navigator.onLine !== false;
  }

  start(): void {
    if (this.stopped || this.refused || this.resting || this.live) return;
    if (!this.isOnline()) {
      this.o.on.state("offline");
      return;
    }
    const k = ++this.counter;
    const builder = new SegmentBuilder(this.o.clock(), (p) => (p === null ? null : k * 100 + p));
    this.builder = builder;
    const source = this.o.source();
    this.o.on.state("connecting");
    this.o.countTraffic?.();
    const load = this.o.loadSdk ?? (() => import("@soniox/client") as unknown as Promise<SpeechSdk>);
    load().then(
      (sdk) => {
        if (this.stopped || this.resting || this.builder !== builder) return;
        this.connect(sdk, source);
      },
      () => {
        if (this.builder !== builder) return;
        this.builder = null;
        this.again();
      },
    );
  }

  private connect(sdk: SpeechSdk, source: AudioSource): void {
    const speechUrl = this.o.speechUrl;
    let rec: SdkRecording | null = null;
    const client = new sdk.SonioxClient({
      config: async () => {
        try {
          return { api_key: await this.o.key(), ...(speechUrl ? { stt_ws_url: speechUrl } : {}) };
        } catch (e) {
          // However the SDK wraps this failure, a refusal stays one.
          if (e instanceof LiveWordsRefused && rec) this.refusedKeys.add(rec);
          throw e;
        }
      },
    });
    rec = client.realtime.record({
      model: MODEL,
      source,
      session_config: () => ({ model: MODEL, ...this.o.settings, enable_endpoint_detection: false, ...source.format }),
      auto_reconnect: false,
    });
    this.live = rec;
    this.watch(rec);
  }

  private watch(rec: SdkRecording): void {
    rec.on("connected", () => {
      if (this.live !== rec) return;
      this.o.on.state("live");
    });
    rec.on("result", ((result: { tokens?: SpeechToken[] }) => {
      if (this.live !== rec || !this.builder) return;
      // The SDK reports `connected` as soon as the socket opens, before the service has looked at
      // the key; only an answer shows the connection was taken, so only then the back-off starts
      // over (a key or quota the service refuses would otherwise be retried every 3 s for good).
      this.retries = 0;
      const tokens = result.tokens ?? [];
      this.builder.push(tokens.filter((t) => t.is_final));
      this.o.on.words({ settled: this.builder.take(), open: this.builder.open, pending: pendingText(tokens) });
    }) as never);
    rec.on("endpoint", () => {
      if (this.live !== rec || !this.builder) return;
      this.builder.close();
      this.o.on.words({ settled: this.builder.take(), open: null, pending: "" });
    });
    rec.on("error", ((error: unknown) => {
      if (this.closing === rec) return;
      this.failed(rec, error);
    }) as never);
    rec.on("state_change", ((update: { new_state: string }) => {
      if (update.new_state !== "stopped" && update.new_state !== "canceled") return;
      if (this.live !== rec || this.closing === rec || this.stopped || this.resting) return;
      this.failed(rec, new Error("ended"));
    }) as never);
  }

  private failed(rec: SdkRecording, error: unknown): void {
    if (this.live !== rec) return;
    const refusal = isWordsRefused(error) || this.refusedKeys.has(rec);
    this.settle(rec);
    try {
      rec.cancel();
    } catch {
      // Already closed.
    }
    if (refusal) {
      this.refused = true;
      this.o.on.state("unavailable");
      return;
    }
    this.again();
  }

  private again(): void {
    if (this.stopped || this.resting || this.refused) return;
    this.o.on.state(this.isOnline() ? "connecting" : "offline");
    const delay = RETRY_DELAYS_MS[Math.min(this.retries, RETRY_DELAYS_MS.length - 1)]!;
    this.retries++;
    this.clearRetry();
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.start();
    }, delay);
  }

  /** Ends a connection's words: the open segment is kept, pending words dropped. */
  private settle(rec: SdkRecording | null): void {
    if (rec && rec !== this.live) return;
    this.live = null;
    const builder = this.builder;
    this.builder = null;
    if (!builder) return;
    builder.close();
    this.o.on.words({ settled: builder.take(), open: null, pending: "" });
  }

  private end(finalWords: boolean): Promise<void> {
    if (this.ending) return this.ending;
    const rec = this.live;
    this.closing = rec;
    const run = async () => {
      if (rec && finalWords && rec.state === "recording") {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const timedOut = await Promise.race([
          rec.stop().then(
            () => false,
            () => false,
          ),
          new Promise<boolean>((r) => (timer = setTimeout(() => r(true), FINAL_WORDS_MS))),
        ]);
        clearTimeout(timer);
        if (timedOut) this.cancelQuietly(rec);
      } else if (rec) {
        this.cancelQuietly(rec);
      }
      this.settle(rec);
      this.builder = null;
    };
    const ending = run().finally(() => {
      this.ending = null;
      if (this.closing === rec) this.closing = null;
    });
    this.ending = ending;
    return ending;
  }

  private cancelQuietly(rec: SdkRecording): void {
    try {
      rec.cancel();
    } catch {
      // Closing anyway.
    }
  }

  async pause(): Promise<void> {
    this.resting = true;
    this.clearRetry();
    await this.end(true);
    if (this.stopped) return;
    if (!this.resting) this.start();
    else if (!this.refused) this.o.on.state("off");
  }

  resume(): void {
    if (this.stopped) return;
    this.resting = false;
    this.retries = 0;
    this.start();
  }

  async stop(finalWords: boolean): Promise<void> {
    this.stopped = true;
    this.events?.removeEventListener("online", this.onOnline);
    this.clearRetry();
    await this.end(finalWords);
    if (!this.refused) this.o.on.state("off");
  }

  private clearRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }
}
