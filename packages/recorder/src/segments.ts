// Turns the speech service's word tokens into transcript segments: one speaker, no pause over
// 2 s and at most 45 s long, split only where a new word begins.
import type { TranscriptSegment } from "@zuvo/contract";

/** A token as the speech service sends it. */
export interface SpeechToken {
  text: string;
  start_ms?: number;
  end_ms?: number;
  speaker?: unknown;
  is_final?: boolean;
}

const MAX_GAP_MS = 2_000;
const MAX_SEGMENT_MS = 45_000;

/** The service's speaker (counted from 1) as a number counted from 0, or null. */
export function parseSpeaker(speaker: unknown): number | null {
  if (typeof speaker === "number") return Number.isInteger(speaker) && speaker > 0 ? speaker - 1 : null;
  if (typeof speaker === "string") {
    const t = speaker.trim();
    if (/^\d+$/.test(t)) {
      const n = Number(t);
      return n > 0 ? n - 1 : null;
    }
  }
  return null;
}

/** The not-yet-final words of a token list, without the end and finish markers. */
export function pendingText(tokens: readonly SpeechToken[]): string {
  let out = "";
  for (const t of tokens) if (!t.is_final && t.text !== "<end>" && t.text !== "<fin>") out += t.text;
  return out;
}

export class SegmentBuilder {
  private readonly offset: number;
  private readonly mapSpeaker: (sp: number | null) => number | null;
  private current: TranscriptSegment | null = null;
  private done: TranscriptSegment[] = [];

  /** `offsetMs` is the recording clock when the connection started. */
  constructor(offsetMs: number, mapSpeaker: (sp: number | null) => number | null = (sp) => sp) {
    this.offset = Math.round(offsetMs);
    this.mapSpeaker = mapSpeaker;
  }

  push(tokens: Iterable<SpeechToken>): void {
    for (const token of tokens) {
      const text = token.text;
      if (text === "<end>") {
        this.close();
        continue;
      }
      if (text === "<fin>" || text === "") continue;
      const sp = this.mapSpeaker(parseSpeaker(token.speaker));
      const start = token.start_ms !== undefined ? this.offset + token.start_ms : (this.current?.e ?? this.offset);
      const end = token.end_ms !== undefined ? this.offset + token.end_ms : start;
      const open = this.current;
      if (open && /^\s/.test(text)) {
        const otherSpeaker = open.sp !== null && sp !== null && open.sp !== sp;
        if (otherSpeaker || start - open.e > MAX_GAP_MS || open.e - open.s > MAX_SEGMENT_MS) this.close();
      }
      if (this.current) {
        this.current.t += text;
        this.current.e = Math.max(this.current.e, end);
        if (this.current.sp === null) this.current.sp = sp;
      } else if (text.trim() !== "") {
        this.current = { s: start, e: end, sp, t: text.replace(/^\s+/, "") };
      }
    }
  }

  /** Completes the open segment (a blank one is dropped). */
  close(): void {
    const open = this.current;
    this.current = null;
    if (open && open.t.trim() !== "") this.done.push({ ...open, t: open.t.trim() });
  }

  /** Removes and answers the completed segments. */
  take(): TranscriptSegment[] {
    const out = this.done;
    this.done = [];
    return out;
  }

  /** A copy of the open segment. */
  get open(): TranscriptSegment | null {
    return this.current ? { ...this.current } : null;
  }
}
