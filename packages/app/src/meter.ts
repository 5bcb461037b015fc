// The level of a peak (0..1 of full scale) for meters: -60 dBFS and below show nothing, 0 dBFS
// is full, linear in decibels between.
export function meterScale(peak: number): number {
  if (!(peak > 0)) return 0;
  const db = 20 * Math.log10(peak);
  return Math.min(1, Math.max(0, (db + 60) / 60));
}

/** A recorder level event: the peaks of the two sides (no system side: null). */
export interface MeterLevel {
  elapsedMs: number;
  mic: number;
  system: number | null;
}

// The meter level of a recorder level event: the louder side (no system side counts as 0).
export function levelOf(level: MeterLevel): number {
  return meterScale(Math.max(level.mic, level.system ?? 0));
}
