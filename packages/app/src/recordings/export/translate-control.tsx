// The recording page's "Translate" control: the language the recording is read in, its picker,
// the state of the translation under it, and the recording as it is shown (its summary, notes,
// to-dos and transcript in the chosen language while a translation is shown).
import { useClient } from "@zuvo/api-client";
import { TRANSLATION_LANGUAGES, overlayTranslation, realClock, translationLanguage, type Clock, type Language, type RecordingDetail } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { Translate } from "@zuvo/icons";
import { PillButton, cn } from "@zuvo/ui";
import { useCallback, useEffect, useId, useMemo, useRef, useState } from "react";
import { useTranslator } from "../../i18n/react";
import type { Translator } from "../../i18n/translator";
import { useDismiss } from "../dismiss";
import { checkReading, loadReadingIn, storeReadingIn, type ReadingState } from "./reading";
import { addExportTexts } from "../../i18n/catalogs/export-en";
import { addRecordingPageTexts } from "../../i18n/catalogs/recording-en";

addExportTexts();
addRecordingPageTexts();

type Written = Pick<RecordingDetail, "id" | "status" | "language" | "summaryMarkdown" | "notesMarkdown" | "actionItems" | "transcript">;

/** Whether the recording can be read in another language: finished, with something written. */
export function canTranslate(r: Written): boolean {
  return r.status === "ready" && (Boolean(r.summaryMarkdown?.trim()) || Boolean(r.notesMarkdown?.trim()) || r.transcript.length > 0);
}

/** What changes when the recording's written parts change. */
function writtenMark(r: Written): string {
  const last = r.transcript[r.transcript.length - 1];
  return JSON.stringify([r.summaryMarkdown, r.notesMarkdown, r.actionItems.map((a) => a.text), r.transcript.length, last?.t ?? null, last?.s ?? null]);
}

export interface Reading<R extends Written> {
  /** The chosen language, or null for the original. */
  language: string | null;
  state: ReadingState;
  /** The recording as shown: translated while a translation is loaded. */
  shown: R;
  offered: boolean;
  pick: (language: string | null) => void;
  update: () => void;
  retry: () => void;
}

/**
 * The reading language of `recording`, restored from storage on opening, and the check that runs
 * whenever the language is picked, "Update" or "Try again" is pressed, or the written parts change.
 */
export function useReading<R extends Written>(recording: R, clock: Clock = realClock): Reading<R> {
  const client = useClient();
  const id = recording.id;
  const offered = canTranslate(recording);
  const [language, setLanguage] = useState<string | null>(() => loadReadingIn(id));
  const [state, setState] = useState<ReadingState>({ kind: "original" });
  const [turn, setTurn] = useState<{ n: number; update: boolean }>({ n: 0, update: false });
  const clockRef = useRef(clock);
  clockRef.current = clock;
  const shownRef = useRef<ReadingState>(state);
  shownRef.current = state;
  const mark = writtenMark(recording);

  useEffect(() => {
    if (language === null || !offered) {
      setState({ kind: "original" });
      return;
    }
    const now = shownRef.current;
    const translation = now.kind !== "original" && now.language === language ? now.translation : null;
    const controller = new AbortController();
    void checkReading(client as never, { recordingId: id, language, shown: translation, update: turn.update }, setState, clockRef.current, controller.signal);
    return () => controller.abort();
  }, [client, id, language, offered, mark, turn]);

  const pick = useCallback(
    (next: string | null) => {
      storeReadingIn(id, next);
      setLanguage(next);
      setTurn((x) => ({ n: x.n + 1, update: false }));
    },
    [id],
  );
  const update = useCallback(() => setTurn((x) => ({ n: x.n + 1, update: true })), []);
  const retry = useCallback(() => setTurn((x) => ({ n: x.n + 1, update: false })), []);
  const translation = state.kind === "original" ? null : state.translation;
  const shown = useMemo(() => (translation ? overlayTranslation(recording, translation) : recording), [recording, translation]);
  return { language: offered ? language : null, state, shown, offered, pick, update, retry };
}

/** A language's name in the interface language, else its English name. */
export function languageLabel(lang: string, code: string): string {
  const english = translationLanguage(code)?.english ?? code;
  try {
    return new Intl.DisplayNames([lang], { type: "language", fallback: "none" }).of(code) ?? english;
  } catch {
    return english;
  }
}

const fold = (text: string) =>
  text
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase();

/** The languages offered by the picker: those already on the recording, suggested ones, and the rest; `query` filters them all. */
export function pickerGroups(lang: string, own: string | null, onRecording: readonly string[], suggested: readonly string[], query: string) {
  const words = fold(query).split(/\s+/).filter(Boolean);
  const matches = (l: Language) => {
    const hay = fold(`${l.english} ${l.name} ${languageLabel(lang, l.code)} ${l.code}`);
    return words.every((w) => hay.includes(w));
  };
  const take = new Set<string>(own ? [own] : []);
  const group = (codes: readonly string[]) => {
    const out: Language[] = [];
    for (const code of codes) {
      const l = translationLanguage(code);
      if (!l || take.has(l.code)) continue;
      take.add(l.code);
      if (matches(l)) out.push(l);
    }
    return out;
  };
  const here = group(onRecording);
  const suggest = group(suggested);
  const rest = group(TRANSLATION_LANGUAGES.map((l) => l.code));
  return { here, suggest, rest };
}

