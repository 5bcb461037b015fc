// The speech SDK's stand-in for the live side's tests and benchmarks: every record() asks for its
// key at once, connects once it has it, and records how it was ended.
import type { SpeechSdk } from "@zuvo/recorder";

export class FakeRecording {
  state = "connecting";
  stopped = false;
  canceled = false;
  key: string | null = null;
  private handlers = new Map<string, ((...a: unknown[]) => void)[]>();
  constructor(readonly options: { session_config: (r: unknown) => Record<string, unknown> }, config: () => Promise<{ api_key: string }>) {
    void config().then(
      (c) => {
        this.key = c.api_key;
        this.state = "recording";
        this.emit("connected");
      },
      (e: unknown) => this.emit("error", e),
    );
  }
  on(event: string, h: (...a: unknown[]) => void) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), h]);
  }
  emit(event: string, ...args: unknown[]) {
    for (const h of this.handlers.get(event) ?? []) h(...args);
  }
  async stop() {
    this.stopped = true;
    this.state = "stopped";
  }
  cancel() {
    this.canceled = true;
    this.state = "canceled";
  }
}

/** A stand-in SDK whose recordings gather in `recordings`. */
export function fakeSpeechSdk(recordings: FakeRecording[]): SpeechSdk {
  return {
    SonioxClient: class {
      realtime: { record: (o: never) => FakeRecording };
      constructor(c: { config: () => Promise<{ api_key: string }> }) {
        this.realtime = { record: (opts) => (recordings.push(new FakeRecording(opts, c.config)), recordings.at(-1)!) };
      }
    } as never,
  };
}

/** A final word token of the speech service. */
export const word = (text: string, start: number, end: number, speaker = "1") => ({ text, start_ms: start, end_ms: end, is_final: true, speaker });
