/// <reference types="vite/client" />
// Every interface language's catalog against English (see catalog-check.ts), and the check
// itself against a broken catalog.
import { describe, expect, it, vi } from "vitest";
import type { Catalog, GlossaryTerm } from "../src/i18n/catalog";
import { UI_LANGUAGES } from "../src/i18n/languages";
import { loadCatalog, translatorFor } from "../src/i18n/translator";
import { checkCatalog, ENGLISH_ONLY } from "./catalog-check";
import { pluralCalls } from "./plural-calls";
import { wholeEnglish } from "./lazy-texts";

vi.mock("../src/i18n/format", async (original) => {
  const real = await original<typeof import("../src/i18n/format")>();
  const { pluralCalls: calls } = await import("./plural-calls");
  return {
    ...real,
    plural: (code: string, n: number, forms: Record<string, string>) => {
      calls.push({ code, forms });
      return real.plural(code, n, forms as unknown as Parameters<typeof real.plural>[2]);
    },
  };
});

// fa.ts is Persian's; every other language keeps its catalog and glossary in a folder of its own
const singles = import.meta.glob<{ default: Catalog }>("../src/i18n/catalogs/fa.ts", { eager: true });
const folders = import.meta.glob<{ default: Catalog }>("../src/i18n/catalogs/*/index.ts", { eager: true });
const glossaries = import.meta.glob<{ glossary: readonly GlossaryTerm[] }>(["../src/i18n/catalogs/*/glossary.ts", "../src/i18n/catalogs/fa-glossary.ts"], {
  eager: true,
});

const codeOf = (path: string) => (path.endsWith("/fa.ts") || path.endsWith("/fa-glossary.ts") ? "fa" : path.split("/").at(-2)!);
const catalogs = new Map<string, Catalog>([...Object.entries(singles), ...Object.entries(folders)].map(([path, m]) => [codeOf(path), m.default]));
const glossaryOf = new Map(Object.entries(glossaries).map(([path, m]) => [codeOf(path), m.glossary]));

const languages = UI_LANGUAGES.map((l) => l.code).filter((code) => code !== "en" && catalogs.has(code));

describe("the catalogs", () => {
  it.each(languages)("%s has English's keys, arguments and plural forms, and its glossary holds", (code) => {
    const english = wholeEnglish();
    const own = code === "fa" ? {} : { mayLack: ENGLISH_ONLY, mustLack: ENGLISH_ONLY };
    expect(checkCatalog(code, catalogs.get(code)!, english, { ...own, glossary: glossaryOf.get(code) })).toEqual([]);
  });

  it.each(languages)("%s loads as its own chunk when chosen", async (code) => {
    await loadCatalog(code);
    expect(translatorFor(code).has("common.close")).toBe(true);
  });

  it("holds folders only for the interface languages", () => {
    const known = new Set(UI_LANGUAGES.map((l) => l.code));
    expect([...catalogs.keys()].filter((code) => !known.has(code))).toEqual([]);
  });
});

describe("the catalog check", () => {
  // English, and a Russian catalog with one key removed, one function taking an extra argument
  // and one plural without "few"
  const plural = async () => (await import("../src/i18n/format")).plural;

  it("names the language and the key of each fault", async () => {
    const p = await plural();
    const english: Catalog = {
      importing: {
        title: "Import a recording",
        files: (n: number) => p("en", n, { one: "# file", other: "# files" }),
        from: (name: string) => `From ${name}`,
        left: (n: number) => p("en", n, { one: "# file was left out", other: "# files were left out" }),
      },
    };
    const russian: Catalog = {
      importing: {
        files: (n: number) => p("ru", n, { one: "# файл", many: "# файлов", other: "# файла" }),
        from: (name: string, extra: string) => `Из ${name}${extra}`,
        left: (n: number) => p("ru", n, { one: "# файл пропущен", few: "# файла пропущены", many: "# файлов пропущено", other: "# файла пропущено" }),
      },
    };
    const problems = checkCatalog("ru", russian, english);
    expect(problems).toEqual(
      expect.arrayContaining([
        "ru importing.title: a key it lacks",
        "ru importing.from: 2 arguments where English takes 1",
        "ru importing.files: a plural without few",
      ]),
    );
    expect(problems.filter((problem) => problem.includes("importing.left"))).toEqual([]);
  });

  it.each([
    ["a lost name", (name: string) => "Из", "ru n.from: lacks argument 1"],
    ["a stray placeholder", (name: string) => `Из {${name}`, 'ru n.from(⟦1⟧): shows "{"'],
    ["a direction mark", (name: string) => `\u200eИз ${name}`, "ru n.from: holds a direction control of its own"],
    ["a trailing space", (name: string) => `Из ${name} `, "ru n.from: ends with a space English's text lacks"],
  ])("finds %s", (_, entry, problem) => {
    expect(checkCatalog("ru", { n: { from: entry } }, { n: { from: (name: string) => `From ${name}` } })).toEqual([problem]);
  });

  it("finds a number written by hand and a plural made in another language", async () => {
    const p = await plural();
    const english: Catalog = { n: { hours: (n: number) => p("en", n, { one: "# hour", other: "# hours" }) } };
    expect(checkCatalog("de", { n: { hours: (n: number) => "ein paar Stunden" } }, english)).toContain("de n.hours(5): lacks the number 5");
    expect(checkCatalog("de", { n: { hours: (n: number) => p("en", n, { one: "# Stunde", other: "# Stunden" }) } }, english)).toContain(
      'de n.hours: a plural made in "en"',
    );
  });

  it("finds a glossary term with two renderings, and an avoided word in a text", () => {
    const english: Catalog = { n: { a: "Delete the recording", b: "Recording saved" } };
    const german: Catalog = { n: { a: "Aufnahme löschen", b: "Aufzeichnung gespeichert" } };
    const glossary: GlossaryTerm[] = [
      { en: "recording", use: "Aufnahme", avoid: ["Aufzeichnung"] },
      { en: "Recording", use: "Mitschnitt", avoid: [] },
    ];
    expect(checkCatalog("de", german, english, { glossary })).toEqual([
      'de glossary "Recording": two renderings, "Aufnahme" and "Mitschnitt"',
      'de glossary "recording": "Aufzeichnung" instead of "Aufnahme" in n.b',
    ]);
    expect(pluralCalls).toEqual([]);
  });
});