function suggestedCodes(lang: string): string[] {
  const browser = typeof navigator !== "undefined" ? navigator.languages ?? [] : [];
  return [lang, ...browser];
}

function failureText(t: Translator, state: Extract<ReadingState, { kind: "refused" }>): string {
  const { failure } = state;
  if (failure.text) return failure.text;
  return t(failure.body, ...(failure.args ? [languageLabel(t.lang, state.language)] : []));
}

export function TranslateControl<R extends Written>({ reading, recording }: { reading: Reading<R>; recording: R }) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  if (!reading.offered) return null;
  const { state, language } = reading;
  const name = language ? languageLabel(t.lang, language) : "";
  const showing = state.kind !== "original" && state.translation !== null;
  const link = "press text-meta font-medium text-primary underline-offset-2 hover:underline";
  let line: React.ReactNode = null;
  if (state.kind === "translating") {
    line = <span data-translating="">{t("recordingExport.translatingInto", name)}</span>;
  } else if (state.kind === "refused") {
    line = <span role="alert" className="text-record">{failureText(t, state)}</span>;
  } else if (state.kind === "loadFailed") {
    line = (
      <span role="alert" className="text-record">
        {t("recordingExport.translationLoadFailed")}{" "}
        <button type="button" className={link} onClick={reading.retry}>
          {t("recordingPage.tryAgain")}
        </button>
      </span>
    );
  }
  return (
    <div data-translate="" className="flex flex-col gap-1">
      <div ref={box} className="relative">
        <PillButton onClick={() => setOpen((o) => !o)} aria-expanded={open} aria-haspopup="dialog" data-translate-button="">
          <Translate />
          {showing ? t("recordingExport.readingIn", name) : t("recordingExport.translate")}
        </PillButton>
        {open ? (
          <LanguagePicker
            recordingId={recording.id}
            own={translationLanguage(recording.language)?.code ?? null}
            current={language}
            onPick={(code) => {
              setOpen(false);
              reading.pick(code);
            }}
          />
        ) : null}
      </div>
      {showing || line ? (
        <div className="flex flex-wrap items-center gap-x-3 gap-y-1 text-meta text-soft" aria-live="polite" data-translate-state={state.kind}>
          {showing ? (
            <>
              <span data-translated-by-ai="">{t("recordingExport.translatedByAi")}</span>
              <button type="button" className={link} onClick={() => reading.pick(null)}>
                {t("recordingExport.showOriginal")}
              </button>
            </>
          ) : null}
          {state.kind === "shown" && state.stale ? (
            <span data-translate-stale="">
              {t("recordingExport.earlierVersion")}{" "}
              <button type="button" className={link} onClick={reading.update}>
                {t("recordingExport.update")}
              </button>
            </span>
          ) : null}
          {line}
        </div>
      ) : null}
    </div>
  );
}

function LanguagePicker({ recordingId, own, current, onPick }: { recordingId: string; own: string | null; current: string | null; onPick: (code: string | null) => void }) {
  const t = useTranslator();
  const [query, setQuery] = useState("");
  const searchId = useId();
  const client = useClient();
  // read afresh each time the picker opens: a check may have added a language since
  const [listed, setListed] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    client.translations.list({ recordingId }).then(
      (rows) => {
        if (live && Array.isArray(rows) && !isRefusal(rows)) setListed((rows as { language: string }[]).map((r) => r.language));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [client, recordingId]);
  const { here, suggest, rest } = pickerGroups(t.lang, own, listed, suggestedCodes(t.lang), query);
  const item = (code: string | null, label: string) => (
    <li key={code ?? "original"}>
      <button
        type="button"
        role="menuitemradio"
        aria-checked={current === code}
        data-language={code ?? "original"}
        className={cn("press w-full rounded-control px-2 py-1.5 text-start text-body hover:bg-hover", current === code && "font-semibold")}
        onClick={() => onPick(code)}
      >
        {label}
      </button>
    </li>
  );
  const section = (title: string, list: Language[]) =>
    list.length === 0 ? null : (
      <>
        <li role="presentation" className="px-2 pt-2 pb-1 text-meta font-medium text-soft">
          {title}
        </li>
        {list.map((l) => item(l.code, languageLabel(t.lang, l.code)))}
      </>
    );
  const none = here.length + suggest.length + rest.length === 0;
  return (
    <div role="dialog" aria-label={t("recordingExport.translate")} data-translate-picker="" className="absolute start-0 top-full z-20 mt-1 flex max-h-96 w-72 flex-col rounded-card border border-line bg-card p-2 shadow-lg">
      <label htmlFor={searchId} className="sr-only">
        {t("recordingExport.searchLanguages")}
      </label>
      <input
        id={searchId}
        type="search"
        autoFocus
        placeholder={t("recordingExport.searchLanguages")}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        className="mb-1 h-8 w-full rounded-control border border-line bg-card px-2 text-body"
      />
      <ul role="menu" className="m-0 min-h-0 flex-1 list-none overflow-y-auto p-0">
        {query.trim() === "" ? item(null, t("recordingExport.original")) : null}
        {section(t("recordingExport.onThisRecording"), here)}
        {section(t("recordingExport.suggested"), suggest)}
        {section(t("recordingExport.allLanguages"), rest)}
      </ul>
      {none ? <p className="m-0 px-2 py-1.5 text-meta text-soft">{t("recordingExport.noLanguageMatch")}</p> : null}
    </div>
  );
}
