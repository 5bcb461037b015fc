// The live transcript's audio on the desktop: the recorder's `recorder:audio` events, each the
// base64 text of 1,600 little-endian signed 16-bit samples (100 ms at 16 kHz mono).

type Unsubscribe = () => Promise<void>;

export const AUDIO_BLOCK_BYTES = 3_200;

interface Handlers {
  onData(chunk: ArrayBuffer): void;
  onError(error: Error): void;
}

export interface DesktopAudioSourceOptions {
  onRecorderAudio(handler: (audio: string) => void): Promise<Unsubscribe>;
  /** Called for a payload that isn't one block; the owner warns once per run. */
  dropped?: (bytes: number) => void;
}

/** Bytes of a base64 text, or null when it isn't base64. */
function decode(text: string): Uint8Array<ArrayBuffer> | null {
  try {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

export class DesktopAudioSource {
  readonly format = { audio_format: "pcm_s16le", sample_rate: 16_000, num_channels: 1 } as const;
  private handlers: Handlers | null = null;
  private unsubscribe: Unsubscribe | null = null;
  private stopped = false;
  private warned = false;
  private readonly o: DesktopAudioSourceOptions;

  constructor(options: DesktopAudioSourceOptions) {
    this.o = options;
  }

  async start(handlers: Handlers): Promise<void> {
    this.handlers = handlers;
    this.stopped = false;
    const unsubscribe = await this.o.onRecorderAudio((audio) => this.take(audio));
    // A stop that came while the listener was being registered removes it now.
    if (this.stopped) void unsubscribe();
    else this.unsubscribe = unsubscribe;
  }

  stop(): void {
    this.stopped = true;
    this.handlers = null;
    const unsubscribe = this.unsubscribe;
    this.unsubscribe = null;
    if (unsubscribe) void unsubscribe();
  }

  private take(audio: unknown): void {
    const handlers = this.handlers;
    if (!handlers) return;
    const bytes = typeof audio === "string" ? decode(audio) : null;
    if (!bytes || bytes.length !== AUDIO_BLOCK_BYTES) {
      const size = bytes?.length ?? -1;
      if (this.o.dropped) this.o.dropped(size);
      else if (!this.warned) {
        this.warned = true;
        console.warn(`[live] dropped audio that isn't one ${AUDIO_BLOCK_BYTES}-byte block (${size} bytes)`);
      }
      return;
    }
    handlers.onData(bytes.buffer);
  }
}
