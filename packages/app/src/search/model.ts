// What the search screen asks and how a hit reads: the query as sent, the cache key, where a hit
// leads and the parts of its snippet.

/** The longest query sent; longer text is cut. */
export const QUERY_MAX = 500;
/** How many hits the screen asks for. */
export const SEARCH_LIMIT = 30;

export type HitKind = "transcript" | "notes" | "summary" | "todo" | "event";

export interface SearchHitLite {
  source: "recording" | "todo" | "event";
  sourceId: string;
  title: string;
  day: string | null;
  recordingId: string | null;
  kind: HitKind;
  startMs: number | null;
  speaker: string | null;
  placeName: string | null;
  placeColor: string | null;
  recordedAt: Date | null;
  snippet: string;
}

/** The query as sent: trimmed, then cut to `QUERY_MAX` characters (never inside a surrogate pair). */
export function searchText(raw: string): string {
  const trimmed = raw.trim();
  const chars = Array.from(trimmed);
  return chars.length <= QUERY_MAX ? trimmed : chars.slice(0, QUERY_MAX).join("").trimEnd();
}

/** The cache key of one search: `search.query:<scope>:<q>`, scope "all" or a workspace. */
export const searchKey = (scope: string, q: string) => `search.query:${scope}:${q}`;

/** Where a hit leads: its recording, the to-dos or the calendar. */
export function hitHref(hit: Pick<SearchHitLite, "kind" | "recordingId">): string {
  if (hit.kind === "todo") return "/app/todos";
  if (hit.kind === "event") return "/app/calendar";
  return hit.recordingId ? `/app/recordings/${encodeURIComponent(hit.recordingId)}` : "/app/recordings";
}

/** A time in a recording as m:ss, or h:mm:ss from an hour on. */
export function hitTime(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export interface SnippetPart {
  text: string;
  bold: boolean;
}

// A matched word stands in double square brackets, with no bracket inside; anything else (an
// unclosed or empty pair, the outer pair of a nested one) is ordinary text.
const MARK = /\[\[([^[\]]+)\]\]/g;

/** A snippet cut into plain and matched parts; the brackets of a match are dropped. */
export function snippetParts(snippet: string): SnippetPart[] {
  const parts: SnippetPart[] = [];
  let at = 0;
  for (const m of snippet.matchAll(MARK)) {
    if (m.index > at) parts.push({ text: snippet.slice(at, m.index), bold: false });
    parts.push({ text: m[1]!, bold: true });
    at = m.index + m[0].length;
  }
  if (at < snippet.length) parts.push({ text: snippet.slice(at), bold: false });
  return parts;
}

/** The recordings' titles by id, for hits; an empty title reads as untitled. */
export function titleOf(titles: ReadonlyMap<string, string> | null, recordingId: string | null): { known: boolean; title: string } {
  if (recordingId === null || titles === null) return { known: false, title: "" };
  const title = titles.get(recordingId);
  return title === undefined ? { known: false, title: "" } : { known: true, title: title.trim() };
}
