// The check every interface language's catalog must pass against English: the same keys, the
// same kinds of entries taking the same arguments, texts that show what English shows when
// called with marked arguments, plurals with every form the language's rules have, no direction
// controls of their own, no stray spaces, and one rendering per glossary term.
//
// `plural` is watched: the test that uses this mocks the format module so that each call's code
// and forms land in `pluralCalls` (see catalogs.test.ts); without it, plurals go unchecked.
import { catalogProblems, type Catalog, type Entry, type GlossaryTerm } from "../src/i18n/catalog";
import { formatNumber } from "../src/i18n/format";
import { pluralCalls } from "./plural-calls";

/** Namespaces the eleven languages other than English and Persian show in English. */
export const ENGLISH_ONLY = ["answerErrors", "chatFiles", "citations", "network", "recipes"] as const;


/** The numbers every numeric argument is tried with. */
export const SAMPLE_NUMBERS = [0, 1, 2, 3, 5, 11, 21, 101, 1.5];
/** Numbers a text may write as a word in some languages ("one minute", "a day"): not looked for. */
const WORDED = new Set([0, 1, 2]);

const marker = (i: number) => `⟦${i + 1}⟧`;
const STRAY = ["#", "undefined", "NaN", "[object", "{", "}"];
const DIRECTION_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;

type Fn = (...args: unknown[]) => string;

function attempt(fn: Fn, args: unknown[]): string | Error {
  try {
    return String(fn(...args));
  } catch (error) {
    return error instanceof Error ? error : new Error(String(error));
  }
}

const nanCount = (out: string | Error) => (out instanceof Error ? Number.POSITIVE_INFINITY : out.split("NaN").length - 1);

type Kind = "name" | "number" | "list";
const listOf = (i: number) => [marker(i), `⟦${i + 1}′⟧`];
const valueOf = (kind: Kind, i: number, n: number) => (kind === "number" ? n : kind === "list" ? listOf(i) : marker(i));
const shows = (out: string | Error, value: unknown) =>
  typeof out === "string" && (Array.isArray(value) ? value.every((v) => out.includes(v)) : out.includes(String(value)));

/**
 * What each argument of a function entry is, read from how English's function (and the
 * language's own, in `code`) take it: a number when one in place of a marked name makes fewer
 * "NaN"s or failures, or when the marked name doesn't show but the number does; a list of names
 * when English shows a list's names but not a marked name given alone.
 */
export function argumentKinds(english: Fn, own?: Fn, code = "en"): Kind[] {
  const kinds: Kind[] = Array.from({ length: english.length }, () => "name");
  const argsOf = (override: number, kind: Kind) => kinds.map((k, j) => valueOf(j === override ? kind : k, j, 3));
  for (let i = 0; i < kinds.length; i++) {
    const takesNumber = (fn: Fn | undefined, lang: string) => {
      if (fn === undefined) return false;
      const named = attempt(fn, argsOf(i, "name"));
      const counted = attempt(fn, argsOf(i, "number"));
      return nanCount(counted) < nanCount(named) || (!shows(named, marker(i)) && shows(counted, formatNumber(lang, 3)));
    };
    if (takesNumber(english, "en") || takesNumber(own, code)) kinds[i] = "number";
    else if (!shows(attempt(english, argsOf(i, "name")), marker(i)) && shows(attempt(english, argsOf(i, "list")), listOf(i))) kinds[i] = "list";
  }
  return kinds;
}

/** Each way a function entry is called: the arguments, and which number they try (null: names only). */
function callsOf(english: Fn, own?: Fn, code = "en"): { args: unknown[]; n: number | null }[] {
  const kinds = argumentKinds(english, own, code);
  if (!kinds.includes("number")) return [{ args: kinds.map((k, i) => valueOf(k, i, 0)), n: null }];
  return SAMPLE_NUMBERS.map((n) => ({ args: kinds.map((k, i) => valueOf(k, i, n)), n }));
}

function textProblems(where: string, text: string, english: string): string[] {
  const problems: string[] = [];
  if (DIRECTION_CONTROLS.test(text)) problems.push(`${where}: holds a direction control of its own`);
  if (/^\s/.test(text) && !/^\s/.test(english)) problems.push(`${where}: starts with a space English's text lacks`);
  if (/\s$/.test(text) && !/\s$/.test(english)) problems.push(`${where}: ends with a space English's text lacks`);
  const bold = (s: string) => s.split("<b>").length - 1;
  if (bold(text) !== bold(english)) problems.push(`${where}: ${bold(text)} bold parts where English has ${bold(english)}`);
  return problems;
}

function pluralProblems(code: string, where: string): string[] {
  const problems: string[] = [];
  const wanted = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  for (const call of pluralCalls.splice(0)) {
    if (call.code !== code) {
      problems.push(`${where}: a plural made in "${call.code}"`);
      continue;
    }
    const missing = wanted.filter((category) => call.forms[category] === undefined);
    if (missing.length) problems.push(`${where}: a plural without ${missing.join(", ")}`);
  }
  return problems;
}

