// Pure helpers shared by the screens and the live store.
import { isRefusal } from "./refusal";
import type { FollowUpDelivery, SpeakerMerge, SpeakerMove, TranscriptSegment } from "./recordings";

/** Time as the follow-up watcher sees it; tests hand in a fake. */
export interface Clock {
  now(): number;
  /** Resolves after `ms`, or at once when `signal` is aborted. */
  sleep(ms: number, signal?: AbortSignal): Promise<void>;
}

export const realClock: Clock = {
  now: () => Date.now(),
  sleep: (ms, signal) =>
    new Promise<void>((resolve) => {
      if (signal?.aborted) return resolve();
      const done = () => {
        clearTimeout(timer);
        signal?.removeEventListener("abort", done);
        resolve();
      };
      const timer = setTimeout(done, ms);
      signal?.addEventListener("abort", done, { once: true });
    }),
};

/** When the delivery of a sent follow-up is looked at, counted from the send. */
export const FOLLOW_UP_LOOKS_MS = [4000, 12_000, 30_000] as const;
/** A look that has not answered after this long counts as no answer. */
export const FOLLOW_UP_LOOK_TIMEOUT_MS = 8000;
const STILL_PENDING: FollowUpDelivery = { state: "pending", reason: null };

/**
 * Looks at a sent follow-up's delivery 4, 12 and 30 s after `sentAt` (each wait counted from the
 * send, so a slow look does not push the next one back). The first answer that is not "pending"
 * is the result; a look that fails, is refused or takes over 8 s counts as no answer. Running out
 * of looks, or `stop`, gives {state: "pending", reason: null}.
 */
export async function watchFollowUpDelivery(
  look: () => Promise<unknown>,
  options: { clock?: Clock; sentAt?: number; stop?: AbortSignal } = {},
): Promise<FollowUpDelivery> {
  const clock = options.clock ?? realClock;
  const start = options.sentAt ?? clock.now();
  for (const at of FOLLOW_UP_LOOKS_MS) {
    const wait = start + at - clock.now();
    if (wait > 0) await clock.sleep(wait, options.stop);
    if (options.stop?.aborted) break;
    const giveUp = new AbortController();
    const answer = await Promise.race([
      look().then(
        (value) => value,
        () => null,
      ),
      clock.sleep(FOLLOW_UP_LOOK_TIMEOUT_MS, giveUp.signal).then(() => null),
    ]);
    giveUp.abort();
    if (options.stop?.aborted) break;
    if (answer && !isRefusal(answer) && typeof answer === "object") {
      const delivery = answer as FollowUpDelivery;
      if (delivery.state !== "pending") return delivery;
    }
  }
  return STILL_PENDING;
}

/**
 * The shown fraction of an export or translation being made, `elapsedMs` after it began:
 * a + (b − a)(1 − e^(−t/τ)) per phase.
 */
export function exportProgress(elapsedMs: number, phase: string, waitedForTranslation = false): number {
  const t = Math.max(0, elapsedMs);
  let a: number, b: number, tau: number;
  if (phase === "translating") [a, b, tau] = [0.03, 0.35, 40_000];
  else if (phase === "making") [a, b, tau] = [waitedForTranslation ? 0.38 : 0.05, 0.9, 5000];
  else [a, b, tau] = [0.92, 0.99, 1500];
  return a + (b - a) * (1 - Math.exp(-t / tau));
}

/** How far a merge chain is followed before the speaker reached so far is taken. */
export const MAX_MERGE_STEPS = 20;

/**
 * The speaker `speaker` is shown as, following the merge list (first matching entry each step),
 * at most 20 steps, stopping on a speaker already passed (a cycle). Every screen resolves
 * merges through this one function.
 */
export function resolveSpeaker(merges: readonly SpeakerMerge[], speaker: number): number {
  const seen = new Set<number>([speaker]);
  let current = speaker;
  for (let step = 0; step < MAX_MERGE_STEPS; step++) {
    const entry = merges.find((m) => m.from === current);
    if (!entry) break;
    current = entry.into;
    if (seen.has(current)) break;
    seen.add(current);
  }
  return current;
}

/** Segments with each speaker replaced by its merge target; segments without a speaker stay. */
export function applyMerges<S extends Pick<TranscriptSegment, "sp">>(segments: readonly S[], merges: readonly SpeakerMerge[]): S[] {
  return segments.map((seg) => (seg.sp === null ? seg : { ...seg, sp: resolveSpeaker(merges, seg.sp) }));
}

/** The merge list after merging `from` into `to`. */
export function addMerge(merges: readonly SpeakerMerge[], from: number, to: number): SpeakerMerge[] {
  const into = resolveSpeaker(merges, to);
  if (into === from) return [...merges];
  const out = merges
    .filter((m) => m.from !== from)
    .map((m) => (m.into === from ? { from: m.from, into } : m));
  out.push({ from, into });
  return out;
}

/** The merge list without any entry from or into `speaker`. */
export function removeSpeakerMerges(merges: readonly SpeakerMerge[], speaker: number): SpeakerMerge[] {
  return merges.filter((m) => m.from !== speaker && m.into !== speaker);
}

