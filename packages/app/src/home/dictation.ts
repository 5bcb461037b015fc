// Voice typing: a short-lived key from the service, the speech service's real-time session
// through its web SDK (the same chunk the live transcript loads on first use) over the page's
// microphone, the words turned into kept text and a tentative tail, and the end reported.
import { isRefusal, type Refusal } from "@zuvo/contract/refusal";
import { dictationLimitMs } from "./logic";

export type DictationState = "idle" | "starting" | "listening" | "stopping";

/** What a dictation reads of the service. */
export interface DictationClient {
  me: {
    dictationKey(input: Record<string, never>): Promise<{ id: string; key: string; maxSeconds: number } | Refusal>;
    dictationUsed(input: { id: string; ms: number }): Promise<unknown>;
  };
}

interface SdkRecording {
  on(event: string, handler: (...args: never[]) => void): unknown;
  stop(): Promise<void>;
  cancel(): void;
}

/** What a dictation uses of the speech SDK. */
export interface DictationSdk {
  SonioxClient: new (options: { config: () => Promise<{ api_key: string; stt_ws_url?: string }> }) => {
    realtime: { record(options: { model: string; enable_speaker_diarization: boolean; auto_reconnect: boolean }): SdkRecording };
  };
}

interface Token {
  text: string;
  is_final?: boolean;
}

export const DICTATION_MODEL = "stt-rt-v5";
/** How long a stop waits for the service's last words before the session is cancelled. */
export const DICTATION_STOP_WAIT_MS = 4_000;
const MARKERS = new Set(["<end>", "<fin>"]);
const PERMISSION = /NotAllowed|Permission/;

export interface DictationOptions {
  client: DictationClient;
  /** The real-time endpoint when it isn't the SDK's default (test builds). */
  speechUrl?: string;
  loadSdk?: () => Promise<DictationSdk>;
  /** The words so far: kept (final) text and the tentative tail. */
  onText(kept: string, tail: string): void;
  onState(state: DictationState): void;
  /** The session ended; `message` is the catalogue key of what to tell the user, if anything. */
  onEnd(message: string | null): void;
  now?: () => number;
}

const loadSpeechSdk = () => import("@soniox/client") as unknown as Promise<DictationSdk>;

export class DictationSession {
  private readonly o: DictationOptions;
  private state: DictationState = "idle";
  private stopAsked = false;
  private rec: SdkRecording | null = null;
  private keyId: string | null = null;
  private openedAt: number | null = null;
  private limitTimer: ReturnType<typeof setTimeout> | null = null;
  private kept = "";
  private ended = false;

  constructor(options: DictationOptions) {
    this.o = options;
  }

  get current(): DictationState {
    return this.state;
  }

  private now(): number {
    return (this.o.now ?? (() => performance.now()))();
  }

  private set(state: DictationState): void {
    this.state = state;
    this.o.onState(state);
  }

  async start(): Promise<void> {
    if (this.state !== "idle" || this.ended) return;
    this.set("starting");
    let answer: Awaited<ReturnType<DictationClient["me"]["dictationKey"]>>;
    try {
      answer = await this.o.client.me.dictationKey({});
    } catch {
      return this.fail("dictation.connectFailed");
    }
    if (isRefusal(answer)) {
      const key = answer.error === "limit" ? "dictation.noMinutes" : answer.error === "rate" ? "dictation.tooMuch" : "dictation.notConnected";
      return this.fail(key);
    }
    this.keyId = answer.id;
    // stopped before there was a key: no session opens (the key's use is reported as none)
    if (this.stopAsked) return this.fail(null);
    const limitMs = dictationLimitMs(answer.maxSeconds);
    // below five minutes the limit is the user's minutes left
    const limitMessage = answer.maxSeconds < 300 ? "dictation.limitMinutes" : "dictation.limitFive";
    let rec: SdkRecording;
    try {
      const sdk = await (this.o.loadSdk ?? loadSpeechSdk)();
      const key = answer.key;
      const speechUrl = this.o.speechUrl;
      const client = new sdk.SonioxClient({ config: async () => ({ api_key: key, ...(speechUrl ? { stt_ws_url: speechUrl } : {}) }) });
      rec = client.realtime.record({ model: DICTATION_MODEL, enable_speaker_diarization: false, auto_reconnect: false });
    } catch {
      return this.finish("dictation.startFailed");
    }
    this.rec = rec;
    rec.on("connected", () => {
      if (this.rec !== rec || this.ended) return;
      this.openedAt = this.now();
      this.limitTimer = setTimeout(() => void this.close(limitMessage), limitMs);
      if (this.stopAsked) {
        void this.close(null);
        return;
      }
      this.set("listening");
    });
    rec.on("result", ((result: { tokens?: Token[] }) => {
      if (this.rec !== rec || this.ended) return;
      let tail = "";
      for (const token of result.tokens ?? []) {
        if (MARKERS.has(token.text)) continue;
        if (token.is_final) this.kept += token.text;
        else tail += token.text;
      }
      this.o.onText(this.kept, tail);
    }) as never);
    rec.on("error", ((error: unknown) => {
      if (this.rec !== rec || this.ended || this.state === "stopping") return;
      const e = error as { name?: unknown; message?: unknown } | null;
      const permission = PERMISSION.test(String(e?.name ?? "")) || PERMISSION.test(String(e?.message ?? ""));
      // ended first: the cancel's own state change is then no unexpected stop
      this.finish(permission ? "dictation.micBlocked" : this.openedAt === null ? "dictation.startFailed" : "dictation.dropped");
      try {
        rec.cancel();
      } catch {
        // Already closed.
      }
    }) as never);
    rec.on("state_change", ((update: { new_state: string }) => {
      if (update.new_state !== "stopped" && update.new_state !== "canceled" && update.new_state !== "error") return;
      if (this.rec !== rec || this.ended || this.state === "stopping") return;
      // an error names its own end (above)
      if (update.new_state === "error") return;
      this.finish("dictation.stopped");
    }) as never);
  }

  /** The user's stop: waits for the service's last words (at most 4 s), else cancels. */
  stop(): Promise<void> {
    if (this.state === "starting" && this.openedAt === null) {
      this.stopAsked = true;
      return Promise.resolve();
    }
    return this.close(null);
  }

  private async close(message: string | null): Promise<void> {
    const rec = this.rec;
    if (!rec || this.ended || this.state === "stopping") return;
    this.set("stopping");
    if (this.limitTimer !== null) clearTimeout(this.limitTimer);
    this.limitTimer = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timedOut = await Promise.race([
      rec.stop().then(
        () => false,
        () => false,
      ),
      new Promise<boolean>((r) => (timer = setTimeout(() => r(true), DICTATION_STOP_WAIT_MS))),
    ]);
    clearTimeout(timer);
    if (timedOut) this.cancel();
    this.finish(message);
  }

  private cancel(): void {
    try {
      this.rec?.cancel();
    } catch {
      // Already closed.
    }
  }

  private fail(message: string | null): void {
    this.finish(message);
  }

  private finish(message: string | null): void {
    if (this.ended) return;
    this.ended = true;
    if (this.limitTimer !== null) clearTimeout(this.limitTimer);
    this.limitTimer = null;
    if (this.keyId !== null) {
      const ms = this.openedAt === null ? 0 : Math.max(0, Math.floor(this.now() - this.openedAt));
      void this.o.client.me.dictationUsed({ id: this.keyId, ms }).catch(() => undefined);
    }
    this.rec = null;
    this.set("idle");
    this.o.onEnd(message);
  }
}
