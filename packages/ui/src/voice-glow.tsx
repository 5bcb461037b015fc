// The voice glow: the soft coloured light that follows a voice level, drawn as a stroke ring, an
// inner glow and a blurred bloom (styles in base.css). It breathes while no voice is heard and
// fades in and out as it is switched on and off. Switched off, or on a hidden page, it reads no
// level and holds its breath: nothing of it is drawn anew until it shows again.
import { useEffect, useLayoutEffect, useRef, type CSSProperties } from "react";
import { cn } from "./cn";
import { prefersReducedMotion } from "./motion";
import { usePageShown } from "./page-shown";

type Seven = readonly [string, string, string, string, string, string, string];

/** The glow's colour sets, seven colours each, for the dark and the light theme. */
export const GLOW_COLORS: Record<string, { dark: Seven; light: Seven }> = {
  colorful: {
    dark: ["rgb(255, 70, 120)", "rgb(60, 190, 255)", "rgb(175, 70, 255)", "rgb(60, 220, 130)", "rgb(255, 150, 40)", "rgb(90, 100, 255)", "rgb(40, 200, 190)"],
    light: ["rgb(255, 201, 21)", "rgb(126, 196, 255)", "rgb(180, 40, 230)", "rgb(235, 100, 160)", "rgb(255, 176, 122)", "rgb(154, 160, 255)", "rgb(127, 217, 238)"],
  },
  mono: {
    dark: ["rgb(250, 250, 245)", "rgb(200, 200, 195)", "rgb(160, 160, 155)", "rgb(230, 230, 225)", "rgb(180, 180, 175)", "rgb(215, 215, 210)", "rgb(140, 140, 135)"],
    light: ["rgb(40, 40, 38)", "rgb(90, 90, 86)", "rgb(130, 130, 125)", "rgb(60, 60, 57)", "rgb(110, 110, 105)", "rgb(75, 75, 71)", "rgb(150, 150, 145)"],
  },
  ocean: same(["rgb(0, 119, 182)", "rgb(0, 180, 216)", "rgb(72, 202, 228)", "rgb(3, 4, 94)", "rgb(0, 150, 199)", "rgb(144, 224, 239)", "rgb(2, 62, 138)"]),
  sunset: same(["rgb(255, 94, 98)", "rgb(255, 153, 102)", "rgb(255, 195, 113)", "rgb(237, 85, 131)", "rgb(186, 65, 143)", "rgb(255, 128, 80)", "rgb(250, 170, 90)"]),
  forest: same(["rgb(45, 106, 79)", "rgb(64, 145, 108)", "rgb(82, 183, 136)", "rgb(116, 198, 157)", "rgb(27, 67, 50)", "rgb(149, 213, 178)", "rgb(97, 160, 80)"]),
  candy: same(["rgb(255, 133, 200)", "rgb(190, 140, 255)", "rgb(120, 200, 255)", "rgb(255, 175, 220)", "rgb(160, 235, 210)", "rgb(255, 200, 150)", "rgb(215, 160, 255)"]),
  ice: same(["rgb(202, 240, 248)", "rgb(173, 232, 244)", "rgb(144, 224, 239)", "rgb(190, 220, 255)", "rgb(160, 200, 250)", "rgb(220, 235, 255)", "rgb(120, 190, 230)"]),
  gold: same(["rgb(255, 215, 0)", "rgb(255, 190, 60)", "rgb(230, 170, 40)", "rgb(255, 230, 120)", "rgb(210, 150, 30)", "rgb(250, 200, 90)", "rgb(190, 140, 40)"]),
};

function same(colors: Seven): { dark: Seven; light: Seven } {
  return { dark: colors, light: colors };
}

/** How the glow reads a level: its sensitivity, the level below which it hears nothing, its smoothing. */
export const GLOW_LEVEL = { sensitivity: 3.1, threshold: 0.015, attack: 0.325, release: 0.86 } as const;
/** Below this smoothed level the glow counts as idle, and breathes. */
export const GLOW_IDLE_BELOW = 0.02;

