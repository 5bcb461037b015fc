// Where the main window keeps the theme choice; the island follows the same key.
import type { ThemeChoice } from "./platform";

export const THEME_KEY = "zuvo.theme";

export function storedTheme(): ThemeChoice {
  try {
    const v = localStorage.getItem(THEME_KEY);
    return v === "light" || v === "dark" ? v : "system";
  } catch {
    return "system";
  }
}

export const DARK_QUERY = "(prefers-color-scheme: dark)";

export function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches;
}

/** Marks the document dark or light (its class and colour scheme). */
export function applyResolvedTheme(resolved: "dark" | "light"): void {
  const root = document.documentElement;
  root.classList.toggle("dark", resolved === "dark");
  root.classList.toggle("light", resolved === "light");
  root.style.colorScheme = resolved;
}