/** One more than the highest speaker number found anywhere in the recording. */
export function speakerCount(recording: {
  transcript: readonly Pick<TranscriptSegment, "sp">[];
  merges?: readonly SpeakerMerge[];
  speakerNames?: Readonly<Record<string, string>>;
  me?: number | null;
}): number {
  let highest = -1;
  const see = (n: number | null | undefined) => {
    if (typeof n === "number" && Number.isInteger(n) && n > highest) highest = n;
  };
  for (const seg of recording.transcript) see(seg.sp);
  for (const m of recording.merges ?? []) {
    see(m.from);
    see(m.into);
  }
  for (const key of Object.keys(recording.speakerNames ?? {})) {
    if (/^\d+$/.test(key)) see(Number(key));
  }
  see(recording.me);
  return highest + 1;
}

export interface TalkShare {
  speaker: number;
  ms: number;
  share: number;
  samples: string[];
}

const SAMPLE_CHARS = 180;
function sampleText(text: string): string {
  if (text.length <= SAMPLE_CHARS) return text;
  const cut = text.slice(0, SAMPLE_CHARS);
  const space = cut.search(/\s\S*$/);
  return (space > 0 ? cut.slice(0, space) : cut).trimEnd() + "…";
}

/** Per speaker: time spoken, share of the total and up to three of its longest texts; most first. */
export function talkShare(segments: readonly TranscriptSegment[]): TalkShare[] {
  const bySpeaker = new Map<number, TranscriptSegment[]>();
  for (const seg of segments) {
    if (seg.sp === null) continue;
    const list = bySpeaker.get(seg.sp) ?? [];
    list.push(seg);
    bySpeaker.set(seg.sp, list);
  }
  const rows: TalkShare[] = [];
  let total = 0;
  for (const [speaker, list] of bySpeaker) {
    const ms = list.reduce((sum, seg) => sum + Math.max(0, seg.e - seg.s), 0);
    total += ms;
    const samples = [...list]
      .sort((a, b) => b.t.length - a.t.length)
      .slice(0, 3)
      .map((seg) => sampleText(seg.t));
    rows.push({ speaker, ms, share: 0, samples });
  }
  for (const row of rows) row.share = total > 0 ? row.ms / total : 0;
  return rows.sort((a, b) => b.ms - a.ms);
}

const SAMPLE_MAX_MS = 10_000;
/**
 * The stretch of a speaker's speech least overlapped by others, at most 10 s from its start, or
 * null when the speaker has no segment of any length.
 */
export function cleanSample(segments: readonly TranscriptSegment[], speaker: number): { s: number; e: number } | null {
  const ordered = segments.filter((seg) => seg.e > seg.s).sort((a, b) => a.s - b.s || a.e - b.e);
  let best: { s: number; e: number; clean: number } | null = null;
  let longest: TranscriptSegment | null = null;
  for (let i = 0; i < ordered.length; i++) {
    const seg = ordered[i]!;
    if (seg.sp !== speaker) continue;
    if (!longest || seg.e - seg.s > longest.e - longest.s) longest = seg;
    let from = seg.s;
    for (let j = 0; j < i; j++) {
      const other = ordered[j]!;
      if (other.sp !== speaker) from = Math.max(from, other.e);
    }
    let to = seg.e;
    const next = ordered.slice(i + 1).find((other) => other.sp !== speaker);
    if (next) to = Math.min(to, next.s);
    const clean = to - from;
    if (clean > 0 && (!best || clean > best.clean)) best = { s: from, e: to, clean };
  }
  const pick = best ?? (longest ? { s: longest.s, e: longest.e } : null);
  if (!pick) return null;
  return { s: pick.s, e: Math.min(pick.e, pick.s + SAMPLE_MAX_MS) };
}

/** Segments after the moves; moves that match nothing or name no valid speaker count as missing. */
export function applySpeakerMoves(
  segments: readonly TranscriptSegment[],
  moves: readonly SpeakerMove[],
): { segments: TranscriptSegment[]; missing: number; changed: number } {
  const out = segments.map((seg) => ({ ...seg }));
  let missing = 0;
  let changed = 0;
  for (const move of moves) {
    const valid = Number.isInteger(move.to) && move.to >= 0;
    const matches = valid ? out.filter((seg) => seg.s === move.s && seg.sp === move.from) : [];
    if (matches.length === 0) {
      missing++;
      continue;
    }
    for (const seg of matches) {
      if (seg.sp !== move.to) changed++;
      seg.sp = move.to;
    }
  }
  return { segments: out, missing, changed };
}

/** h:mm:ss from an hour on, else m:ss; whole seconds. */
export function formatDuration(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

/** A 1-based speaker label from outside (a positive integer or its digits) as a speaker number. */
export function speakerFromLabel(label: unknown): number | null {
  if (typeof label === "number") return Number.isSafeInteger(label) && label > 0 ? label - 1 : null;
  if (typeof label === "string" && /^\d+$/.test(label)) {
    const n = Number(label);
    return Number.isSafeInteger(n) && n > 0 ? n - 1 : null;
  }
  return null;
}

/** The not-yet-final text of speech-service words: non-final words that are not markers. */
export function pendingText(words: readonly { text: string; is_final?: boolean }[]): string {
  return words
    .filter((w) => !w.is_final && w.text !== "<end>" && w.text !== "<fin>")
    .map((w) => w.text)
    .join("");
}

/** The address of the MCP connector shown to users, from the service's base address. */
export function mcpAddress(base: string): string {
  const trimmedBase = base.trim().replace(/\/+$/, "");
  if (trimmedBase.startsWith("https://api.")) return "https://mcp." + trimmedBase.slice("https://api.".length);
  return trimmedBase + "/mcp";
}
