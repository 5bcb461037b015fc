// "Who said what": single transcript lines moved to another voice, kept per recording until they
// are saved or discarded, across visits to the recording page while the application runs.
import type { SpeakerMerge, SpeakerMove, TranscriptSegment } from "@zuvo/contract";
import { cutName, resolveVoice } from "./voices";

type Line = Pick<TranscriptSegment, "s" | "sp">;

export interface LineMoves {
  /** Target voice per line key. */
  moves: Record<string, number>;
  /** Names of new voices (may be empty). */
  added: Record<string, string>;
  /** A new voice that is the user's. */
  me?: number;
}

export const NO_MOVES: LineMoves = Object.freeze({ moves: Object.freeze({}), added: Object.freeze({}) }) as LineMoves;

/** A line's key: its start in ms and its original speaker ("null" for unknown). */
export function lineKey(line: Line): string {
  return `${line.s}:${line.sp === null ? "null" : line.sp}`;
}

function parseKey(key: string): { s: number; sp: number | null } {
  const colon = key.indexOf(":");
  const sp = key.slice(colon + 1);
  return { s: Number(key.slice(0, colon)), sp: sp === "null" ? null : Number(sp) };
}

/** What the recording says about voices, for numbering new ones and finding the user's. */
export interface VoiceContext {
  transcript: readonly Line[];
  merges: readonly SpeakerMerge[];
  speakerNames: Readonly<Record<string, string>>;
  me: number | null;
}

/** One more than the highest voice number used by the transcript, merges, names, `me` and earlier new voices. */
export function newVoiceNumber(context: VoiceContext, draft: LineMoves): number {
  let highest = -1;
  const see = (n: number | null | undefined) => {
    if (typeof n === "number" && Number.isInteger(n) && n > highest) highest = n;
  };
  for (const seg of context.transcript) see(seg.sp);
  for (const m of context.merges) {
    see(m.from);
    see(m.into);
  }
  for (const key of Object.keys(context.speakerNames)) if (/^\d+$/.test(key)) see(Number(key));
  see(context.me);
  for (const key of Object.keys(draft.added)) see(Number(key));
  see(draft.me);
  for (const to of Object.values(draft.moves)) see(to);
  return highest + 1;
}

export type MoveTarget = { voice: number } | { you: true } | { newVoice: true; name: string };

/**
 * Moves lines to a voice: a line whose original speaker resolves to it goes back (its move is
 * removed), any other line is moved there. "You" is the user's voice, or a new voice that becomes
 * the user's; "Someone new" takes the next free number and remembers its name.
 */
export function moveLines(draft: LineMoves, lines: readonly Line[], target: MoveTarget, context: VoiceContext): LineMoves {
  const next: LineMoves = { moves: { ...draft.moves }, added: { ...draft.added }, ...(draft.me !== undefined ? { me: draft.me } : {}) };
  let voice: number;
  if ("voice" in target) voice = target.voice;
  else if ("you" in target) {
    if (context.me !== null) voice = resolveVoice(context.merges, context.me);
    else if (draft.me !== undefined) voice = draft.me;
    else {
      voice = newVoiceNumber(context, draft);
      next.added[String(voice)] = "";
      next.me = voice;
    }
  } else {
    voice = newVoiceNumber(context, draft);
    next.added[String(voice)] = cutName(target.name);
  }
  for (const line of lines) {
    const key = lineKey(line);
    if (line.sp !== null && resolveVoice(context.merges, line.sp) === voice) delete next.moves[key];
    else next.moves[key] = voice;
  }
  return next;
}

/** The transcript with the moves applied, and how many moves no longer find their line. */
export function applyMoves<S extends Line>(transcript: readonly S[], draft: LineMoves): { segments: S[]; missing: number } {
  const byKey = new Map<string, number>();
  for (const [key, to] of Object.entries(draft.moves)) byKey.set(key, to);
  const found = new Set<string>();
  const segments = transcript.map((seg) => {
    const key = lineKey(seg);
    const to = byKey.get(key);
    if (to === undefined) return seg;
    found.add(key);
    return { ...seg, sp: to };
  });
  return { segments, missing: byKey.size - found.size };
}

export function moveCount(draft: LineMoves): number {
  return Object.keys(draft.moves).length;
}

/** What saving the moves sends besides the id. */
export function movesPayload(draft: LineMoves): { moves: SpeakerMove[]; names?: Record<string, string>; me?: number } {
  const moves: SpeakerMove[] = [];
  const received = new Set<number>();
  for (const [key, to] of Object.entries(draft.moves)) {
    const { s, sp } = parseKey(key);
    moves.push({ s, from: sp, to });
    received.add(to);
  }
  moves.sort((a, b) => a.s - b.s);
  const out: { moves: SpeakerMove[]; names?: Record<string, string>; me?: number } = { moves };
  const names: Record<string, string> = {};
  for (const [voice, name] of Object.entries(draft.added)) if (received.has(Number(voice))) names[voice] = name;
  if (Object.keys(names).length > 0) out.names = names;
  if (draft.me !== undefined && received.has(draft.me)) out.me = draft.me;
  return out;
}

/** The draft after a save of `sent`: moves made while it was saving stay. */
export function withoutSaved(draft: LineMoves, sent: LineMoves): LineMoves {
  const moves: Record<string, number> = {};
  for (const [key, to] of Object.entries(draft.moves)) if (sent.moves[key] !== to) moves[key] = to;
  const keep = new Set(Object.values(moves));
  const added: Record<string, string> = {};
  for (const [voice, name] of Object.entries(draft.added)) if (keep.has(Number(voice))) added[voice] = name;
  const out: LineMoves = { moves, added };
  if (draft.me !== undefined && keep.has(draft.me)) out.me = draft.me;
  return out;
}

// The drafts of every recording, for as long as the application runs.
const drafts = new Map<string, LineMoves>();
const listeners = new Set<() => void>();
let leaveGuard: ((e: BeforeUnloadEvent) => void) | null = null;

function publish(): void {
  const unsaved = [...drafts.values()].some((d) => moveCount(d) > 0);
  if (typeof window !== "undefined") {
    if (unsaved && !leaveGuard) {
      leaveGuard = (e) => {
        e.preventDefault();
        e.returnValue = "";
      };
      window.addEventListener("beforeunload", leaveGuard);
    } else if (!unsaved && leaveGuard) {
      window.removeEventListener("beforeunload", leaveGuard);
      leaveGuard = null;
    }
  }
  for (const l of [...listeners]) l();
}

export const lineMovesStore = {
  get(recordingId: string): LineMoves {
    return drafts.get(recordingId) ?? NO_MOVES;
  },
  set(recordingId: string, change: (draft: LineMoves) => LineMoves): void {
    const next = change(lineMovesStore.get(recordingId));
    if (moveCount(next) === 0 && Object.keys(next.added).length === 0) drafts.delete(recordingId);
    else drafts.set(recordingId, next);
    publish();
  },
  discard(recordingId: string): void {
    drafts.delete(recordingId);
    publish();
  },
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  },
  /** Whether any recording has unsaved moves (closing the window then asks first). */
  unsaved(): boolean {
    return [...drafts.values()].some((d) => moveCount(d) > 0);
  },
};
