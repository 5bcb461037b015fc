// The settings search per keystroke: every section and row (the shared ones and a host section
// like the desktop's), searched and marked for each prefix of a typed query, in English and in
// Persian (whose rows are found by their Persian and English texts).
import { bench, describe } from "vitest";
import { loadCatalog, translatorFor } from "../src/i18n/translator";
import type { PlatformAdapter } from "../src/platform";
import { resolveSections, type SettingsSectionSpec } from "../src/settings/registry";
import { markMatches, queryWords, searchSettings } from "../src/settings/search";
import { BUILT_IN_SECTIONS } from "../src/settings/sections";

const host: SettingsSectionSpec = {
  id: "recording",
  title: "Recording",
  keywords: ["meeting", "call", "zoom", "detect", "microphone"],
  rows: [
    { id: "detect-meetings", label: "Notice meetings", keywords: ["meeting detection", "call", "prompt"] },
    { id: "respect-focus", label: "Quiet during Focus", keywords: ["do not disturb", "focus"] },
    { id: "ignored-apps", label: "Never ask for", keywords: ["ignore", "apps"] },
  ],
  Content: () => null,
};
const platform = { about: { version: "0.2.0", checkForUpdates: async () => ({}) }, oauth: {}, auth: { passkeys: {} } } as unknown as PlatformAdapter;

await loadCatalog("fa");
const QUERIES = { en: "quiet during focus", fa: "\u062D\u0631\u06CC\u0645 \u062E\u0635\u0648\u0635\u064A" };

for (const lang of ["en", "fa"] as const) {
  const sections = resolveSections(BUILT_IN_SECTIONS, [host], platform, translatorFor(lang), translatorFor("en"));
  const rows = sections.reduce((n, s) => n + s.rows.length, 0);
  const query = QUERIES[lang];
  describe(`${lang}: ${sections.length} sections, ${rows} rows`, () => {
    bench(`one keystroke (mean over the ${query.length} prefixes of the query)`, () => {
      const at = Math.floor(Math.random() * query.length) + 1;
      const typed = query.slice(0, at);
      const words = queryWords(typed);
      for (const hit of searchSettings(sections, typed)) {
        markMatches(hit.section.title, words);
        for (const r of hit.rows) markMatches(r.label, words);
      }
    });
    bench("the index in this language (once per open)", () => {
      resolveSections(BUILT_IN_SECTIONS, [host], platform, translatorFor(lang), translatorFor("en"));
    });
  });
}