/** What each call of a function entry shows that it shouldn't, next to English's text of the same call. */
function functionProblems(code: string, where: string, own: Fn, english: Fn): string[] {
  const problems = new Set<string>();
  for (const { args, n } of callsOf(english, own, code)) {
    pluralCalls.length = 0;
    const base = attempt(english, args);
    pluralCalls.length = 0;
    const text = attempt(own, args);
    const call = `${where}(${args.map((a) => (Array.isArray(a) ? `[${a.join(", ")}]` : String(a))).join(", ")})`;
    if (text instanceof Error) {
      problems.add(`${call}: fails: ${text.message}`);
      pluralCalls.length = 0;
      continue;
    }
    for (const problem of pluralProblems(code, where)) problems.add(problem);
    if (base instanceof Error) continue;
    for (const stray of STRAY) if (text.includes(stray) && !base.includes(stray)) problems.add(`${call}: shows "${stray}"`);
    for (let i = 0; i < args.length; i++) {
      if (typeof args[i] !== "number" && shows(base, args[i]) && !shows(text, args[i])) problems.add(`${where}: lacks argument ${i + 1}`);
    }
    if (n !== null && !WORDED.has(n) && Number.isInteger(n) && base.includes(formatNumber("en", n)) && !text.includes(formatNumber(code, n))) {
      problems.add(`${call}: lacks the number ${formatNumber(code, n)}`);
    }
    for (const problem of textProblems(where, text, base)) problems.add(problem);
  }
  return [...problems];
}

/** Every text of a catalog as its entries make them: fixed texts, and each sample call's text. */
export function textsOf(code: string, catalog: Catalog, english: Catalog): { where: string; text: string }[] {
  const texts: { where: string; text: string }[] = [];
  for (const [ns, entries] of Object.entries(catalog)) {
    for (const [key, entry] of Object.entries(entries)) {
      const where = `${ns}.${key}`;
      if (typeof entry === "string") texts.push({ where, text: entry });
      else {
        const base = english[ns]?.[key];
        const calls = typeof base === "function" ? callsOf(base as Fn, entry as Fn, code) : [{ args: [], n: null }];
        for (const { args } of calls) {
          const text = attempt(entry as Fn, args);
          if (typeof text === "string") texts.push({ where, text });
        }
        pluralCalls.length = 0;
      }
    }
  }
  return texts;
}

function glossaryProblems(code: string, catalog: Catalog, english: Catalog, glossary: readonly GlossaryTerm[]): string[] {
  const problems: string[] = [];
  const chosen = new Map<string, string>();
  for (const term of glossary) {
    const key = term.en.toLowerCase();
    const before = chosen.get(key);
    if (before !== undefined && before !== term.use) problems.push(`glossary "${term.en}": two renderings, "${before}" and "${term.use}"`);
    chosen.set(key, term.use);
  }
  // the settings search's keywords list other words for a thing on purpose
  const texts = textsOf(code, catalog, english).filter(({ where }) => !where.endsWith("keywords"));
  for (const term of glossary) {
    for (const avoided of term.avoid) {
      const pattern = new RegExp(`(?<![\\p{L}\\p{M}])${avoided.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`, "iu");
      const hits = [...new Set(texts.filter(({ text }) => pattern.test(text)).map(({ where }) => where))];
      if (hits.length) problems.push(`glossary "${term.en}": "${avoided}" instead of "${term.use}" in ${hits.join(", ")}`);
    }
  }
  return problems;
}

export interface CheckOptions {
  /** Namespaces the language may lack (shown in English). */
  mayLack?: readonly string[];
  /** Namespaces the language must not have (English shows them). */
  mustLack?: readonly string[];
  glossary?: readonly GlossaryTerm[];
}

/** Every problem of `catalog` (language `code`) next to `english`, each naming the language and the key. */
export function checkCatalog(code: string, catalog: Catalog, english: Catalog, options: CheckOptions = {}): string[] {
  const problems = catalogProblems(catalog, english, options.mayLack ?? []);
  for (const ns of options.mustLack ?? []) if (catalog[ns]) problems.push(`${ns}: a namespace shown in English, not its own`);
  for (const [ns, entries] of Object.entries(catalog)) {
    for (const [key, entry] of Object.entries(entries) as [string, Entry][]) {
      const base = english[ns]?.[key];
      const where = `${ns}.${key}`;
      if (base === undefined || typeof base !== typeof entry) continue;
      if (typeof entry === "string") problems.push(...textProblems(where, entry, base as string));
      else if ((entry as Fn).length === (base as Fn).length) problems.push(...functionProblems(code, where, entry as Fn, base as Fn));
    }
  }
  if (options.glossary) problems.push(...glossaryProblems(code, catalog, english, options.glossary));
  pluralCalls.length = 0;
  return problems.map((problem) => `${code} ${problem}`);
}
