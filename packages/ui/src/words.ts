// Direction of words and runs in a paragraph of mixed scripts: an embedded run of the other
// direction, the neutral words inside it and a number right after it never break across lines.
export type Direction = "ltr" | "rtl";

export type WordDirection = Direction | "neutral";

const RTL = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/;
const LTR = /[A-Za-z\u00C0-\u024F]/;
const NUMBER = /^[0-9\u06F0-\u06F9\u0660-\u0669][0-9\u06F0-\u06F9\u0660-\u0669.,:%]*$/;
const RLM = "\u200F";
const NBSP = "\u00A0";

export function wordDirection(word: string): WordDirection {
  if (RTL.test(word)) return "rtl";
  if (LTR.test(word)) return "ltr";
  return "neutral";
}

export interface ArrangedWord {
  text: string;
  /** The word's own direction, or null when it follows the paragraph. */
  dir: Direction | null;
  /** What stands before the word: "" for the first, else " " or a no-break space. */
  before: string;
}

export interface ArrangedParagraph {
  dir: Direction;
  words: ArrangedWord[];
  /** The whole text as shown: words joined, with U+200F first in a right-to-left paragraph. */
  text: string;
}

/** A paragraph's direction: that of its first word that is not neutral, left to right when none is. */
export function paragraphDirection(text: string): Direction {
  for (const word of text.split(" ")) {
    const d = wordDirection(word);
    if (d !== "neutral") return d;
  }
  return "ltr";
}

/** Splits a paragraph into words at single spaces and decides the spaces that must not break. */
export function arrangeWords(text: string, dir?: Direction): ArrangedParagraph {
  const words = text.split(" ");
  const dirs = words.map(wordDirection);
  const paragraph: Direction = dir ?? (dirs.find((d): d is Direction => d !== "neutral") ?? "ltr");
  const opposite: Direction = paragraph === "rtl" ? "ltr" : "rtl";
  const arranged: ArrangedWord[] = words.map((word, i) => {
    let before = i === 0 ? "" : " ";
    if (i > 0) {
      let back: WordDirection = "neutral";
      for (let j = i - 1; j >= 0 && back === "neutral"; j--) back = dirs[j]!;
      let ahead: WordDirection = "neutral";
      for (let j = i; j < words.length && ahead === "neutral"; j++) ahead = dirs[j]!;
      const isNumber = NUMBER.test(word);
      if (back === opposite && (ahead === opposite || (paragraph === "rtl" && isNumber))) before = NBSP;
    }
    return { text: word, dir: dirs[i] === opposite ? opposite : null, before };
  });
  const joined = arranged.map((w) => w.before + w.text).join("");
  return { dir: paragraph, words: arranged, text: paragraph === "rtl" && !joined.startsWith(RLM) ? RLM + joined : joined };
}
