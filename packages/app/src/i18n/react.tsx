import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";
import { currentLanguage, subscribeLanguage, translatorFor, type Translator } from "./translator";

// The platform adapter's language, when it gives one (the desktop's gives none).
const AdapterLanguage = createContext<string | null>(null);

export function AdapterLanguageProvider({ lang, children }: { lang: string | null; children?: ReactNode }) {
  return <AdapterLanguage.Provider value={lang}>{children}</AdapterLanguage.Provider>;
}

/** The translator of the adapter's language, else of the current one; re-renders on a change. */
export function useTranslator(): Translator {
  const adapter = useContext(AdapterLanguage);
  const lang = useSyncExternalStore(subscribeLanguage, currentLanguage, () => "en");
  return translatorFor(adapter ?? lang);
}
