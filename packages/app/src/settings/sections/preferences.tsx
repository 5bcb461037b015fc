// Preferences: appearance, languages, how notes are written, and the dictionary. Every change is
// saved at once; a refused or failed one is put back, with the reason under its row.
import type { Prefs } from "@zuvo/contract";
import { RETENTION_DAYS, TRANSCRIPTION_LANGUAGES, TRANSLATION_LANGUAGES } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { useClient } from "@zuvo/api-client";
import { TEXT_SIZES, setTextSize, useTextSize, type TextSize } from "@zuvo/ui";
import { useCallback, useEffect, useRef, useState } from "react";
import { UI_LANGUAGES } from "../../i18n/languages";
import { useTranslator } from "../../i18n/react";
import { describeRefusal, setLanguage, unreachableText } from "../../i18n/translator";
import { usePlatform, type ThemeChoice } from "../../platform";
import { usePrefs, usePrefsSave } from "./prefs";
import { Group, LoadFailure, Row, RowSkeleton } from "./rows";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addSettingsTexts();

export const DICTIONARY_MAX = 200;
export const TERM_MAX = 80;
export const DICTIONARY_FIELD_MAX = 400;
export const INSTRUCTIONS_MAX = 2000;
/** From this many characters on, the instructions field says how many are left. */
export const INSTRUCTIONS_COUNT_FROM = 1800;
export const SPOKEN_MAX = 6;
export const SUMMARY_SHAPES = ["auto", "meeting", "one_to_one", "standup", "sales_call", "interview", "class"] as const;
const THEMES: ThemeChoice[] = ["system", "light", "dark"];

// A comma, in its Latin, Arabic and CJK forms.
const COMMAS = /[,\u060C\uFF0C\u3001]/;

/** At most `max` UTF-16 units (what the service counts), never halving a character. */
function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  const head = text.slice(0, max);
  return /[\uD800-\uDBFF]$/.test(head) ? head.slice(0, -1) : head;
}

/**
 * The dictionary after typing `typed` into its field: split at commas, each term trimmed and cut
 * to 80 characters, empty ones and ones already there (case aside) dropped, the rest appended,
 * and at most 200 kept.
 */
export function addTerms(words: readonly string[], typed: string): string[] {
  const out = [...words];
  const seen = new Set(words.map((w) => w.toLowerCase()));
  for (const part of typed.split(COMMAS)) {
    const term = cut(part.trim(), TERM_MAX).trim();
    const key = term.toLowerCase();
    if (term === "" || seen.has(key)) continue;
    seen.add(key);
    out.push(term);
  }
  return out.slice(0, DICTIONARY_MAX);
}

/** The name of a language in the interface language, else its English name. */
function languageName(lang: string, code: string, english: string): string {
  try {
    return new Intl.DisplayNames([lang], { type: "language", fallback: "none" }).of(code) ?? english;
  } catch {
    return english;
  }
}

const control = "h-8 max-w-[14rem] rounded-control border border-line bg-card px-2 text-meta";

export function PreferencesSection() {
  const t = useTranslator();
  const { result, reload, set } = usePrefs();
  const currentRef = useRef<Prefs | null>(null);
  currentRef.current = result.state === "ready" ? result.data : null;
  const current = useCallback(() => currentRef.current, []);
  const { save, errors } = usePrefsSave(set, current);
  if (result.state !== "ready") {
    const titles = ["settings.appearance", "settings.languages", "settings.notes", "settings.dictionary"];
    if (result.state === "loading") {
      return (
        <>
          {titles.map((k) => (
            <Group key={k} title={t(k)}>
              <RowSkeleton />
              <RowSkeleton />
            </Group>
          ))}
        </>
      );
    }
    return (
      <Group title={t("settings.appearance")}>
        <LoadFailure refused={result.state === "refused" ? t("shared.notAvailable") : undefined} onRetry={reload} />
      </Group>
    );
  }
  const prefs = result.data;
  return (
    <>
      <Appearance prefs={prefs} save={save} errors={errors} />
      <Languages prefs={prefs} save={save} errors={errors} />
      <Notes prefs={prefs} save={save} errors={errors} />
      <Dictionary prefs={prefs} save={save} errors={errors} />
      <Audio prefs={prefs} save={save} errors={errors} />
    </>
  );
}

interface BlockProps {
  prefs: Prefs;
  save: ReturnType<typeof usePrefsSave>["save"];
  errors: Record<string, string | null>;
}

