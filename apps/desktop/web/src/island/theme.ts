// The island's theme: zuvo.theme as the main window writes it ("dark", "light", else the
// system's preference), read again when the system's scheme or the key changes.
import { THEME_KEY, storedTheme } from "../shell/theme";

const DARK = "(prefers-color-scheme: dark)";

export function applyTheme(): void {
  const choice = storedTheme();
  const dark = choice === "system" ? typeof matchMedia === "function" && matchMedia(DARK).matches : choice === "dark";
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.classList.toggle("light", !dark);
  root.style.colorScheme = dark ? "dark" : "light";
}

// Applies the theme now and on every change; returns the function that stops following.
export function followTheme(): () => void {
  applyTheme();
  const media = typeof matchMedia === "function" ? matchMedia(DARK) : null;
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
