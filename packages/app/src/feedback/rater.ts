// Rating an answer or a summary: the shown rating, what the service holds, and the calls of
// `feedback.give`, sent one after another in the order of the presses.
export type Rating = "up" | "down";
export type FeedbackKind = "answer" | "summary";
export const FEEDBACK_REASONS = ["wrong", "missed", "notMine", "tooLong", "tooShort", "other"] as const;
export type FeedbackReason = (typeof FEEDBACK_REASONS)[number];
/** The longest note the service takes. */
export const NOTE_MAX = 2_000;

export interface FeedbackDetails {
  reasons: readonly FeedbackReason[];
  note: string;
  share: boolean;
}

export interface GiveInput {
  kind: FeedbackKind;
  targetId: string;
  rating: Rating | null;
  reasons?: FeedbackReason[];
  note?: string;
  share?: boolean;
}

/** Sends one rating; resolves to the service's answer (a refusal is an object with `error`). */
export type Give = (input: GiveInput) => Promise<unknown>;

/** The note as it is sent: trimmed and cut to 2,000 characters, never inside a surrogate pair. */
export function cleanNote(note: string): string {
  let text = note.trim();
  if (text.length > NOTE_MAX) {
    const cut = text.charCodeAt(NOTE_MAX - 1) >= 0xd800 && text.charCodeAt(NOTE_MAX - 1) <= 0xdbff ? NOTE_MAX - 1 : NOTE_MAX;
    text = text.slice(0, cut).trimEnd();
  }
  return text;
}

const refused = (answer: unknown) => answer === null || answer === undefined || (typeof answer === "object" && "error" in answer);

export interface RaterEvents {
  /** The shown rating changed. */
  change: (rating: Rating | null) => void;
  /** A call failed or was refused; the shown rating went back to the one the service holds. */
  failed: () => void;
  /** The service took this rating. */
  saved?: (rating: Rating | null) => void;
}

/**
 * One target's rating. A press shows its result at once and queues its call; a call that fails
 * puts back the last rating the service took, unless a later press is still on its way.
 */
export class FeedbackRater {
  private shown: Rating | null = null;
  private saved: Rating | null = null;
  private touched = false;
  private queue: Promise<unknown> = Promise.resolve();
  private pending = 0;

  constructor(
    private readonly give: Give,
    private readonly kind: FeedbackKind,
    private readonly targetId: string,
    private readonly events: RaterEvents,
  ) {}

  get rating(): Rating | null {
    return this.shown;
  }

  /** The earlier rating read from the service; ignored once the user pressed a rating here. */
  load(rating: Rating | null): void {
    if (this.touched) return;
    this.saved = rating;
    this.set(rating);
  }

  /** Pressing a rating; pressing the pressed one takes it back (null). Resolves to whether the service took it. */
  press(pressed: Rating): Promise<boolean> {
    const next = this.shown === pressed ? null : pressed;
    return this.send({ rating: next });
  }

  /** Sending the form of a bad rating with its reasons, note and check box. */
  sendDetails(details: FeedbackDetails): Promise<boolean> {
    const reasons = FEEDBACK_REASONS.filter((r) => details.reasons.includes(r));
    return this.send({ rating: "down", reasons, note: cleanNote(details.note), share: details.share });
  }

  private send(fields: Omit<GiveInput, "kind" | "targetId">): Promise<boolean> {
    this.touched = true;
    this.set(fields.rating);
    this.pending += 1;
    const run = this.queue.then(async () => {
      let ok: boolean;
      try {
        ok = !refused(await this.give({ kind: this.kind, targetId: this.targetId, ...fields }));
      } catch {
        ok = false;
      }
      this.pending -= 1;
      if (ok) {
        this.saved = fields.rating;
        if (this.pending === 0) this.set(this.saved);
        this.events.saved?.(this.saved);
      } else {
        if (this.pending === 0) this.set(this.saved);
        this.events.failed();
      }
      return ok;
    });
    this.queue = run;
    return run;
  }

  private set(rating: Rating | null): void {
    if (rating === this.shown) return;
    this.shown = rating;
    this.events.change(rating);
  }
}
