// Lookup by key with the fallback to English, the current language of the page and the texts
// shown for service refusals. English ships in the page's script; every other catalog is its
// own chunk, loaded when the language is chosen (before the first render, by `startLanguage`).
// The English texts only a lazy screen shows come with that screen's chunk (`addTexts`).
import { isRefusal } from "@zuvo/contract/refusal";
import type { Catalog, Entry } from "./catalog";
import en from "./catalogs/en";
import { keepShortWordsTogether } from "./format";
import { languageDirection, normaliseLanguage, type Direction } from "./languages";

const RLM = "\u200F";
const APP_LANG_KEY = "zuvo:app-lang";
const ONBOARDING_LANG_KEY = "zuvo:onboarding-lang";

const LOADERS: Record<string, () => Promise<{ default: Catalog }>> = {
  fa: () => import("./catalogs/fa"),
  ar: () => import("./catalogs/ar"),
  tr: () => import("./catalogs/tr"),
  de: () => import("./catalogs/de"),
  fr: () => import("./catalogs/fr"),
  es: () => import("./catalogs/es"),
  pt: () => import("./catalogs/pt"),
  ru: () => import("./catalogs/ru"),
  hi: () => import("./catalogs/hi"),
  "zh-CN": () => import("./catalogs/zh-CN"),
  "zh-HK": () => import("./catalogs/zh-HK"),
  af: () => import("./catalogs/af"),
};
const catalogs = new Map<string, Catalog>([["en", en]]);
const loading = new Map<string, Promise<void>>();

/** Loads the catalog of `code` when it has one of its own; languages without one show English. */
export function loadCatalog(code: string): Promise<void> {
  if (catalogs.has(code)) return Promise.resolve();
  const load = LOADERS[code];
  if (!load) return Promise.resolve();
  let pending = loading.get(code);
  if (!pending) {
    pending = load().then((module) => {
      catalogs.set(code, module.default);
    });
    loading.set(code, pending);
  }
  return pending;
}

/** Adds or replaces the catalog of a language. */
export function addCatalog(code: string, catalog: Catalog): void {
  catalogs.set(code, catalog);
}

// Namespaces that came with a screen's chunk, by language; looked up after the language's catalog.
const added = new Map<string, Catalog>();

/**
 * Adds namespaces to a language's texts: a lazy screen's own, which its chunk's modules add in
 * their bodies, before anything of theirs renders. Adding them again changes nothing.
 */
export function addTexts(code: string, namespaces: Catalog): void {
  let texts = added.get(code);
  if (!texts) added.set(code, (texts = {}));
  Object.assign(texts, namespaces);
}

export interface Translator {
  (key: string, ...args: unknown[]): string;
  readonly lang: string;
  readonly dir: Direction;
  /** Whether this language's own catalog has the key (English not counted). */
  has(key: string): boolean;
  /** The text without the typographic rule and without direction marks. */
  raw(key: string, ...args: unknown[]): string;
}

function find(catalog: Catalog | undefined, key: string): Entry | undefined {
  if (!catalog) return undefined;
  const dot = key.indexOf(".");
  if (dot < 0) return undefined;
  const ns = catalog[key.slice(0, dot)];
  return ns && Object.hasOwn(ns, key.slice(dot + 1)) ? ns[key.slice(dot + 1)] : undefined;
}

/** The entry of `key` in a language's catalog or in the texts added to it. */
const entryOf = (code: string, key: string) => find(catalogs.get(code), key) ?? find(added.get(code), key);

const make = (entry: Entry, args: unknown[]) => (typeof entry === "function" ? entry(...args) : entry);

const translators = new Map<string, Translator>();
export function translatorFor(code: string): Translator {
  let t = translators.get(code);
  if (t) return t;
  const dir = languageDirection(code);
  const lookup = (key: string, args: unknown[]) => {
    const own = entryOf(code, key);
    if (own !== undefined) return { text: make(own, args), from: code, own: true };
    const english = entryOf("en", key);
    if (english !== undefined) return { text: make(english, args), from: "en", own: false };
    return { text: key, from: "en", own: false, missing: true };
  };
  const translate = (key: string, ...args: unknown[]) => {
    const found = lookup(key, args);
    if ("missing" in found) return found.text;
    const text = keepShortWordsTogether(found.text, found.from);
    return dir === "rtl" && found.own ? RLM + text + RLM : text;
  };
  t = Object.assign(translate, {
    lang: code,
    dir,
    has: (key: string) => entryOf(code, key) !== undefined,
    raw: (key: string, ...args: unknown[]) => lookup(key, args).text,
  });
  translators.set(code, t);
  return t;
}

// The current language of the page.
let current = "en";
const listeners = new Set<() => void>();

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

