// The English texts that come with a lazy screen's chunk: added by every module that names them,
// kept out of the catalog the main page loads first, found by lookups once added.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import type { Catalog } from "../src/i18n/catalog";
import en from "../src/i18n/catalogs/en";
import fa from "../src/i18n/catalogs/fa";
import { addCatalog, addTexts, translatorFor } from "../src/i18n/translator";
import { lazyAreas, wholeEnglish } from "./lazy-texts";

const SRC = join(import.meta.dirname, "../src");
// Modules that name an area's keys without adding its texts, each with why that is safe.
const SHOWN_INSIDE_THE_AREA: Record<string, string> = {
  // Its rows render only inside a settings section, whose modules add the settings' texts; the
  // desktop's own section imports it into the main page's first load.
  "settings/sections/rows.tsx": "addSettingsTexts",
};

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return path.endsWith("i18n/catalogs") ? [] : sources(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe("lazy screens' texts", () => {
  it("are added by every module that names their keys, and are not in the first catalog", () => {
    expect(lazyAreas.map((a) => a.add)).toEqual(expect.arrayContaining(["addSettingsTexts", "addRecordingPageTexts", "addChatTexts"]));
    const missing: string[] = [];
    for (const path of sources(SRC)) {
      const file = relative(SRC, path);
      const text = readFileSync(path, "utf8");
      for (const area of lazyAreas) {
        // a text key is "<namespace>.<key>" with a key the namespace has; the service's cache keys
        // ("calendar.list:…", "billing.usage") share some namespaces' names but not their keys
        const names = area.namespaces.filter((ns) =>
          [...text.matchAll(new RegExp(`["'\`]${ns}\\.(\\w+)`, "g"))].some((m) => Object.hasOwn(area.keys[ns]!, m[1]!)),
        );
        if (names.length === 0 || SHOWN_INSIDE_THE_AREA[file] === area.add) continue;
        if (!new RegExp(`^${area.add}\\(\\);$`, "m").test(text)) missing.push(`${file}: names ${names.join(", ")} without ${area.add}()`);
      }
    }
    expect(missing).toEqual([]);
    // each namespace in one place only
    const all = [...Object.keys(en), ...lazyAreas.flatMap((a) => a.namespaces)];
    expect(all.filter((ns, i) => all.indexOf(ns) !== i)).toEqual([]);
    // and Persian, one chunk of its own, still holds them all
    expect(Object.keys(wholeEnglish()).filter((ns) => !(ns in fa))).toEqual([]);
  });

  it("are found once added: in English, as Persian's fallback, and after the English catalog is replaced", () => {
    const t = translatorFor("en");
    expect(t("laterArea.title")).toBe("laterArea.title");
    addTexts("en", { laterArea: { title: "Later", count: (n: number) => `${n} later` } });
    expect([t.raw("laterArea.title"), t.raw("laterArea.count", 2)]).toEqual(["Later", "2 later"]);
    // a language without the namespace shows English, and does not count it as its own
    addCatalog("fa", { ...fa });
    const persian = translatorFor("fa");
    expect(persian.raw("laterArea.title")).toBe("Later");
    expect(persian.has("laterArea.title")).toBe(false);
    addTexts("fa", { laterArea: { title: "بعداً" } });
    expect(persian.raw("laterArea.title")).toBe("بعداً");
    expect(persian.has("laterArea.title")).toBe(true);
    // the catalog's own entry wins over an added one of the same key
    addTexts("en", { shared: { unreachable: "added" } as Catalog[string] });
    expect(t.raw("shared.unreachable")).toBe(en.shared!.unreachable);
    addCatalog("en", { ...en });
    expect(t("laterArea.title")).toBe("Later");
  });
});
