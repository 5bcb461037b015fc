/// <reference types="vite/client" />
// The English texts that lazy screens bring with their chunks, read from the catalogs folder:
// each `<area>-en.ts` exports its namespaces as `<name>Texts` and a function that adds them.
import type { Catalog } from "../src/i18n/catalog";
import en from "../src/i18n/catalogs/en";

export interface LazyArea {
  file: string;
  add: string;
  namespaces: string[];
  /** Each namespace's entries. */
  keys: Catalog;
}

const modules = import.meta.glob<Record<string, unknown>>("../src/i18n/catalogs/*-en.ts", { eager: true });

/** Every area with texts of its own that come with its chunk. */
export const lazyAreas: LazyArea[] = Object.entries(modules).flatMap(([file, exports]) => {
  const texts = Object.entries(exports).filter(([name, value]) => name.endsWith("Texts") && typeof value === "object");
  const adds = Object.entries(exports).filter(([name, value]) => /^add\w+Texts$/.test(name) && typeof value === "function");
  if (texts.length === 0 && adds.length === 0) return [];
  if (texts.length !== 1 || adds.length !== 1) throw new Error(`${file}: one <name>Texts and one add<Name>Texts, not ${texts.length} and ${adds.length}`);
  const catalog = texts[0]![1] as Catalog;
  return [{ file, add: adds[0]![0], namespaces: Object.keys(catalog), keys: catalog }];
});

/** English's catalog with every lazy area's namespaces. */
export function wholeEnglish(): Catalog {
  const whole: Catalog = { ...en };
  for (const exports of Object.values(modules)) {
    for (const [name, value] of Object.entries(exports)) if (name.endsWith("Texts") && typeof value === "object") Object.assign(whole, value);
  }
  return whole;
}
