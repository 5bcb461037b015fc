import { formatNumber } from "../i18n/format";

/** Elapsed recording time as m:ss, or h:mm:ss from one hour on, in the language's digits. */
export function clockText(seconds: number, lang: string): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const n = (v: number, digits: number) => formatNumber(lang, v, { minimumIntegerDigits: digits, useGrouping: false });
  return h > 0 ? `${n(h, 1)}:${n(m, 2)}:${n(s, 2)}` : `${n(m, 1)}:${n(s, 2)}`;
}
