// The thirteen interface languages, in the order of the language pickers.

export type Direction = "ltr" | "rtl";
export interface UiLanguage {
  code: string;
  name: string;
  english: string;
  dir: Direction;
}

export const UI_LANGUAGES: readonly UiLanguage[] = [
  { code: "en", name: "English", english: "English", dir: "ltr" },
  { code: "fa", name: "فارسی", english: "Persian", dir: "rtl" },
  { code: "ar", name: "العربية", english: "Arabic", dir: "rtl" },
  { code: "tr", name: "Türkçe", english: "Turkish", dir: "ltr" },
  { code: "de", name: "Deutsch", english: "German", dir: "ltr" },
  { code: "fr", name: "Français", english: "French", dir: "ltr" },
  { code: "es", name: "Español", english: "Spanish", dir: "ltr" },
  { code: "pt", name: "Português", english: "Portuguese", dir: "ltr" },
  { code: "ru", name: "Русский", english: "Russian", dir: "ltr" },
  { code: "hi", name: "हिन्दी", english: "Hindi", dir: "ltr" },
  { code: "zh-CN", name: "简体中文", english: "Chinese, Simplified", dir: "ltr" },
  { code: "zh-HK", name: "繁體中文（香港）", english: "Chinese, Traditional", dir: "ltr" },
  { code: "af", name: "Afrikaans", english: "Afrikaans", dir: "ltr" },
];

/** The interface language of any language tag ("en" when none fits). */
export function normaliseLanguage(tag: string | null | undefined): string {
  if (!tag) return "en";
  const lower = tag.toLowerCase().replace("_", "-");
  const exact = UI_LANGUAGES.find((l) => l.code.toLowerCase() === lower);
  if (exact) return exact.code;
  if (lower.startsWith("zh")) return /-(hk|mo|tw|hant)/.test(lower) ? "zh-HK" : "zh-CN";
  const base = lower.split("-")[0];
  return UI_LANGUAGES.find((l) => l.code === base)?.code ?? "en";
}

export function languageDirection(code: string): Direction {
  return code === "fa" || code === "ar" ? "rtl" : "ltr";
}
