// @vitest-environment happy-dom
import { act, render } from "@testing-library/react";
import { PlaybackError } from "@zuvo/recorder";
import { beforeEach, describe, expect, it, vi } from "vitest";
import en from "../src/i18n/catalogs/en";
import { wholeEnglish } from "./lazy-texts";
import fa from "../src/i18n/catalogs/fa";
import {
  addCatalog,
  arrangeWords,
  catalogProblems,
  currentLanguage,
  followLanguage,
  dateLocale,
  describeRefusal,
  failureTexts,
  playbackFailureText,
  formatBytes,
  formatNumber,
  keepShortWordsTogether,
  loadCatalog,
  normaliseLanguage,
  plural,
  setLanguage,
  splitBold,
  startLanguage,
  subscribeLanguage,
  translatorFor,
  unreachableText,
  useTranslator,
  type Catalog,
} from "../src/index";
import { UI_LANGUAGES } from "../src/i18n/languages";

const NB = "\u00A0";
const RLM = "\u200F";

beforeEach(() => {
  localStorage.clear();
  setLanguage("en");
  localStorage.clear();
});

describe("language choice", () => {
  it.each([
    ["pt_BR", "pt"],
    ["zh-TW", "zh-HK"],
    ["zh-Hant", "zh-HK"],
    ["zh_mo", "zh-HK"],
    ["zh", "zh-CN"],
    ["zh-Hans-CN", "zh-CN"],
    ["EN-us", "en"],
    ["ZH-cn", "zh-CN"],
    ["fa-IR", "fa"],
    ["ar_EG", "ar"],
    ["de-AT", "de"],
    ["af-ZA", "af"],
    ["sv", "en"],
    ["", "en"],
  ])("normalises %j to %j", (tag, code) => expect(normaliseLanguage(tag)).toBe(code));

  it("starts in a stored Persian even when the web view speaks English, with its catalog loaded", async () => {
    expect(navigator.language.startsWith("en")).toBe(true);
    localStorage.setItem("zuvo:app-lang", "fa");
    expect(await startLanguage()).toBe("fa");
    expect(translatorFor("fa").has("failure.retry")).toBe(true);
    localStorage.removeItem("zuvo:app-lang");
    localStorage.setItem("zuvo:onboarding-lang", "de-AT");
    expect(await startLanguage()).toBe("de");
  });

  it("stores a choice and notifies only on a change", () => {
    let heard = 0;
    const stop = subscribeLanguage(() => heard++);
    setLanguage("EN");
    setLanguage("fa_IR");
    stop();
    expect([heard, currentLanguage(), localStorage.getItem("zuvo:app-lang")]).toEqual([1, "fa", "fa"]);
  });

  it("keeps the page's lang and dir on every change of language, not only the first", () => {
    const root = document.createElement("html");
    const stop = followLanguage(root);
    expect([root.lang, root.dir]).toEqual(["en", "ltr"]);
    for (const [code, dir] of [["fa", "rtl"], ["de", "ltr"], ["ar", "rtl"], ["en", "ltr"]]) {
      setLanguage(code!);
      expect([root.lang, root.dir]).toEqual([code, dir]);
    }
    stop();
    setLanguage("fa");
    expect(root.lang).toBe("en");
  });
});

