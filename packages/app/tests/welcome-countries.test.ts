// The profile step's country search: what a person types and which countries it finds.
import { describe, expect, it } from "vitest";
import { countryList, countryMatches } from "../src/welcome/countries";

const found = (lang: string, query: string) =>
  countryList(lang)
    .filter((c) => countryMatches(query, c))
    .map((c) => c.code);

describe("country search", () => {
  it.each([
    // [language, typed, found among them, not found]
    ["en", "gb", ["GB"], ["BG"]],
    ["en", "king", ["GB"], []],
    ["en", "united k", ["GB"], ["US", "AE"]],
    ["en", "ngdom", [], ["GB"]],
    ["en", "cote", ["CI"], []],
    ["en", "ivoire", ["CI"], []],
    ["en", "  GERM ", ["DE"], []],
    ["fa", "ایران", ["IR"], ["IQ"]],
    // typed on an Arabic keyboard: yeh and kaf read as the Persian letters
    ["fa", "ايران", ["IR"], []],
    ["fa", "كانادا", ["CA"], []],
    // vowel marks are ignored
    ["fa", "اِیران", ["IR"], []],
    // a Persian page finds by the English name too, and by the code
    ["fa", "germ", ["DE"], []],
    ["fa", "ir", ["IR"], []],
  ])("in %s, %j finds %j and not %j", (lang, query, yes, no) => {
    const codes = found(lang, query);
    for (const c of yes) expect(codes).toContain(c);
    for (const c of no) expect(codes).not.toContain(c);
  });

  it("finds nothing for what names no country, and everything for a blank query", () => {
    expect(found("en", "zzz")).toEqual([]);
    expect(found("fa", " ")).toHaveLength(countryList("fa").length);
  });

  it("lists the countries by their names in the page's language", () => {
    const fa = countryList("fa").map((c) => c.name);
    expect(fa).toEqual([...fa].sort(new Intl.Collator("fa").compare));
    expect(fa[0]).not.toMatch(/[A-Za-z]/);
    expect(countryList("en").find((c) => c.code === "DE")?.name).toBe("Germany");
  });
});
