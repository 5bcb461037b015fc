// A place's limits, its tags as typed and where the computer is now.

export const NAME_MAX = 60;
export const TAGS_MAX = 10;
export const TAG_MAX = 30;
export const RADII = [50, 100, 200, 500, 1000, 2000, 5000] as const;
export const DEFAULT_RADIUS = 100;
/** The longest a location lookup may take. */
export const LOCATE_TIMEOUT_MS = 15_000;

// Latin, Arabic and CJK commas (full-width, ideographic, small and half-width ideographic).
const COMMAS = /[,\u060c\uff0c\u3001\ufe50\uff64]/;

/**
 * The tags of a typed text: split at the commas, each trimmed and cut to 30 characters, empty ones
 * and repeats (compared exactly) left out, at most 10.
 */
export function parseTags(text: string): string[] {
  const tags: string[] = [];
  for (const part of text.split(COMMAS)) {
    const tag = Array.from(part.trim()).slice(0, TAG_MAX).join("").trim();
    if (tag !== "" && !tags.includes(tag)) tags.push(tag);
    if (tags.length === TAGS_MAX) break;
  }
  return tags;
}

/** The radius choices, with a stored value that isn't one of them added in its place. */
export function radiusChoices(stored: number | null): number[] {
  const all: number[] = [...RADII];
  if (stored !== null && !all.includes(stored)) all.push(stored);
  return all.sort((a, b) => a - b);
}

/** A radius as "<n> m" below 1,000 m and in kilometres from there. */
export function radiusParts(radiusM: number): { value: number; unit: "m" | "km" } {
  return radiusM >= 1000 ? { value: Math.round(radiusM / 100) / 10, unit: "km" } : { value: radiusM, unit: "m" };
}

export type Located = { lat: number; lng: number } | { error: "denied" | "failed" };

interface GeolocationLike {
  getCurrentPosition(ok: (p: { coords: { latitude: number; longitude: number } }) => void, fail: (e: { code: number }) => void, options?: PositionOptions): void;
}

const PERMISSION_DENIED = 1;
const isCoordinate = (v: unknown, limit: number): v is number => typeof v === "number" && Number.isFinite(v) && Math.abs(v) <= limit;

/**
 * Where the computer is: the host's own lookup first; when the host has none, or answers that it
 * can't, the page's geolocation with high accuracy. Whatever takes longer than 15 s has failed.
 */
export async function locate(hostLocate: (() => Promise<unknown>) | undefined, geolocation: GeolocationLike | undefined, timeoutMs = LOCATE_TIMEOUT_MS): Promise<Located> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<Located>((resolve) => {
    timer = setTimeout(() => resolve({ error: "failed" }), timeoutMs);
  });
  try {
    return await Promise.race([lookUp(hostLocate, geolocation, timeoutMs), late]);
  } finally {
    clearTimeout(timer);
  }
}

async function lookUp(hostLocate: (() => Promise<unknown>) | undefined, geolocation: GeolocationLike | undefined, timeoutMs: number): Promise<Located> {
  if (hostLocate) {
    let answer: unknown;
    try {
      answer = await hostLocate();
    } catch {
      answer = { error: "failed" };
    }
    const a = (answer ?? {}) as Record<string, unknown>;
    if (isCoordinate(a.lat, 90) && isCoordinate(a.lng, 180)) return { lat: a.lat, lng: a.lng };
    if (a.error === "denied") return { error: "denied" };
    if (a.error !== "unsupported") return { error: "failed" };
  }
  if (!geolocation) return { error: "failed" };
  return new Promise<Located>((resolve) => {
    try {
      geolocation.getCurrentPosition(
        (p) => {
          const { latitude, longitude } = p.coords;
          resolve(isCoordinate(latitude, 90) && isCoordinate(longitude, 180) ? { lat: latitude, lng: longitude } : { error: "failed" });
        },
        (e) => resolve({ error: e.code === PERMISSION_DENIED ? "denied" : "failed" }),
        { enableHighAccuracy: true, timeout: timeoutMs, maximumAge: 0 },
      );
    } catch {
      resolve({ error: "failed" });
    }
  });
}

/** The named place colours, in the order they are offered. */
export const COLOUR_NAMES = ["blue", "green", "purple", "orange", "pink", "teal", "yellow", "brown"] as const;

/** Whether another of `places` than `self` already has `colour` (a colour code compared without case). */
export function colourTaken(places: readonly { id: string; color?: string | null }[], self: string, colour: string): boolean {
  const same = colour.toLowerCase();
  return places.some((p) => p.id !== self && (p.color ?? "").toLowerCase() === same);
}

/** A typed colour code as "#rrggbb" (the hash optional, three-digit codes doubled), or null. */
export function colourCode(typed: string): string | null {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(typed.trim());
  if (!m) return null;
  const hex = m[1]!.length === 3 ? [...m[1]!].map((c) => c + c).join("") : m[1]!;
  return `#${hex.toLowerCase()}`;
}

/** Hue (0..360), shade (saturation, 0..100) and brightness (0..100) as "#rrggbb". */
export function hsvToHex(hue: number, shade: number, brightness: number): string {
  const s = Math.max(0, Math.min(100, shade)) / 100;
  const v = Math.max(0, Math.min(100, brightness)) / 100;
  const h = (((hue % 360) + 360) % 360) / 60;
  const channel = (n: number) => {
    const k = (n + h) % 6;
    return Math.round(255 * (v - v * s * Math.max(0, Math.min(k, 4 - k, 1))));
  };
  return `#${[channel(5), channel(3), channel(1)].map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

/** The hue, shade and brightness of "#rrggbb" (whole numbers). */
export function hexToHsv(hex: string): { hue: number; shade: number; brightness: number } {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255) as [number, number, number];
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let hue = 0;
  if (d > 0) hue = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return { hue: Math.round((hue * 60 + 360) % 360), shade: Math.round(max === 0 ? 0 : (d / max) * 100), brightness: Math.round(max * 100) };
}