function stored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** The language a page starts in: stored choice, then the onboarding choice, then the web view's. */
export function chooseLanguage(): string {
  if (typeof window === "undefined") return "en";
  const chosen = stored(APP_LANG_KEY) ?? stored(ONBOARDING_LANG_KEY);
  if (chosen) return normaliseLanguage(chosen);
  return normaliseLanguage(typeof navigator === "undefined" ? "" : navigator.language);
}

/** Chooses the page's language and loads its catalog; call before the first render. */
export async function startLanguage(): Promise<string> {
  const code = chooseLanguage();
  await loadCatalog(code);
  current = code;
  return code;
}

export function currentLanguage(): string {
  return current;
}

export function currentTranslator(): Translator {
  return translatorFor(current);
}

/** What the page's language store holds: the language, and a count of the catalogs that came in. */
export interface LanguageState {
  readonly lang: string;
  readonly catalogs: number;
}
let state: LanguageState = { lang: current, catalogs: 0 };

/**
 * The language store's value for React: a new value when the language changes and when its
 * catalog comes in after the change (its texts change while the language stays the same).
 */
export function languageState(): LanguageState {
  if (state.lang !== current) state = { lang: current, catalogs: state.catalogs };
  return state;
}

export function subscribeLanguage(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function notify() {
  for (const listener of [...listeners]) listener();
}

/**
 * Keeps an element's `lang` and `dir` (the page's root: its direction, and the fonts chosen by
 * language) on the current language, now and after every change; answers the undo.
 */
export function followLanguage(root: HTMLElement): () => void {
  const apply = () => {
    root.lang = current;
    root.dir = languageDirection(current);
  };
  apply();
  return subscribeLanguage(apply);
}

/** Stores and makes current a language; subscribers hear of it, and again once its catalog is in. */
export function setLanguage(code: string): void {
  const next = normaliseLanguage(code);
  try {
    storage()?.setItem(APP_LANG_KEY, next);
  } catch {
    // A storage failure only loses the choice for the next start.
  }
  if (next === current) return;
  current = next;
  notify();
  if (!catalogs.has(next) && LOADERS[next]) {
    loadCatalog(next).then(
      () => {
        if (current !== next) return;
        state = { lang: current, catalogs: state.catalogs + 1 };
        notify();
      },
      () => {},
    );
  }
}

/** The text shown for a service refusal, in the current language. */
export function describeRefusal(refusal: { error: string; message?: string }): string {
  const t = currentTranslator();
  const english = t.lang === "en";
  const message = english && typeof refusal.message === "string" && refusal.message !== "" ? refusal.message : null;
  switch (refusal.error) {
    case "unavailable":
      return t("shared.notAvailable");
    case "forbidden":
      return message ?? t("shared.refusedForbidden");
    case "rate":
      return t("shared.refusedRate");
    case "not_found":
      return t("shared.refusedGone");
    case "limit":
      return message ?? t("shared.refusedLimit");
    default:
      return message ?? t("shared.refusedOther");
  }
}

export const UNREACHABLE_ENGLISH = "Couldn't reach the server";
/** The text shown when a call fails outright. */
export function unreachableText(): string {
  return currentTranslator()("shared.unreachable");
}

/** Runs one service call: its refusal's text, the unreachable text when it didn't answer, or null when it went through. */
export async function attempt(call: () => Promise<unknown>): Promise<string | null> {
  try {
    const answer = await call();
    return isRefusal(answer) ? describeRefusal(answer) : null;
  } catch {
    return unreachableText();
  }
}

const failureCache = new Map<string, Record<string, string>>();
/** Every text of the `failure` namespace in a language, without direction marks; made once. */
export function failureTexts(code: string): Record<string, string> {
  let texts = failureCache.get(code);
  if (!texts) {
    const t = translatorFor(code);
    texts = {};
    for (const key of Object.keys(catalogs.get("en")!.failure ?? {})) {
      const own = t.has(`failure.${key}`);
      texts[key] = keepShortWordsTogether(t.raw(`failure.${key}`), own ? code : "en");
    }
    if (catalogs.has(code) || !LOADERS[code]) failureCache.set(code, texts);
  }
  return texts;
}

/** Cuts a text at "<b>…</b>" pairs; the bold pieces go through `render` with their index. */
export function splitBold<R>(text: string, render: (bold: string, index: number) => R): (string | R)[] {
  const pieces = text.split(/<b>([\s\S]*?)<\/b>/);
  return pieces
    .map((piece, i) => (i % 2 === 1 ? render(piece, i) : piece))
    .filter((piece) => piece !== "");
}

export { APP_LANG_KEY, ONBOARDING_LANG_KEY };
