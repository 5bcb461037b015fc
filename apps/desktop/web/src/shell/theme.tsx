import type { ThemeChoice, ThemeState } from "@zuvo/app";
import { DARK_QUERY, THEME_KEY, applyResolvedTheme, storedTheme, systemDark } from "@zuvo/app/theme-store";
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

const ThemeContext = createContext<ThemeState | null>(null);

export function ThemeProvider({ children }: { children?: ReactNode }) {
  const [theme, setChoice] = useState<ThemeChoice>(storedTheme);
  const [dark, setDark] = useState(systemDark);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const m = matchMedia(DARK_QUERY);
    const on = () => setDark(m.matches);
    m.addEventListener("change", on);
    return () => m.removeEventListener("change", on);
  }, []);
  const resolvedTheme = theme === "system" ? (dark ? "dark" : "light") : theme;
  useEffect(() => applyResolvedTheme(resolvedTheme), [resolvedTheme]);
  const setTheme = useCallback((x: string) => {
    const next: ThemeChoice = x === "light" || x === "dark" ? x : "system";
    try {
      if (next === "system") localStorage.removeItem(THEME_KEY);
      else localStorage.setItem(THEME_KEY, next);
    } catch {
      // storage refused: the choice holds for this page
    }
    setChoice(next);
  }, []);
  const value = useMemo(() => ({ theme, resolvedTheme, setTheme }), [theme, resolvedTheme, setTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  const v = useContext(ThemeContext);
  if (!v) throw new Error("ThemeProvider is missing");
  return v;
}
