// The motion values of the tokens, for scripts.
export const easings = {
  out: [0.23, 1, 0.32, 1],
  drawer: [0.32, 0.72, 0, 1],
  inOut: [0.45, 0, 0.55, 1],
} as const;

export const fades = {
  in: { duration: 0.2, ease: easings.out },
  out: { duration: 0.18, ease: easings.inOut },
} as const;

export const springs = {
  words: { type: "spring", bounce: 0, duration: 2 },
  ui: { type: "spring", bounce: 0, duration: 0.3 },
  quick: { type: "spring", bounce: 0, duration: 0.22 },
  soft: { type: "spring", bounce: 0, duration: 0.5 },
  bouncy: { type: "spring", bounce: 0.3, visualDuration: 0.4 },
} as const;

export const listEntrance = { rise: 10, stagger: 0.05 } as const;

/** True when the user (root's data-reduced-motion) or the system asks for reduced motion. */
export function prefersReducedMotion(): boolean {
  if (typeof document === "undefined") return false;
  const own = document.documentElement.dataset.reducedMotion;
  if (own === "true") return true;
  if (own === "false") return false;
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** Seconds between the starts of two words of a reveal: 0.05 s, or less so that n words start within 1 s. */
export function wordStagger(count: number): number {
  return count > 0 ? Math.min(listEntrance.stagger, 1 / count) : listEntrance.stagger;
}
