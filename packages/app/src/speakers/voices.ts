// Who spoke in a recording: following merges to the voice a speaker is shown as, the voices'
// labels, talk times and samples, the clip that plays a voice best alone, and the speakers
// panel's draft (names, joins, the user's own voice).
import { MAX_MERGE_STEPS, resolveSpeaker, type SpeakerMerge, type TranscriptSegment } from "@zuvo/contract";

export const NAME_MAX = 60;
export const SAMPLE_MAX = 180;
export const JOINED_LINE_MAX = 48;
export const CLIP_MIN_MS = 3_000;
export const CLIP_MAX_MS = 10_000;

type Segment = Pick<TranscriptSegment, "s" | "e" | "sp" | "t">;

/**
 * The voice `voice` is shown as: the one resolver of every screen (the contract's), following
 * the first merge from the voice reached so far, at most 20 steps, stopping on a voice already
 * passed.
 */
export const resolveVoice: (merges: readonly SpeakerMerge[], voice: number) => number = resolveSpeaker;
export { MAX_MERGE_STEPS };

/** A resolver that remembers its answers, for resolving every segment of a long transcript. */
export function voiceResolver(merges: readonly SpeakerMerge[]): (voice: number | null) => number | null {
  const known = new Map<number, number>();
  return (voice) => {
    if (voice === null) return null;
    let found = known.get(voice);
    if (found === undefined) {
      found = resolveVoice(merges, voice);
      known.set(voice, found);
    }
    return found;
  };
}

/** A typed name as kept: trimmed and cut to 60 characters. */
export function cutName(name: string): string {
  return [...name.trim()].slice(0, NAME_MAX).join("").trim();
}

/** `text` cut to at most `max` characters at the last word boundary, ended with "…". */
export function cutAtWord(text: string, max: number): string {
  const clean = text.trim();
  if (clean.length <= max) return clean;
  const room = clean.slice(0, max - 1);
  const space = room.search(/\s\S*$/);
  return (space > 0 ? room.slice(0, space) : room).trimEnd() + "…";
}

export interface VoiceNaming {
  names: Readonly<Record<string, string>>;
  merges: readonly SpeakerMerge[];
  me: number | null;
}

/**
 * The number each unnamed voice that is not the user's carries ("Speaker <n>"): resolved
 * voices in order of first appearance, counted among the unnamed ones only.
 */
export function speakerNumbers(transcript: readonly Segment[], naming: VoiceNaming): Map<number, number> {
  const resolve = voiceResolver(naming.merges);
  const me = naming.me === null ? null : resolve(naming.me);
  const numbers = new Map<number, number>();
  const passed = new Set<number>();
  for (const seg of transcript) {
    const voice = resolve(seg.sp);
    if (voice === null || passed.has(voice)) continue;
    passed.add(voice);
    if (voice === me || (naming.names[String(voice)] ?? "").trim() !== "") continue;
    numbers.set(voice, numbers.size + 1);
  }
  return numbers;
}

export type VoiceLabel = { kind: "name"; name: string } | { kind: "you" } | { kind: "number"; n: number } | { kind: "someone" };

/** How a speaker of a line is shown: its name, "You", "Speaker <n>", or "Someone" when unknown. */
export function voiceLabel(voice: number | null, naming: VoiceNaming, numbers: ReadonlyMap<number, number>): VoiceLabel {
  if (voice === null) return { kind: "someone" };
  const resolved = resolveVoice(naming.merges, voice);
  const name = (naming.names[String(resolved)] ?? "").trim();
  if (name !== "") return { kind: "name", name };
  if (naming.me !== null && resolveVoice(naming.merges, naming.me) === resolved) return { kind: "you" };
  return { kind: "number", n: numbers.get(resolved) ?? numbers.size + 1 };
}

export interface VoiceTalk {
  voice: number;
  /** Sum of (e − s) over its segments, joined voices included. */
  ms: number;
  /** Its part of the talk time of every segment with a speaker (0 to 1). */
  share: number;
  /** Its two longest lines by length, each cut to 180 characters at a word. */
  samples: string[];
}

/** Talk time per voice after merges, longest first; lines of unknown speakers count for no one. */
export function talkTimes(transcript: readonly Segment[], merges: readonly SpeakerMerge[]): VoiceTalk[] {
  const resolve = voiceResolver(merges);
  const rows = new Map<number, { ms: number; top: Segment[] }>();
  let total = 0;
  for (const seg of transcript) {
    const voice = resolve(seg.sp);
    if (voice === null) continue;
    let row = rows.get(voice);
    if (!row) {
      row = { ms: 0, top: [] };
      rows.set(voice, row);
    }
    const ms = Math.max(0, seg.e - seg.s);
    row.ms += ms;
    total += ms;
    // the two longest lines so far, the earlier one first on a tie
    const top = row.top;
    if (top.length < 2) {
      top.push(seg);
      if (top.length === 2 && top[1]!.t.length > top[0]!.t.length) top.reverse();
    } else if (seg.t.length > top[1]!.t.length) {
      if (seg.t.length > top[0]!.t.length) {
        top[1] = top[0]!;
        top[0] = seg;
      } else top[1] = seg;
    }
  }
  const out: VoiceTalk[] = [];
  for (const [voice, row] of rows) {
    out.push({
      voice,
      ms: row.ms,
      share: total > 0 ? row.ms / total : 0,
      samples: row.top.filter((s) => s.t.trim() !== "").map((s) => cutAtWord(s.t, SAMPLE_MAX)),
    });
  }
  return out.sort((a, b) => b.ms - a.ms || a.voice - b.voice);
}