describe("lookup", () => {
  it("falls back to English, then to the key, and marks only Persian's own texts", async () => {
    setLanguage("fa");
    await startLanguage();
    const t = translatorFor("fa");
    expect(t("failure.retry")).toBe(`${RLM}دوباره امتحان${NB}کنید${RLM}`);
    expect(t.raw("failure.retry")).toBe("دوباره امتحان کنید");
    expect(t("nowhere.atAll")).toBe("nowhere.atAll");
    expect(t("shared")).toBe("shared");
    expect(t.dir).toBe("rtl");
    addCatalog("en", { ...en, extra: { onlyEnglish: "Only in English" } } as Catalog);
    expect(t("extra.onlyEnglish")).toBe(`Only in${NB}English`);
    expect(t.has("extra.onlyEnglish")).toBe(false);
    addCatalog("en", en);
  });

  it("shows English for namespaces a language lacks and its own for the rest", () => {
    addCatalog("en", { ...en, recipes: { title: "Recipes" }, translate: { title: "Translate" } } as Catalog);
    addCatalog("de", { translate: { title: "Übersetzen" } });
    const t = translatorFor("de");
    expect([t("recipes.title"), t("translate.title")]).toEqual(["Recipes", "Übersetzen"]);
    addCatalog("en", en);
  });

  it("splits keys at the first dot and calls function entries", () => {
    addCatalog("en", { ...en, x: { "a.b": "dotted" } } as Catalog);
    expect(translatorFor("en")("x.a.b")).toBe("dotted");
    addCatalog("en", en);
    expect(translatorFor("en")("live.moreTooLong", 5)).toBe(`This recording is${NB}5 hours long already, the${NB}longest one can be. Start a${NB}new${NB}one.`);
    expect(translatorFor("en").raw("live.importLengthLimit", 1)).toBe("Files up to 1 hour long can be imported.");
  });

  it("finds Persian and English with the same keys both ways, and no function of other arguments", () => {
    // English here is its catalog and every lazy screen's texts
    expect(catalogProblems(fa, wholeEnglish())).toEqual([]);
    const english: Catalog = { live: { moreTooLong: (n: number) => `${n}`, newTitle: "New", cantRecordThere: "No" }, shared: { untitled: "Untitled" }, recipes: { title: "Recipes" } };
    const broken: Catalog = {
      live: { moreTooLong: (a: number, b: number) => `${a}${b}`, newTitle: () => "x", extraKey: "x" },
      nowhere: { a: "b" },
    };
    expect(catalogProblems(broken, english, ["recipes"])).toEqual([
      "live.moreTooLong: 2 arguments where English takes 1",
      "live.newTitle: function where English has a string",
      "live.extraKey: a key English lacks",
      "nowhere: a namespace English lacks",
      "live.cantRecordThere: a key it lacks",
      "shared: a namespace it lacks",
    ]);
  });

  it.each([
    ["en", new PlaybackError("live.audioFetchFailed"), "Couldn't fetch the audio. Try again."],
    ["en", new TypeError("Failed to fetch"), "Couldn't open the audio. Check the connection and try again."],
    ["fa", new PlaybackError("live.noAudio"), "این ضبط صدا ندارد."],
    ["fa", new Error("piece: truncated"), "صدا باز نشد. اتصال را بررسی کنید و دوباره امتحان کنید."],
  ])("shows a failed playback in %s from the catalog: %o", async (lang, error, text) => {
    await loadCatalog("fa");
    setLanguage(lang);
    expect(playbackFailureText(error).replace(/[\u200f]/g, "").replace(/\u00a0/g, " ")).toBe(text);
  });

  it("makes the failure texts once per language, without marks", () => {
    expect(failureTexts("fa").retry).toBe(`دوباره امتحان${NB}کنید`);
    expect(failureTexts("en")).toBe(failureTexts("en"));
    expect(failureTexts("en").title).toBe(`Something went wrong${NB}here.`);
  });
});

describe("every language", () => {
  const others = UI_LANGUAGES.filter((l) => l.code !== "en");
  // each language's catalog as it ships (other tests here put small ones in their place)
  const shipped = async (code: string) => {
    await loadCatalog(code);
    const module = (await import(code === "fa" ? "../src/i18n/catalogs/fa" : `../src/i18n/catalogs/${code}/index.ts`)) as { default: Catalog };
    addCatalog(code, module.default);
  };

  it.each(others)("$english has a catalog of its own, English for what it lacks and the key when nobody has it", async ({ code, dir }) => {
    await shipped(code);
    setLanguage(code);
    const t = translatorFor(code);
    expect(t.has("common.close")).toBe(true);
    expect(t.raw("common.close")).not.toBe(translatorFor("en").raw("common.close"));
    // recipes stays English in every language but Persian; the key comes back unmarked
    if (code !== "fa") expect(t("recipes.followUpName")).toBe(`Follow-up${NB}email`);
    expect(t("nowhere.atAll")).toBe("nowhere.atAll");
    const own = t("common.close");
    if (dir === "rtl") expect([own.at(0), own.at(-1)]).toEqual([RLM, RLM]);
    else expect(own).not.toMatch(/[\u200e\u200f]/);
  });

  it.each(others)("$english describes refusals with its own texts, not the service's English", async ({ code }) => {
    await shipped(code);
    setLanguage(code);
    const t = translatorFor(code);
    expect(describeRefusal({ error: "invalid", message: "sealedKey: bad" })).toBe(t("shared.refusedOther"));
    expect(describeRefusal({ error: "limit", message: "Too long" })).toBe(t("shared.refusedLimit"));
    expect(describeRefusal({ error: "forbidden", message: "Only the owner" })).toBe(t("shared.refusedForbidden"));
    expect(t.has("shared.refusedOther")).toBe(true);
  });
});

describe("typographic rule", () => {
  it.each([
    ["Send it to the team", `Send it${NB}to${NB}the${NB}team`, "en"],
    ["Reply to: the list", `Reply to: the${NB}list`, "en"],
    ["Go to\nthe shop  \n", `Go to\nthe${NB}shop`, "en"],
    ["Wait for   (the) end.", `Wait for${NB}(the)${NB}end.`, "en"],
    ["Done. A new start", `Done. A${NB}new${NB}start`, "en"],
    ["One", "One", "en"],
    ["کتاب   را خواندم", `کتاب${NB}را${NB}خواندم`, "fa"],
    ["من به خانه رفتم", `من به${NB}خانه${NB}رفتم`, "fa"],
    ["آمدی به؟ بله رفتم", `آمدی به؟ بله${NB}رفتم`, "fa"],
    ["Bei the Sache", `Bei the${NB}Sache`, "de"],
  ])("%j becomes %j in %s", (text, expected, code) => {
    expect(keepShortWordsTogether(text, code)).toBe(expected);
  });
});

