// The export dialog's remembered choices (format, PDF template, parts per format, branding), which
// parts a recording offers, and the language the user reads each recording in.

export const EXPORT_KEY = "zuvo:export";
export const READING_IN_KEY = "zuvo:reading-in";
/** Recordings whose reading language is remembered; the oldest entry goes first. */
export const READING_IN_MAX = 200;

export const FORMATS = ["pdf", "markdown", "powerpoint", "csv"] as const;
export type ExportFormat = (typeof FORMATS)[number];
export const LAYOUTS = ["report", "editorial", "band"] as const;
export type PdfLayout = (typeof LAYOUTS)[number];
/** The parts in the order they are sent and shown. */
export const PARTS = ["summary", "todos", "notes", "transcript", "yourNotes"] as const;
export type ExportPart = (typeof PARTS)[number];

export interface ExportChoices {
  format: ExportFormat;
  layout: PdfLayout;
  /** The chosen parts of each format that has been changed; absent: the format's default. */
  parts: Partial<Record<ExportFormat, ExportPart[]>>;
  unbranded: boolean;
}

export const DEFAULT_CHOICES: ExportChoices = { format: "pdf", layout: "report", parts: {}, unbranded: false };

const DEFAULT_PARTS: Record<ExportFormat, readonly ExportPart[]> = {
  pdf: ["summary", "todos", "notes"],
  markdown: ["summary", "todos", "notes"],
  powerpoint: ["summary", "todos", "notes"],
  csv: ["todos", "transcript"],
};

const isOneOf = <T extends string>(list: readonly T[], value: unknown): value is T => typeof value === "string" && (list as readonly string[]).includes(value);

/** The choices in `text` (local storage's value); anything unknown or unreadable falls back to its default. */
export function parseChoices(text: string | null): ExportChoices {
  let raw: unknown;
  try {
    raw = text === null ? null : JSON.parse(text);
  } catch {
    raw = null;
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return { ...DEFAULT_CHOICES, parts: {} };
  const o = raw as Record<string, unknown>;
  const parts: ExportChoices["parts"] = {};
  if (typeof o.parts === "object" && o.parts !== null && !Array.isArray(o.parts)) {
    for (const [format, list] of Object.entries(o.parts as Record<string, unknown>)) {
      if (!isOneOf(FORMATS, format) || !Array.isArray(list)) continue;
      parts[format] = PARTS.filter((p) => list.includes(p));
    }
  }
  return {
    format: isOneOf(FORMATS, o.format) ? o.format : DEFAULT_CHOICES.format,
    layout: isOneOf(LAYOUTS, o.layout) ? o.layout : DEFAULT_CHOICES.layout,
    parts,
    unbranded: typeof o.unbranded === "boolean" ? o.unbranded : DEFAULT_CHOICES.unbranded,
  };
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function loadChoices(): ExportChoices {
  let text: string | null = null;
  try {
    text = storage()?.getItem(EXPORT_KEY) ?? null;
  } catch {
    text = null;
  }
  return parseChoices(text);
}

export function storeChoices(choices: ExportChoices): void {
  try {
    storage()?.setItem(EXPORT_KEY, JSON.stringify(choices));
  } catch {
    // a full or refused storage keeps the choices for this session only
  }
}

/** What a recording has written, which decides the parts it offers. */
export interface WrittenParts {
  summaryMarkdown: string | null;
  notesMarkdown: string | null;
  actionItems: readonly unknown[];
  transcript: readonly unknown[];
  liveTranscript?: readonly unknown[];
  yourNotes: string;
}

/** The parts the recording has, in order. */
export function offeredParts(recording: WrittenParts): ExportPart[] {
  const has: Record<ExportPart, boolean> = {
    summary: Boolean(recording.summaryMarkdown?.trim()),
    todos: recording.actionItems.length > 0,
    notes: Boolean(recording.notesMarkdown?.trim()),
    transcript: recording.transcript.length > 0 || (recording.liveTranscript?.length ?? 0) > 0,
    yourNotes: recording.yourNotes.trim() !== "",
  };
  return PARTS.filter((p) => has[p]);
}

/** The parts ticked for `format`: the stored or default ones, limited to what the recording offers. */
export function chosenParts(choices: ExportChoices, format: ExportFormat, offered: readonly ExportPart[]): ExportPart[] {
  const wanted = choices.parts[format] ?? DEFAULT_PARTS[format];
  return PARTS.filter((p) => wanted.includes(p) && offered.includes(p));
}

/** `choices` with `part` ticked or cleared for `format`, the list kept in the canonical order. */
export function togglePart(choices: ExportChoices, format: ExportFormat, part: ExportPart, offered: readonly ExportPart[]): ExportChoices {
  const now = new Set(chosenParts(choices, format, offered));
  if (!now.delete(part)) now.add(part);
  return { ...choices, parts: { ...choices.parts, [format]: PARTS.filter((p) => now.has(p)) } };
}

// --- the reading language per recording ---

/** The stored map of recording id to language, oldest first; unreadable storage gives none. */
export function parseReadingIn(text: string | null): Record<string, string> {
  try {
    const raw: unknown = text === null ? null : JSON.parse(text);
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return {};
    const out: Record<string, string> = {};
    for (const [id, language] of Object.entries(raw as Record<string, unknown>)) if (typeof language === "string") out[id] = language;
    return out;
  } catch {
    return {};
  }
}

/**
 * The map with `recordingId` read in `language` (null: the original), as the newest entry; past
 * 200 entries the oldest are dropped.
 */
export function withReadingIn(map: Record<string, string>, recordingId: string, language: string | null): Record<string, string> {
  const entries = Object.entries(map).filter(([id]) => id !== recordingId);
  if (language !== null) entries.push([recordingId, language]);
  return Object.fromEntries(entries.slice(Math.max(0, entries.length - READING_IN_MAX)));
}
