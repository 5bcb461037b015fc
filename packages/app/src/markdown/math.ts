// Formulas: the formula library is its own chunk, loaded once, the first time a text holds math.
// TeX becomes MathML text (errors thrown, nothing trusted, at most MAX_EXPANSIONS macro
// expansions), which passes the strict whitelist before anything is built from it. Results are
// kept per mode and source, the oldest dropped first.
import { sanitizeMathML, type MathElement } from "./mathml";

export const MAX_EXPANSIONS = 200;
export const FORMULA_CACHE = 400;

interface Renderer {
  renderToString(tex: string, options: Record<string, unknown>): string;
}

let renderer: Renderer | null = null;
let loading: Promise<void> | null = null;
const listeners = new Set<() => void>();
const cache = new Map<string, MathElement | null>();

/** Whether a text holds something that may be math: `$`, `\(` or `\[`. */
export function mayHoldMath(text: string): boolean {
  return text.includes("$") || text.includes("\\(") || text.includes("\\[");
}

/** Loads the formula library once; later calls share the first load. */
export function loadMath(): Promise<void> {
  loading ??= import("temml").then(
    (module) => {
      renderer = (module.default ?? module) as Renderer;
      for (const listener of [...listeners]) listener();
    },
    (error: unknown) => {
      // a failed load may be tried again by the next text with math
      loading = null;
      throw error;
    },
  );
  return loading;
}

export function mathLoaded(): boolean {
  return renderer !== null;
}

export function subscribeMath(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** The whitelisted MathML of a formula; null when it fails (its source is shown instead) or the library is not loaded. */
export function renderFormula(tex: string, display: boolean): MathElement | null {
  if (!renderer) return null;
  const key = `${display ? "D" : "I"}${tex}`;
  if (cache.has(key)) return cache.get(key)!;
  let tree: MathElement | null = null;
  try {
    const markup = renderer.renderToString(tex, {
      displayMode: display,
      throwOnError: true,
      trust: false,
      strict: false,
      maxExpand: MAX_EXPANSIONS,
      macros: {},
    });
    tree = sanitizeMathML(markup);
  } catch {
    tree = null;
  }
  cache.set(key, tree);
  if (cache.size > FORMULA_CACHE) cache.delete(cache.keys().next().value!);
  return tree;
}

/** How many formulas are kept (for tests). */
export function cachedFormulas(): number {
  return cache.size;
}
