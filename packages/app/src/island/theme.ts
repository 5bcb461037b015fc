// The island's theme: zuvo.theme as the main window writes it ("dark", "light", else the
// system's preference), read again when the system's scheme or the key changes.
import { DARK_QUERY, THEME_KEY, applyResolvedTheme, storedTheme, systemDark } from "../theme-store";

export function applyTheme(): void {
  const choice = storedTheme();
  applyResolvedTheme(choice === "system" ? (systemDark() ? "dark" : "light") : choice);
}

// Applies the theme now and on every change; returns the function that stops following.
export function followTheme(): () => void {
  applyTheme();
  const media = typeof matchMedia === "function" ? matchMedia(DARK_QUERY) : null;
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === THEME_KEY) applyTheme();
  };
  media?.addEventListener("change", applyTheme);
  window.addEventListener("storage", onStorage);
  return () => {
    media?.removeEventListener("change", applyTheme);
    window.removeEventListener("storage", onStorage);
  };
}