/**
 * The smoothed level after one more reading: the reading above the threshold, times the
 * sensitivity and at most 1, approached by `attack` of the distance when rising and decaying by
 * `release` per reading when falling. A reading that is no number counts as silence.
 */
export function glowLevel(smoothed: number, reading: number): number {
  const { sensitivity, threshold, attack, release } = GLOW_LEVEL;
  const heard = Number.isFinite(reading) && reading > threshold ? Math.min(1, reading * sensitivity) : 0;
  return heard > smoothed ? smoothed + (heard - smoothed) * attack : heard + (smoothed - heard) * release;
}

function fill(colors: readonly string[]): string {
  return colors.map((c, i) => `radial-gradient(40% 70% at ${8 + i * 14}% ${i % 2 ? 20 : 60}%, ${c}, transparent 70%)`).join(", ");
}

export interface VoiceGlowProps {
  /** Read once per frame: the voice level, 0..1. Without it the glow stays idle. */
  level?: () => number;
  /** Shown (fades in over 0.6 s) or not (fades out over 0.5 s). */
  active?: boolean;
  theme?: "light" | "dark";
  /** A set of `GLOW_COLORS`; "colorful" by default. */
  colors?: string;
  className?: string;
}

/** The soft coloured light that follows the voice level; it fills its positioned parent's box by default. */
export function VoiceGlow({ level, active = true, theme = "light", colors = "colorful", className }: VoiceGlowProps) {
  const root = useRef<HTMLDivElement>(null);
  const ring = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const bloom = useRef<HTMLDivElement>(null);
  const read = useRef(level);
  read.current = level;
  const smoothed = useRef(0);
  const shown = useRef(-1);
  const onScreen = usePageShown();
  const running = active && onScreen;

  // On and off: read the style first, so that the change of state is a transition (a fade) even
  // when the glow was only just put on the page.
  useLayoutEffect(() => {
    const el = root.current;
    if (!el) return;
    void getComputedStyle(el).opacity;
    el.toggleAttribute("data-active", active);
  }, [active]);

  // While it runs: the level read on every frame, the layers written when the smoothed level
  // moves. The breath runs only while it runs (data-running) and no voice is heard (data-idle).
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const paint = () => {
      const s = Math.round(smoothed.current * 1000) / 1000;
      if (s === shown.current) return;
      shown.current = s;
      el.toggleAttribute("data-idle", s < GLOW_IDLE_BELOW);
      if (ring.current) ring.current.style.opacity = String(0.25 + 0.5 * s);
      if (inner.current) inner.current.style.opacity = String(0.2 + 0.55 * s);
      if (bloom.current) {
        bloom.current.style.opacity = String(0.1 + 0.7 * s);
        bloom.current.style.transform = `scale(${1 + 0.08 * s})`;
      }
    };
    paint();
    el.toggleAttribute("data-running", running);
    // Under reduced motion it rests; it does not flicker with the voice.
    if (!running || prefersReducedMotion() || typeof requestAnimationFrame !== "function") return;
    let frame = 0;
    const tick = () => {
      const reading = read.current ? read.current() : 0;
      smoothed.current = glowLevel(smoothed.current, Math.max(0, Math.min(1, reading)));
      paint();
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [running]);

  const set = GLOW_COLORS[colors] ?? GLOW_COLORS.colorful!;
  const palette = set[theme];
  const style = {
    "--zuvo-glow-fill": fill(palette),
    "--zuvo-glow-ring": `conic-gradient(from 90deg, ${palette.join(", ")}, ${palette[0]})`,
  } as CSSProperties;
  return (
    <div ref={root} aria-hidden="true" data-voice-glow="" style={style} className={cn("zuvo-glow absolute inset-0", className)}>
      <div className="zuvo-glow-breath" data-glow-breath="">
        <div ref={bloom} className="zuvo-glow-layer zuvo-glow-bloom" data-glow-layer="bloom" />
        <div ref={inner} className="zuvo-glow-layer zuvo-glow-inner" data-glow-layer="glow" />
        <div ref={ring} className="zuvo-glow-layer zuvo-glow-ring" data-glow-layer="ring" />
      </div>
    </div>
  );
}