describe("formatting", () => {
  it("takes zero for 0 when given, else the plural category", () => {
    expect(plural("en", 0, { one: "# event", other: "# events" })).toBe("0 events");
    expect(plural("en", 0, { zero: "No events", one: "# event", other: "# events" })).toBe("No events");
    expect(plural("en", 1, { one: "# event", other: "# events" })).toBe("1 event");
    expect(plural("en", 1234, { one: "# event", other: "# events # #" })).toBe("1,234 events # #");
    expect(plural("ar", 2, { one: "x", two: "# two", other: "#" })).toBe(`${formatNumber("ar", 2)} two`);
    expect(formatNumber("fa", 1234.5)).toBe("۱٬۲۳۴٫۵");
  });

  it.each([
    [999, "999 B"],
    [-5, "0 B"],
    [1500, "1.5 kB"],
    [12_345_678, "12.3 MB"],
    [150_000_000, "150 MB"],
    [1_234_567_890, "1.23 GB"],
  ])("writes %i bytes as %s in English", (bytes, text) => expect(formatBytes("en", bytes)).toBe(text));

  it("formats dates in the Gregorian calendar", () => {
    expect([dateLocale("en"), dateLocale("fa"), dateLocale("zh-HK")]).toEqual(["en-GB", "fa-u-ca-gregory", "zh-HK-u-ca-gregory"]);
  });
});

describe("refusals", () => {
  it.each([
    [{ error: "unavailable", message: "m" }, "Not available yet"],
    [{ error: "forbidden", message: "Only the owner" }, "Only the owner"],
    [{ error: "forbidden" }, "Only owners and admins can do that"],
    [{ error: "rate", message: "m" }, "Too many tries. Wait a moment"],
    [{ error: "not_found", message: "m" }, "It isn't there any more"],
    [{ error: "limit", message: "Too long" }, "Too long"],
    [{ error: "limit" }, "That is over the limit"],
    [{ error: "invalid", message: "sealedKey: bad" }, "sealedKey: bad"],
    [{ error: "weird" }, "That wasn't accepted"],
  ])("describes %o in English", (refusal, text) => {
    expect(describeRefusal(refusal).replaceAll(NB, " ")).toBe(text);
  });

  it("shows only catalog texts in Persian", async () => {
    setLanguage("fa");
    await startLanguage();
    expect(describeRefusal({ error: "invalid", message: "sealedKey: bad" })).toBe(translatorFor("fa")("shared.refusedOther"));
    expect(describeRefusal({ error: "forbidden", message: "x" }).startsWith(RLM)).toBe(true);
    expect(unreachableText()).toBe(translatorFor("fa")("shared.unreachable"));
  });
});

describe("bold and mixed directions", () => {
  it("cuts at bold markers", () => {
    expect(splitBold("Go <b>now</b> or <b>later</b>.", (b, i) => `[${b}:${i}]`)).toEqual(["Go ", "[now:1]", " or ", "[later:3]", "."]);
  });

  it("keeps an English phrase and the number after it together in a Persian paragraph", () => {
    const p = arrangeWords("من با Big Blue Button 42 دقیقه حرف زدم");
    expect(p.dir).toBe("rtl");
    expect(p.words.map((w) => w.before)).toEqual(["", " ", " ", NB, NB, NB, " ", " ", " "]);
    expect(p.words.map((w) => w.dir)).toEqual([null, null, "ltr", "ltr", "ltr", null, null, null, null]);
    expect(p.text.startsWith(RLM)).toBe(true);
    const ltr = arrangeWords("Meet at کافه نادری 5 pm");
    expect(ltr.dir).toBe("ltr");
    expect(ltr.words.map((w) => w.before)).toEqual(["", " ", " ", NB, " ", " "]);
  });
});

describe("useTranslator", () => {
  it("re-renders when the language changes", async () => {
    await import("../src/i18n/catalogs/fa");
    function Retry() {
      const t = useTranslator();
      return <button type="button">{t.raw("failure.retry")}</button>;
    }
    const view = render(<Retry />);
    expect(view.getByRole("button").textContent).toBe("Try again");
    await act(async () => setLanguage("fa"));
    expect(view.getByRole("button").textContent).toBe("دوباره امتحان کنید");
  });

  it("re-renders once the catalog of a language chosen at run time comes in", async () => {
    // a page that has not loaded the Persian catalog yet
    vi.resetModules();
    const fresh = await import("../src/i18n/translator");
    const { useTranslator: useFresh } = await import("../src/i18n/react");
    function Retry() {
      const t = useFresh();
      return <button type="button" lang={t.lang}>{t.raw("failure.retry")}</button>;
    }
    const view = render(<Retry />);
    const button = () => view.container.querySelector("button")!;
    act(() => fresh.setLanguage("fa"));
    // the language changes at once; English stands in until the catalog is there
    expect(button().getAttribute("lang")).toBe("fa");
    await act(() => fresh.loadCatalog("fa"));
    expect(button().textContent).toBe("دوباره امتحان کنید");
    view.unmount();
  });
});
