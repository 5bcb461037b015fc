// The settings search: texts folded so that what a person types matches what the catalog wrote
// (Persian typed on an Arabic keyboard, curly apostrophes, accents, direction marks), and the
// sections and rows whose texts hold every word of the query.

// zero-width non-joiner and joiner, LRM, RLM, ALM, word joiner, the embedding and isolate marks
const INVISIBLE = /[\u200C\u200D\u200E\u200F\u061C\u2060\u202A-\u202E\u2066-\u2069]/g;
const ARABIC_YEH = /[\u064A\u0649\u06D2]/g; // ي ى ے → ی
const ARABIC_KAF = /\u0643/g; // ك → ک
const APOSTROPHES = /[\u2018\u2019\u201B\u02BC\u02B9\u02BB\u02BD\u2032\uFF07]/g;
const COMBINING = /\p{M}/gu;

/** The text as the search compares it. */
export function normaliseSearch(text: string): string {
  return text
    .replace(INVISIBLE, "")
    .replace(ARABIC_YEH, "\u06CC")
    .replace(ARABIC_KAF, "\u06A9")
    .replace(APOSTROPHES, "'")
    .normalize("NFD")
    .replace(COMBINING, "")
    .toLowerCase();
}

/** A catalog's keyword text split at Latin, Arabic and CJK commas, each trimmed, empty ones dropped. */
export function splitKeywords(text: string): string[] {
  return text
    .split(/[,\u060C\uFF0C\u3001]/)
    .map((k) => k.trim())
    .filter(Boolean);
}

/** A row as the search sees it: its shown label and everything it can be found by. */
export interface SearchRow {
  id: string;
  label: string;
  /** Texts besides the label (the label in English, keywords in both languages). */
  terms: readonly string[];
}

export interface SearchSection {
  id: string;
  title: string;
  terms: readonly string[];
  rows: readonly SearchRow[];
}

export interface SearchHit {
  section: SearchSection;
  /** The section's own texts hold the query. */
  sectionMatches: boolean;
  rows: SearchRow[];
}

/** The query's words, folded; none for a blank query. */
export function queryWords(query: string): string[] {
  return normaliseSearch(query).split(/\s+/).filter(Boolean);
}

function holdsAll(texts: readonly string[], words: readonly string[]): boolean {
  const hay = normaliseSearch(texts.join("\n"));
  return words.every((w) => hay.includes(w));
}

/** The sections, in order, whose title and terms or one of whose rows hold every word of `query`. */
export function searchSettings(sections: readonly SearchSection[], query: string): SearchHit[] {
  const words = queryWords(query);
  if (words.length === 0) return [];
  const hits: SearchHit[] = [];
  for (const section of sections) {
    const sectionMatches = holdsAll([section.title, ...section.terms], words);
    const rows = section.rows.filter((r) => holdsAll([r.label, ...r.terms], words));
    if (sectionMatches || rows.length > 0) hits.push({ section, sectionMatches, rows });
  }
  return hits;
}

/**
 * `text` cut into plain and matched parts for highlighting. Each source character is folded on its
 * own, so a match found in the folded text maps back to the characters it came from (direction
 * marks and joiners fold to nothing, a letter with its accent to the letter).
 */
export function markMatches(text: string, words: readonly string[]): Array<{ text: string; match: boolean }> {
  const chars = Array.from(text);
  let folded = "";
  const source: number[] = []; // the source character of each folded code unit
  chars.forEach((c, i) => {
    const f = normaliseSearch(c);
    folded += f;
    for (let k = 0; k < f.length; k++) source.push(i);
  });
  const marked = new Array<boolean>(chars.length).fill(false);
  for (const word of words) {
    if (!word) continue;
    let at = folded.indexOf(word);
    while (at >= 0) {
      for (let k = at; k < at + word.length; k++) marked[source[k]!] = true;
      at = folded.indexOf(word, at + word.length);
    }
  }
  const parts: Array<{ text: string; match: boolean }> = [];
  chars.forEach((c, i) => {
    const last = parts[parts.length - 1];
    if (last && last.match === marked[i]) last.text += c;
    else parts.push({ text: c, match: marked[i]! });
  });
  return parts.length > 0 ? parts : [{ text, match: false }];
}
