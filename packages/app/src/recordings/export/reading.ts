// Reading a recording in another language: the check that finds, asks for, waits for and loads
// the translation, and the language remembered for each recording. The check reports each state
// it reaches; every wait goes through an injectable clock and ends when the check is cancelled.
import { type Clock, type Translation, translationLanguage } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { READING_IN_KEY, parseReadingIn, withReadingIn } from "./choices";
import { type ExportFailure, translateRefusal } from "./run";
import { addExportTexts } from "../../i18n/catalogs/export-en";

addExportTexts();

/** While the translation is queued or being made, the list is looked at this often, for at most this long. */
export const READING_POLL_MS = 2_500;
export const READING_LIMIT_MS = 20 * 60_000;

export type ReadingState =
  | { kind: "original" }
  /** The first look is under way. */
  | { kind: "checking"; language: string; translation: Translation | null }
  /** Queued or being made; an earlier translation may be shown meanwhile. */
  | { kind: "translating"; language: string; translation: Translation | null }
  /** Loaded; `stale`: made from an earlier version of the recording. */
  | { kind: "shown"; language: string; translation: Translation; stale: boolean }
  /** The service said no, gave up, or took too long. */
  | { kind: "refused"; language: string; translation: Translation | null; failure: ExportFailure }
  /** The list or the translation couldn't be read. */
  | { kind: "loadFailed"; language: string; translation: Translation | null };

type Call = (input: never) => Promise<unknown>;
export interface ReadingClient {
  translations: { list: Call; request: Call; get: Call };
}

interface Row {
  language: string;
  status: "queued" | "working" | "ready" | "failed";
  readable: boolean;
  stale: boolean;
  updatedAt: Date | string;
}

export interface ReadingCheck {
  recordingId: string;
  language: string;
  /** The translation shown now, if any: only a newer one is loaded. */
  shown: Translation | null;
  /** Ask for a fresh translation when the one there is stale ("Update"). */
  update?: boolean;
}

const SLOW: ExportFailure = { title: "recordingExport.failedTitle", body: "recordingExport.slow" };
const time = (d: Date | string) => new Date(d).getTime();

/** The English name of a translation language, for the messages of a refusal. */
export function languageEnglishName(code: string): string {
  return translationLanguage(code)?.english ?? code;
}

/**
 * One check of `language`: `translations.list`; a missing or failed translation (or a stale one,
 * with `update`) is asked for once; a readable one newer than `shown` is loaded with
 * `translations.get`; while it is queued or being made the list is looked at again every 2.5 s,
 * for at most 20 minutes. Reports each state through `emit`; nothing is reported once `signal`
 * is aborted.
 */
export async function checkReading(client: ReadingClient, check: ReadingCheck, emit: (state: ReadingState) => void, clock: Clock, signal?: AbortSignal): Promise<void> {
  const { recordingId, language } = check;
  const name = languageEnglishName(language);
  let shown = check.shown;
  let requested = false;
  const start = clock.now();
  const say = (state: ReadingState) => {
    if (!signal?.aborted) emit(state);
  };
  say({ kind: "checking", language, translation: shown });
  try {
    for (;;) {
      const listed = await client.translations.list({ recordingId } as never);
      if (signal?.aborted) return;
      if (isRefusal(listed)) return say({ kind: "refused", language, translation: shown, failure: translateRefusal(listed.error, name) });
      let row: Row | undefined = (listed as Row[]).find((r) => translationLanguage(r.language)?.code === language);
      const wanted = !row || row.status === "failed" || (check.update === true && row.stale && row.status === "ready");
      if (wanted) {
        if (requested) return say({ kind: "refused", language, translation: shown, failure: translateRefusal("failed", name) });
        requested = true;
        const asked = await client.translations.request({ recordingId, language } as never);
        if (signal?.aborted) return;
        if (isRefusal(asked)) return say({ kind: "refused", language, translation: shown, failure: translateRefusal(asked.error, name) });
        row = asked as Row;
      }
      const current = row!;
      if (current.readable && (shown === null || time(current.updatedAt) > time(shown.updatedAt))) {
        const got = await client.translations.get({ recordingId, language } as never);
        if (signal?.aborted) return;
        if (isRefusal(got)) return say({ kind: "refused", language, translation: shown, failure: translateRefusal(got.error, name) });
        shown = got as Translation;
      }
      const underWay = current.status === "queued" || current.status === "working";
      if (!underWay) {
        if (shown === null) return say({ kind: "refused", language, translation: null, failure: translateRefusal("failed", name) });
        return say({ kind: "shown", language, translation: shown, stale: current.stale || shown.stale });
      }
      if (clock.now() - start + READING_POLL_MS > READING_LIMIT_MS) return say({ kind: "refused", language, translation: shown, failure: SLOW });
      say({ kind: "translating", language, translation: shown });
      await clock.sleep(READING_POLL_MS, signal);
      if (signal?.aborted) return;
    }
  } catch {
    say({ kind: "loadFailed", language, translation: shown });
  }
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The language `recordingId` is read in, or null for the original. */
export function loadReadingIn(recordingId: string): string | null {
  let text: string | null = null;
  try {
    text = storage()?.getItem(READING_IN_KEY) ?? null;
  } catch {
    text = null;
  }
  const stored = parseReadingIn(text)[recordingId];
  return stored ? (translationLanguage(stored)?.code ?? null) : null;
}

/** Remembers `language` (null: the original) for `recordingId`. */
export function storeReadingIn(recordingId: string, language: string | null): void {
  try {
    const s = storage();
    if (!s) return;
    s.setItem(READING_IN_KEY, JSON.stringify(withReadingIn(parseReadingIn(s.getItem(READING_IN_KEY)), recordingId, language)));
  } catch {
    // a full or refused storage keeps the choice for this visit only
  }
}
