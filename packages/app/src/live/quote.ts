// Words picked from the live transcript: how much of them goes with a question, and how they are
// quoted in it.

/** One picked stretch of a turn: its time text, its speaker's name and the words. */
export interface PickedLine {
  at: string;
  who: string;
  text: string;
}

/** At most this many characters of picked words go with a question, the ellipsis included. */
export const PICK_LIMIT = 2_000;
/** The whole message of a question about picked words. */
export const MESSAGE_LIMIT = 8_000;
const SPEAKER_LIMIT = 80;
const ELLIPSIS = "…";

/**
 * Cuts the lines' words to `limit` characters in all. The line that overflows is cut at its last
 * space when that keeps more than 60% of the room it had, else at the room itself, and ends with
 * "…"; the lines after it are dropped.
 */
export function cutPicked(lines: readonly PickedLine[], limit = PICK_LIMIT): { lines: PickedLine[]; cut: boolean } {
  const kept: PickedLine[] = [];
  let used = 0;
  for (const line of lines) {
    const room = limit - used;
    if (line.text.length <= room) {
      kept.push(line);
      used += line.text.length;
      continue;
    }
    const text = cutText(line.text, room);
    if (text !== null) kept.push({ ...line, text });
    return { lines: kept, cut: true };
  }
  return { lines: kept, cut: false };
}

/** `text` cut to fit `room` characters with the ellipsis, or null when not even that fits. */
function cutText(text: string, room: number): string | null {
  const keep = room - ELLIPSIS.length;
  if (keep <= 0) return null;
  let head = text.slice(0, keep);
  const space = head.lastIndexOf(" ");
  if (space > keep * 0.6) head = head.slice(0, space);
  return head.trimEnd() + ELLIPSIS;
}

const DIGIT_ZERO = [0x660, 0x6f0, 0x966, 0x9e6, 0xff10];

/** The time text with every decimal digit written in ASCII. */
export function asciiDigits(text: string): string {
  return text.replace(/\p{Nd}/gu, (d) => {
    const code = d.codePointAt(0)!;
    for (const zero of DIGIT_ZERO) if (code >= zero && code < zero + 10) return String(code - zero);
    return d;
  });
}

/** The speaker as quoted: colons and line breaks become spaces, at most 80 characters, "?" for none. */
export function quotedSpeaker(who: string): string {
  const clean = who.replace(/[:\r\n]/g, " ").trim().slice(0, SPEAKER_LIMIT).trim();
  return clean === "" ? "?" : clean;
}

function quoteLine(line: PickedLine): string {
  return `> [${asciiDigits(line.at)}] ${quotedSpeaker(line.who)}: ${line.text.replace(/\s*[\r\n]+\s*/g, " ")}`;
}

/**
 * The message asking `question` about the picked lines: the quote lines, a blank line, then the
 * question. The question is kept first (up to the whole limit); the quote lines fill what is left,
 * the last that fits only in part cut with "…".
 */
export function quoteMessage(lines: readonly PickedLine[], question: string, limit = MESSAGE_LIMIT): string {
  const q = question.slice(0, limit);
  const joiner = q === "" ? 0 : 2;
  let room = limit - q.length - joiner;
  const quoted: string[] = [];
  for (const line of lines) {
    const text = quoteLine(line);
    const need = text.length + (quoted.length > 0 ? 1 : 0);
    if (need <= room) {
      quoted.push(text);
      room -= need;
      continue;
    }
    const part = room - (quoted.length > 0 ? 1 : 0) - ELLIPSIS.length;
    if (part > 0) quoted.push(text.slice(0, part) + ELLIPSIS);
    break;
  }
  if (quoted.length === 0) return q;
  const quote = quoted.join("\n");
  return q === "" ? quote : `${quote}\n\n${q}`;
}