function Appearance({ save, errors }: BlockProps) {
  const t = useTranslator();
  const { useTheme } = usePlatform();
  const theme = useTheme();
  const size = useTextSize();
  return (
    <Group title={t("settings.appearance")}>
      <Row id="theme" label={t("settingsIndex.preferences.theme")} error={errors.theme}>
        <select
          aria-label={t("settingsIndex.preferences.theme")}
          className={control}
          value={theme.theme}
          onChange={(e) => {
            const v = e.target.value as ThemeChoice;
            const before = theme.theme;
            theme.setTheme(v);
            void save("theme", v, "theme", () => theme.setTheme(before));
          }}
        >
          {THEMES.map((v) => (
            <option key={v} value={v}>
              {t(`settings.theme.${v}`)}
            </option>
          ))}
        </select>
      </Row>
      <Row id="text-size" label={t("settingsIndex.preferences.text-size")} hint={t("settings.textSizeHint")} error={errors.textSize}>
        <select
          aria-label={t("settingsIndex.preferences.text-size")}
          className={control}
          value={size}
          onChange={(e) => {
            const v = e.target.value as TextSize;
            const before = size;
            setTextSize(v);
            void save("textSize", v, "textSize", () => setTextSize(before));
          }}
        >
          {TEXT_SIZES.map((v) => (
            <option key={v} value={v}>
              {t(`account.${v}`)}
            </option>
          ))}
        </select>
      </Row>
    </Group>
  );
}

function AppLanguage() {
  const t = useTranslator();
  const client = useClient();
  const [shown, setShown] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const turn = useRef(0);
  const pick = async (code: string) => {
    const mine = ++turn.current;
    setShown(code);
    setError(null);
    let reason: string;
    try {
      const answer = await client.me.updateProfile({ language: code });
      if (!isRefusal(answer)) {
        if (mine === turn.current) {
          setLanguage(code);
          setShown(null);
        }
        return;
      }
      reason = describeRefusal(answer);
    } catch {
      reason = unreachableText();
    }
    if (mine !== turn.current) return;
    setShown(null);
    setError(reason);
  };
  return (
    <Row id="app-language" label={t("settingsIndex.preferences.app-language")} hint={t("settings.appLanguageHint")} error={error}>
      <select aria-label={t("settingsIndex.preferences.app-language")} className={control} value={shown ?? t.lang} onChange={(e) => void pick(e.target.value)}>
        {UI_LANGUAGES.map((l) => (
          <option key={l.code} value={l.code}>
            {l.name}
          </option>
        ))}
      </select>
    </Row>
  );
}

