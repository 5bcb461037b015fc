// The shape of a catalog: namespaces of entries, each a fixed text or a text-making function of
// positional arguments (numbers, names, dates already formatted by the caller).

// biome-ignore lint: entries take whatever arguments their callers pass.
export type Entry = string | ((...args: any[]) => string);
export type Namespace = Record<string, Entry>;
export type Catalog = Record<string, Namespace>;

/**
 * What is wrong with `catalog` next to English, both ways: keys English lacks, keys it lacks that
 * English has (but for the namespaces in `mayLack`, which the language shows in English), and
 * entries whose kind or number of arguments differ from English's.
 */
export function catalogProblems(catalog: Catalog, english: Catalog, mayLack: readonly string[] = []): string[] {
  const problems: string[] = [];
  for (const [ns, entries] of Object.entries(catalog)) {
    const own = english[ns];
    if (!own) {
      problems.push(`${ns}: a namespace English lacks`);
      continue;
    }
    for (const [key, entry] of Object.entries(entries)) {
      const base = own[key];
      if (base === undefined) problems.push(`${ns}.${key}: a key English lacks`);
      else if (typeof base !== typeof entry) problems.push(`${ns}.${key}: ${typeof entry} where English has a ${typeof base}`);
      else if (typeof base === "function" && typeof entry === "function" && base.length !== entry.length) {
        problems.push(`${ns}.${key}: ${entry.length} arguments where English takes ${base.length}`);
      }
    }
  }
  for (const [ns, entries] of Object.entries(english)) {
    if (mayLack.includes(ns)) continue;
    const own = catalog[ns];
    if (!own) {
      problems.push(`${ns}: a namespace it lacks`);
      continue;
    }
    for (const key of Object.keys(entries)) if (!Object.hasOwn(own, key)) problems.push(`${ns}.${key}: a key it lacks`);
  }
  return problems;
}

/**
 * One concept's rendering in a language: the English term, the one word the language uses for
 * it everywhere, and the words that would be a second rendering of it (the catalog check fails
 * when one of them shows up in the language's texts).
 */
export interface GlossaryTerm {
  en: string;
  use: string;
  avoid: readonly string[];
}
