// Persian: the one word used for each of the interface's recurring concepts.
import type { GlossaryTerm } from "../catalog";

export const glossary: readonly GlossaryTerm[] = [
  { en: "recording", use: "ضبط", avoid: [] },
  { en: "transcript", use: "رونوشت", avoid: [] },
  { en: "summary", use: "خلاصه", avoid: [] },
  { en: "workspace", use: "فضای کاری", avoid: [] },
  { en: "folder", use: "پوشه", avoid: [] },
  { en: "meeting", use: "جلسه", avoid: ["نشست"] },
  { en: "calendar", use: "تقویم", avoid: [] },
  { en: "assistant", use: "دستیار", avoid: [] },
  { en: "note", use: "یادداشت", avoid: [] },
  { en: "place", use: "مکان", avoid: [] },
  { en: "speaker", use: "گوینده", avoid: [] },
  { en: "settings", use: "تنظیمات", avoid: [] },
  { en: "download", use: "بارگیری", avoid: ["دانلود"] },
  { en: "upload", use: "بارگذاری", avoid: ["آپلود"] },
  { en: "link", use: "پیوند", avoid: ["لینک"] },
  { en: "microphone", use: "میکروفون", avoid: [] },
];
