// Readable chip colours for the named colours of places, folders and tags.

export const PLACE_COLORS = {
  blue: "#3b82f6",
  green: "#1f9d55",
  purple: "#8b5cf6",
  orange: "#f97316",
  pink: "#ec4899",
  teal: "#0f9f8f",
  yellow: "#e2b007",
  brown: "#a8714a",
} as const;

export type PlaceColor = keyof typeof PLACE_COLORS;
export type Theme = "light" | "dark";
export interface ChipColors {
  bg: string;
  fg: string;
  dot: string;
}

type Rgb = [number, number, number];

const SURFACE: Record<Theme, Rgb> = { light: [0xfc, 0xfc, 0xf8], dark: [0x25, 0x25, 0x24] };

function parseHex(text: string): Rgb | undefined {
  const named = (PLACE_COLORS as Record<string, string>)[text];
  const hex = named ?? text;
  if (!/^#[0-9a-fA-F]{6}$/.test(hex)) return undefined;
  return [0, 2, 4].map((i) => parseInt(hex.slice(1 + i, 3 + i), 16)) as Rgb;
}

function toHex(c: Rgb): string {
  return "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");
}

function mix(a: Rgb, b: Rgb, w: number): Rgb {
  return a.map((v, i) => Math.round(v * w + b[i]! * (1 - w))) as Rgb;
}

function luminance(c: Rgb): number {
  const [r, g, b] = c.map((v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  }) as Rgb;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The WCAG 2 contrast ratio of two colours. */
export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

/** Background, text and dot colours of a chip in `color` (a place colour name or "#rrggbb"). */
export function chipColors(color: string, theme: Theme): ChipColors | undefined {
  const c = parseHex(color);
  if (!c) return undefined;
  const bg = mix(c, SURFACE[theme], theme === "light" ? 0.16 : 0.26);
  const toward: Rgb = theme === "light" ? [0, 0, 0] : [255, 255, 255];
  let fg = c;
  // k = 0.85, 0.80, ... 0 (in twentieths, so that the steps stay exact)
  for (let k20 = 17; contrast(fg, bg) < 4.5 && k20 >= 0; k20--) fg = mix(c, toward, k20 / 20);
  if (contrast(fg, bg) < 4.5) fg = toward;
  return { bg: toHex(bg), fg: toHex(fg), dot: toHex(c) };
}

export function hexToRgb(hex: string): Rgb | undefined {
  return parseHex(hex);
}
