import type { ThemeChoice, ThemeState } from "@zuvo/app";
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

export const THEME_KEY = "zuvo.theme";
const DARK = "(prefers-color-scheme: dark)";

const ThemeContext = createContext<ThemeState | null>(null);

export function storedTheme(): ThemeChoice {
  try {
    const v = localStorage.getItem(THEME_KEY);
    return v === "light" || v === "dark" ? v : "system";
  } catch {
    return "system";
  }
}

function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(DARK).matches;
}

export function ThemeProvider({ children }: { children?: ReactNode }) {
  const [theme, setChoice] = useState<ThemeChoice>(storedTheme);
  const [dark, setDark] = useState(systemDark);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const m = matchMedia(DARK);
    const on = () => setDark(m.matches);
    m.addEventListener("change", on);
    return () => m.removeEventListener("change", on);
  }, []);
  const resolvedTheme = theme === "system" ? (dark ? "dark" : "light") : theme;
  useEffect(() => {
    const root = document.documentElement;
    root.classList.toggle("dark", resolvedTheme === "dark");
    root.classList.toggle("light", resolvedTheme === "light");
    root.style.colorScheme = resolvedTheme;
  }, [resolvedTheme]);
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
