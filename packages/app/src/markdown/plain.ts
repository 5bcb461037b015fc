// Plain text of an answer, for copying: citations become their start time, bold and
// strikethrough markers and heading marks go.
import { CITATION } from "./inline";

/** A time as m:ss (minutes keep counting past the hour). */
export function clockText(ms: number): string {
  const s = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

const CITATIONS = new RegExp(CITATION.source, "g");

export function plainText(markdown: string): string {
  return markdown
    .replace(CITATIONS, (_, _id: string, from: string) => `(${clockText(Number(from))})`)
    .replace(/\*\*(?=\S)([^\n]*?\S)\*\*/g, "$1")
    .replace(/~~(?=\S)([^\n]*?\S)~~/g, "$1")
    .replace(/^( {0,3})#{1,6}(?: +|$)(.*?)(?:[ \t]+#+)?[ \t]*$/gm, "$1$2");
}
