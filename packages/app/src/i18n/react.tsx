import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";
import { languageState, subscribeLanguage, translatorFor, type LanguageState, type Translator } from "./translator";

// The platform adapter's language, when it gives one (the desktop's gives none).
const AdapterLanguage = createContext<string | null>(null);

export function AdapterLanguageProvider({ lang, children }: { lang: string | null; children?: ReactNode }) {
  return <AdapterLanguage.Provider value={lang}>{children}</AdapterLanguage.Provider>;
}

const BEFORE_PAGE: LanguageState = { lang: "en", catalogs: 0 };

/**
 * The translator of the adapter's language, else of the current one; re-renders on a change, and
 * again once the catalog of a language chosen at run time comes in.
 */
export function useTranslator(): Translator {
  const adapter = useContext(AdapterLanguage);
  const { lang } = useSyncExternalStore(subscribeLanguage, languageState, () => BEFORE_PAGE);
  return translatorFor(adapter ?? lang);
}