export interface Clip {
  fromMs: number;
  toMs: number;
}

/**
 * The clip of each voice that plays it with the least of anyone else: among its segments, the one
 * with the longest stretch that starts after every earlier segment of another voice has ended and
 * stops where the next one begins (a zero stretch everywhere: its longest segment, whole); at most
 * 10 s, and only when at least 3 s long. Unknown speakers count as other voices.
 */
export function voiceClips(transcript: readonly Segment[], merges: readonly SpeakerMerge[]): Map<number, Clip> {
  const resolve = voiceResolver(merges);
  const ordered = transcript
    .map((seg) => ({ s: seg.s, e: seg.e, voice: resolve(seg.sp) }))
    .sort((a, b) => a.s - b.s || a.e - b.e);
  const voices = new Set<number>();
  for (const seg of ordered) if (seg.voice !== null) voices.add(seg.voice);
  const clips = new Map<number, Clip>();
  const n = ordered.length;
  const nextOther = new Array<number>(n);
  for (const voice of voices) {
    // where the next segment of another voice starts, from each position on
    let next = Infinity;
    for (let i = n - 1; i >= 0; i--) {
      nextOther[i] = next;
      if (ordered[i]!.voice !== voice) next = ordered[i]!.s;
    }
    let endedBefore = -Infinity;
    let best: { from: number; to: number } | null = null;
    let longest: { s: number; e: number } | null = null;
    for (let i = 0; i < n; i++) {
      const seg = ordered[i]!;
      if (seg.voice !== voice) {
        endedBefore = Math.max(endedBefore, seg.e);
        continue;
      }
      if (!longest || seg.e - seg.s > longest.e - longest.s) longest = seg;
      const from = Math.max(seg.s, endedBefore);
      const to = Math.min(seg.e, nextOther[i]!);
      if (to - from > 0 && (!best || to - from > best.to - best.from)) best = { from, to };
    }
    const pick = best ?? (longest ? { from: longest.s, to: longest.e } : null);
    if (!pick) continue;
    const clip = { fromMs: pick.from, toMs: Math.min(pick.to, pick.from + CLIP_MAX_MS) };
    if (clip.toMs - clip.fromMs >= CLIP_MIN_MS) clips.set(voice, clip);
  }
  return clips;
}

export interface SpeakersDraft {
  names: Record<string, string>;
  merges: SpeakerMerge[];
  me: number | null;
}

/**
 * Joins voice `a` into voice `b`: the target is what `b` resolves to (nothing changes when that
 * is `a`); merges from `a` go, merges into `a` point at the target, and `a` → target is added,
 * so every merge stays one step deep. An unnamed target takes `a`'s name; the user's mark moves
 * with `a`.
 */
export function joinVoices(draft: SpeakersDraft, a: number, b: number): SpeakersDraft {
  const target = resolveVoice(draft.merges, b);
  if (target === a) return draft;
  const merges = draft.merges
    .filter((m) => m.from !== a)
    .map((m) => (m.into === a ? { from: m.from, into: target } : m));
  merges.push({ from: a, into: target });
  const names = { ...draft.names };
  const aName = (names[String(a)] ?? "").trim();
  if ((names[String(target)] ?? "").trim() === "" && aName !== "") names[String(target)] = aName;
  const me = draft.me !== null && resolveVoice(draft.merges, draft.me) === a ? target : draft.me;
  return { names, merges, me };
}

/** Separates a voice: every merge from or into it goes. */
export function separateVoice(draft: SpeakersDraft, voice: number): SpeakersDraft {
  return { ...draft, merges: draft.merges.filter((m) => m.from !== voice && m.into !== voice) };
}

const sortedMerges = (merges: readonly SpeakerMerge[]) =>
  [...merges].sort((x, y) => x.from - y.from || x.into - y.into).map((m) => `${m.from}>${m.into}`).join(",");

/** The names whose trimmed text differs from the saved ones (an emptied name is ""). */
export function changedNames(saved: Readonly<Record<string, string>>, draft: Readonly<Record<string, string>>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of new Set([...Object.keys(saved), ...Object.keys(draft)])) {
    const before = cutName(saved[key] ?? "");
    const after = cutName(draft[key] ?? "");
    if (before !== after) out[key] = after;
  }
  return out;
}

export function mergesDiffer(a: readonly SpeakerMerge[], b: readonly SpeakerMerge[]): boolean {
  return sortedMerges(a) !== sortedMerges(b);
}

/** What saving the draft sends besides the id, or null when nothing changed. */
export function speakersChanges(saved: SpeakersDraft, draft: SpeakersDraft): { names?: Record<string, string>; merges?: SpeakerMerge[]; me?: number | null } | null {
  const names = changedNames(saved.names, draft.names);
  const out: { names?: Record<string, string>; merges?: SpeakerMerge[]; me?: number | null } = {};
  if (Object.keys(names).length > 0) out.names = names;
  if (mergesDiffer(saved.merges, draft.merges)) out.merges = draft.merges.map((m) => ({ ...m }));
  if (saved.me !== draft.me) out.me = draft.me;
  return Object.keys(out).length > 0 ? out : null;
}

/** The step marked on the five-step mood scale (0 to 4) for a tone of −2 to 2. */
export function moodStep(tone: number): number {
  return Math.min(4, Math.max(0, tone + 2));
}

/** m:ss of a time in ms (h:mm:ss from an hour). */
export function clockText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}
