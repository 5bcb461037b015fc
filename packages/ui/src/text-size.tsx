import { useSyncExternalStore } from "react";
import { cn } from "./cn";

export type TextSize = "small" | "default" | "large" | "larger";
export const TEXT_SIZES: readonly TextSize[] = ["small", "default", "large", "larger"];
export const TEXT_SIZE_KEY = "zuvo:text-size";
export const TEXT_SCALE: Record<TextSize, number> = { small: 0.9, default: 1, large: 1.12, larger: 1.25 };

const listeners = new Set<() => void>();

function isTextSize(value: unknown): value is TextSize {
  return typeof value === "string" && (TEXT_SIZES as readonly string[]).includes(value);
}

export function getTextSize(): TextSize {
  try {
    const stored = localStorage.getItem(TEXT_SIZE_KEY);
    return isTextSize(stored) ? stored : "default";
  } catch {
    return "default";
  }
}

/** Marks the root element with the size (no mark for the default). */
export function applyTextSize(size: TextSize = getTextSize()): void {
  const root = document.documentElement;
  if (size === "default") root.removeAttribute("data-text-size");
  else root.setAttribute("data-text-size", size);
}

export function setTextSize(size: TextSize): void {
  try {
    if (size === "default") localStorage.removeItem(TEXT_SIZE_KEY);
    else localStorage.setItem(TEXT_SIZE_KEY, size);
  } catch {
    // storage refused: the choice holds for this page only
  }
  current = size;
  applyTextSize(size);
  for (const l of [...listeners]) l();
}

let current: TextSize | undefined;

export function subscribeTextSize(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useTextSize(): TextSize {
  return useSyncExternalStore(subscribeTextSize, () => current ?? getTextSize());
}

const SAMPLE_PX: Record<TextSize, number> = { small: 12, default: 14, large: 16, larger: 18.5 };
const NAMES: Record<TextSize, string> = { small: "Small", default: "Default", large: "Large", larger: "Larger" };

export function TextSizeControl({ label = "Text size", names = NAMES }: { label?: string; names?: Record<TextSize, string> }) {
  const size = useTextSize();
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-pill bg-chip p-0.5">
      {TEXT_SIZES.map((s) => (
        <button
          key={s}
          type="button"
          role="radio"
          aria-checked={s === size}
          aria-label={names[s]}
          onClick={() => setTextSize(s)}
          className={cn(
            "press h-8 min-w-10 rounded-pill px-2 text-soft",
            s === size && "bg-card text-fg shadow-quiet",
          )}
          style={{ fontSize: `${SAMPLE_PX[s]}px` }}
        >
          Aa
        </button>
      ))}
    </div>
  );
}
