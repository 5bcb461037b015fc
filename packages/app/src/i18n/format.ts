// Number, plural, size and date formatting inside texts, and the typographic rule that keeps
// short words on the line of the next word. Formatter objects are made once per language and
// options and kept for the life of the page.

const numberFormats = new Map<string, Intl.NumberFormat>();
const pluralRules = new Map<string, Intl.PluralRules>();
const dateFormats = new Map<string, Intl.DateTimeFormat>();

function cached<T>(cache: Map<string, T>, key: string, make: () => T): T {
  let value = cache.get(key);
  if (value === undefined) {
    value = make();
    cache.set(key, value);
  }
  return value;
}

export function formatNumber(code: string, n: number, options?: Intl.NumberFormatOptions): string {
  const key = options ? `${code}|${JSON.stringify(options)}` : code;
  return cached(numberFormats, key, () => new Intl.NumberFormat(code, options)).format(n);
}

export interface PluralForms {
  zero?: string;
  one?: string;
  two?: string;
  few?: string;
  many?: string;
  other: string;
}

/** The form for `n` in the language ("zero" first for 0 when given), "#" replaced by the number. */
export function plural(code: string, n: number, forms: PluralForms): string {
  let form: string | undefined;
  if (n === 0 && forms.zero !== undefined) form = forms.zero;
  else {
    const category = cached(pluralRules, code, () => new Intl.PluralRules(code)).select(n) as keyof PluralForms;
    form = forms[category] ?? forms.other;
  }
  return form.replace("#", formatNumber(code, n));
}

const SIZE_UNITS = [
  [1e9, "gigabyte", "GB"],
  [1e6, "megabyte", "MB"],
  [1e3, "kilobyte", "kB"],
] as const;

/** A size in decimal units with the locale's short unit names; bytes are written with "B". */
export function formatBytes(code: string, bytes: number): string {
  const n = Math.max(0, bytes);
  const unit = SIZE_UNITS.find(([size]) => n >= size);
  if (!unit) return `${formatNumber(code, n, { maximumFractionDigits: 0 })} B`;
  const value = n / unit[0];
  const maximumFractionDigits = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  try {
    return formatNumber(code, value, { style: "unit", unit: unit[1], unitDisplay: "short", maximumFractionDigits });
  } catch {
    return `${formatNumber(code, value, { maximumFractionDigits })} ${unit[2]}`;
  }
}

/** The locale dates are written in: Gregorian everywhere, British conventions in English. */
export function dateLocale(code: string): string {
  return code === "en" ? "en-GB" : `${code}-u-ca-gregory`;
}

export function formatDate(code: string, date: Date | number, options?: Intl.DateTimeFormatOptions): string {
  const locale = dateLocale(code);
  const key = options ? `${locale}|${JSON.stringify(options)}` : locale;
  return cached(dateFormats, key, () => new Intl.DateTimeFormat(locale, options)).format(date);
}

const SHORT_WORDS: Record<string, ReadonlySet<string>> = {
  en: new Set(
    "a an the i to of in on at by or and for with is it be we you my no so as if up our your".split(" "),
  ),
  fa: new Set("و به از در با که تا بر یا این آن هر هم می".split(" ")),
};
const NBSP = "\u00A0";
const EDGES = /^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu;
// Non-ASCII letters in the expressions are written as escapes (U+061F is the Arabic question
// mark, U+0631 U+0627 is را): the page's bundle is kept ASCII only (see the desktop's vite.config.ts).
const ENDS_SENTENCE = /[.!?\u061F:;]$/;

/**
 * Joins each short word to the next word with a no-break space (the spaces before را too, in
 * Persian), and the last word to the one before it. Only runs of U+0020 are joined, never line
 * breaks; white space after the last word is dropped.
 */
export function keepShortWordsTogether(text: string, code: string): string {
  const short = SHORT_WORDS[code] ?? SHORT_WORDS.en!;
  const parts = text.trimEnd().split(/( +)/);
  // parts: chunk, spaces, chunk, spaces, ... ; a chunk may hold other white space (line breaks).
  for (let i = 1; i + 1 < parts.length; i += 2) {
    const before = parts[i - 1]!;
    const after = parts[i + 1]!;
    if (after === "") continue;
    const word = before.slice(before.search(/\S*$/));
    const bare = word.replace(EDGES, "").toLowerCase();
    const joinShort = bare !== "" && short.has(bare) && !ENDS_SENTENCE.test(word);
    const joinRa = code === "fa" && /^\u0631\u0627(?![\p{L}\p{N}])/u.test(after);
    const last = i + 2 === parts.length && !/\s/.test(after);
    if (joinShort || joinRa || last) parts[i] = NBSP;
  }
  return parts.join("");
}

// "HH:MM:SS" of a duration in milliseconds, rounded down to whole seconds; hours grow past two
// digits when they must.
export function elapsedText(ms: number): string {
  const s = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(s / 3600))}:${pad(Math.floor((s % 3600) / 60))}:${pad(s % 60)}`;
}