function Languages({ prefs, save, errors }: BlockProps) {
  const t = useTranslator();
  const nameOf = (code: string) => {
    const known = TRANSLATION_LANGUAGES.find((l) => l.code === code);
    return languageName(t.lang, code, known?.english ?? code);
  };
  const spoken = prefs.spokenLanguages;
  return (
    <Group title={t("settings.languages")}>
      <AppLanguage />
      <Row id="notes-language" label={t("settingsIndex.preferences.notes-language")} hint={t("settings.notesLanguageHint")} error={errors.notesLanguage}>
        <select
          aria-label={t("settingsIndex.preferences.notes-language")}
          className={control}
          value={prefs.notesLanguage ?? ""}
          onChange={(e) => void save("notesLanguage", e.target.value === "" ? null : e.target.value)}
        >
          <option value="">{t("settings.recordingsLanguage")}</option>
          {TRANSLATION_LANGUAGES.map((l) => (
            <option key={l.code} value={l.code}>
              {nameOf(l.code)}
            </option>
          ))}
        </select>
      </Row>
      <Row id="spoken-languages" label={t("settingsIndex.preferences.spoken-languages")} hint={t("settings.spokenHint")} error={errors.spokenLanguages}>
        {spoken.length < SPOKEN_MAX ? (
          <select
            aria-label={t("settings.addLanguage")}
            className={control}
            value=""
            onChange={(e) => {
              const code = e.target.value;
              if (code && !spoken.includes(code)) void save("spokenLanguages", [...spoken, code]);
            }}
          >
            <option value="">{t("settings.addLanguage")}</option>
            {TRANSCRIPTION_LANGUAGES.filter((l) => !spoken.includes(l.code)).map((l) => (
              <option key={l.code} value={l.code}>
                {nameOf(l.code)}
              </option>
            ))}
          </select>
        ) : null}
      </Row>
      {spoken.length > 0 ? (
        <ul className="m-0 flex list-none flex-wrap gap-1.5 px-3 py-2" data-spoken-languages="">
          {spoken.map((code) => (
            <li key={code} className="inline-flex items-center gap-1 rounded-pill bg-chip px-2 py-0.5 text-meta">
              {nameOf(code)}
              <button
                type="button"
                className="press text-soft hover:text-fg"
                aria-label={t("settings.removeItem", nameOf(code))}
                onClick={() => void save("spokenLanguages", spoken.filter((c) => c !== code))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </Group>
  );
}

function Notes({ prefs, save, errors }: BlockProps) {
  const t = useTranslator();
  const [draft, setDraft] = useState(prefs.summaryInstructions);
  const saved = prefs.summaryInstructions;
  // The saved text changed underneath (a restore after a failure, another screen): show it.
  useEffect(() => setDraft(saved), [saved]);
  const left = INSTRUCTIONS_MAX - draft.length;
  return (
    <Group title={t("settings.notes")}>
      <Row id="summary-shape" label={t("settingsIndex.preferences.summary-shape")} hint={t("settings.summaryShapeHint")} error={errors.summaryShape}>
        <select
          aria-label={t("settingsIndex.preferences.summary-shape")}
          className={control}
          value={prefs.summaryShape}
          onChange={(e) => void save("summaryShape", e.target.value as Prefs["summaryShape"])}
        >
          {SUMMARY_SHAPES.map((s) => (
            <option key={s} value={s}>
              {t(`settings.shape.${s}`)}
            </option>
          ))}
        </select>
      </Row>
      <Row id="instructions" label={t("settingsIndex.preferences.instructions")} hint={t("settings.instructionsHint")} error={errors.summaryInstructions} />
      <div className="px-3 pb-3">
        <textarea
          aria-label={t("settingsIndex.preferences.instructions")}
          placeholder={t("settings.instructionsPlaceholder")}
          maxLength={INSTRUCTIONS_MAX}
          rows={4}
          value={draft}
          onChange={(e) => setDraft(e.target.value.slice(0, INSTRUCTIONS_MAX))}
          onBlur={() => {
            if (draft !== saved) void save("summaryInstructions", draft, "summaryInstructions", (previous) => setDraft(previous));
          }}
          className="w-full rounded-control border border-line bg-card p-2 text-body"
        />
        {draft.length > INSTRUCTIONS_COUNT_FROM ? (
          <p className="m-0 text-meta text-soft" aria-live="polite">
            {t("settings.charactersLeft", left)}
          </p>
        ) : null}
      </div>
    </Group>
  );
}

function Dictionary({ prefs, save, errors }: BlockProps) {
  const t = useTranslator();
  const [typed, setTyped] = useState("");
  const words = prefs.dictionary;
  const full = words.length >= DICTIONARY_MAX;
  const add = () => {
    const next = addTerms(words, typed);
    setTyped("");
    if (next.length !== words.length) void save("dictionary", next);
  };
  return (
    <Group title={t("settings.dictionary")} description={t("settings.dictionaryHint")}>
      <Row
        id="dictionary"
        label={t("settings.words")}
        hint={words.length === 0 ? t("settings.noneYet") : t("settings.wordCount", words.length, DICTIONARY_MAX)}
        error={errors.dictionary}
      />
      <div className="px-3 pb-3">
        <input
          type="text"
          aria-label={t("settings.addTerm")}
          placeholder={t("settings.addTerm")}
          maxLength={DICTIONARY_FIELD_MAX}
          disabled={full}
          value={typed}
          onChange={(e) => setTyped(e.target.value.slice(0, DICTIONARY_FIELD_MAX))}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
            e.preventDefault();
            add();
          }}
          className="h-8 w-full rounded-control border border-line bg-card px-2 text-body disabled:opacity-50"
        />
        {words.length > 0 ? (
          <ul className="m-0 mt-2 flex list-none flex-wrap gap-1.5 p-0" data-dictionary="">
            {words.map((w) => (
              <li key={w} className="inline-flex items-center gap-1 rounded-pill bg-chip px-2 py-0.5 text-meta">
                {w}
                <button
                  type="button"
                  className="press text-soft hover:text-fg"
                  aria-label={t("settings.removeItem", w)}
                  onClick={() =>
                    void save(
                      "dictionary",
                      words.filter((x) => x !== w),
                    )
                  }
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </Group>
  );
}

function Audio({ prefs, save, errors }: BlockProps) {
  const t = useTranslator();
  return (
    <Group title={t("settings.audio")}>
      <Row id="retention" label={t("settingsIndex.preferences.retention")} error={errors.retentionDays}>
        <select
          aria-label={t("settingsIndex.preferences.retention")}
          className={control}
          value={prefs.retentionDays}
          onChange={(e) => void save("retentionDays", Number(e.target.value) as Prefs["retentionDays"])}
        >
          {RETENTION_DAYS.map((days) => (
            <option key={days} value={days}>
              {t("settings.keepAudio", days)}
            </option>
          ))}
        </select>
      </Row>
    </Group>
  );
}
