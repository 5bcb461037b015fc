// "Export": the format (reset to PDF each time it opens), the PDF template, the parts, the
// branding on paid plans and the language; the run shows its steps on a progress bar and closing
// the dialog cancels it without saving anything.
import { useCachedData, useClient } from "@zuvo/api-client";
import { TRANSLATION_LANGUAGES, exportProgress, translationLanguage } from "@zuvo/contract";
import { cn, showToast } from "@zuvo/ui";
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { useTranslator } from "../../i18n/react";
import { usePlatform } from "../../platform";
import { FORMATS, LAYOUTS, chosenParts, loadChoices, offeredParts, storeChoices, togglePart, type ExportChoices, type ExportFormat, type WrittenParts } from "./choices";
import { Panel, primaryButton, quietButton } from "./panel";
import { runExport, type ExportClient, type ExportFailure, type ExportStep } from "./run";
import { saveResult } from "./save";
import { addExportTexts } from "../../i18n/catalogs/export-en";

addExportTexts();

export const EXPORT_TOAST_ID = "recording-export";
/** How often the progress bar is drawn again. */
const PROGRESS_TICK_MS = 250;

const STEP_KEYS: Record<ExportStep, string> = {
  translating: "recordingExport.translatingFirst",
  pdf: "recordingExport.makingPdf",
  slides: "recordingExport.makingSlides",
  saving: "recordingExport.saving",
};

export interface ExportRecording extends WrittenParts {
  id: string;
  language: string | null;
  organizationId: string | null;
}

type Usage = Array<{ organizationId: string | null; plan: "free" | "individual" | "organization" }>;

/** Whether the recording's workspace is on a paid plan (unknown: no). */
function usePaid(organizationId: string | null): boolean {
  const { result: usage } = useCachedData<Usage>("billing.usage", (client) => client.billing.usage({}) as Promise<Usage>);
  if (usage.state !== "ready") return false;
  const row = usage.data.find((u) => u.organizationId === organizationId);
  return row !== undefined && row.plan !== "free";
}

export function ExportDialog({ recording, onClose }: { recording: ExportRecording; onClose: () => void }) {
  const t = useTranslator();
  const client = useClient() as unknown as ExportClient;
  const platform = usePlatform();
  const paid = usePaid(recording.organizationId);
  const [choices, setChoices] = useState<ExportChoices>(() => ({ ...loadChoices(), format: "pdf" }));
  const own = translationLanguage(recording.language)?.code ?? null;
  const [language, setLanguage] = useState<string>("");
  const [running, setRunning] = useState<{ step: ExportStep | null; since: number; translated: boolean } | null>(null);
  const [, redraw] = useState(0);
  const [failure, setFailure] = useState<ExportFailure | { offline: true } | null>(null);
  const run = useRef<AbortController | null>(null);
  const ids = { format: useId(), template: useId(), parts: useId(), language: useId() };

  useEffect(() => () => run.current?.abort(), []);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => redraw((n) => n + 1), PROGRESS_TICK_MS);
    return () => clearInterval(timer);
  }, [running]);

  const offered = useMemo(() => offeredParts(recording), [recording]);
  const parts = chosenParts(choices, choices.format, offered);
  const change = (next: ExportChoices) => {
    setChoices(next);
    storeChoices(next);
  };
  const brandable = paid && (choices.format === "pdf" || choices.format === "powerpoint");

  const close = () => {
    run.current?.abort();
    onClose();
  };

  const start = async () => {
    if (running || parts.length === 0) return;
    setFailure(null);
    if (typeof navigator !== "undefined" && navigator.onLine === false) {
      setFailure({ offline: true });
      return;
    }
    const controller = new AbortController();
    run.current = controller;
    const languageName = language ? (translationLanguage(language)?.english ?? language) : undefined;
    setRunning({ step: null, since: Date.now(), translated: false });
    const step = (s: ExportStep) => setRunning((r) => ({ step: s, since: Date.now(), translated: (r?.translated ?? false) || r?.step === "translating" }));
    const result = await runExport(
      client,
      {
        id: recording.id,
        format: choices.format,
        parts,
        layout: choices.layout,
        unbranded: brandable && choices.unbranded,
        ...(language ? { language, languageName } : {}),
      },
      { signal: controller.signal, onStep: step },
    );
    if (controller.signal.aborted || result.kind === "cancelled") return;
    if (result.kind === "failed") {
      setRunning(null);
      setFailure(result.failure);
      return;
    }
    step("saving");
    try {
      const saved = await saveResult(result, platform);
      if (controller.signal.aborted) return;
      if (saved.kind === "saved") showToast({ id: EXPORT_TOAST_ID, tone: "success", title: t("recordingExport.saved", saved.name) });
      else if (saved.kind === "downloaded") showToast({ id: EXPORT_TOAST_ID, tone: "success", title: t("recordingExport.downloaded") });
      onClose();
    } catch {
      if (controller.signal.aborted) return;
      setRunning(null);
      setFailure({ title: "recordingExport.failedTitle", body: "recordingExport.unreachable" });
    }
  };

  const progress = running ? exportProgress(Date.now() - running.since, running.step === "translating" ? "translating" : running.step === "saving" ? "saving" : "making", running.translated) : 0;
  const languages = TRANSLATION_LANGUAGES.filter((l) => l.code !== own);

  return (
    <Panel
      mark="export-dialog"
      title={t("recordingExport.exportTitle")}
      intro={t("recordingExport.exportIntro")}
      closeLabel={t("recordingExport.close")}
      onClose={close}
      footer={
        <>
          <button type="button" className={quietButton} onClick={close}>
            {t("common.cancel")}
          </button>
          <button type="button" className={primaryButton} disabled={parts.length === 0 || running !== null} onClick={() => void start()} data-export-start="">
            {running ? t("recordingExport.making") : t("recordingExport.export")}
          </button>
        </>
      }
    >
      <fieldset disabled={running !== null} className="m-0 flex flex-col gap-4 border-0 p-0">
        <div>
          <span id={ids.format} className="mb-1.5 block text-meta font-medium text-soft">
            {t("recordingExport.format")}
          </span>
          <div role="radiogroup" aria-labelledby={ids.format} className="flex flex-wrap gap-1">
            {FORMATS.map((f) => (
              <button
                key={f}
                type="button"
                role="radio"
                aria-checked={choices.format === f}
                data-export-format={f}
                className={cn("press rounded-pill px-3 py-1 text-small", choices.format === f ? "bg-primary text-on-primary" : "border border-line text-soft hover:bg-hover")}
                onClick={() => change({ ...choices, format: f })}
              >
                {t(`recordingExport.${f}`)}
              </button>
            ))}
          </div>
          <p className="mt-1.5 mb-0 text-meta text-soft" data-export-hint="">
            {t(`recordingExport.${choices.format}Hint`)}
          </p>
        </div>
        {choices.format === "pdf" ? (
          <div>
            <span id={ids.template} className="mb-1.5 block text-meta font-medium text-soft">
              {t("recordingExport.template")}
            </span>
            <div role="radiogroup" aria-labelledby={ids.template} className="grid grid-cols-3 gap-2">
              {LAYOUTS.map((layout) => (
                <button
                  key={layout}
                  type="button"
                  role="radio"
                  aria-checked={choices.layout === layout}
                  data-export-layout={layout}
                  className={cn("press flex flex-col items-center gap-1.5 rounded-item border p-2 text-small", choices.layout === layout ? "border-primary" : "border-line text-soft hover:bg-hover")}
                  onClick={() => change({ ...choices, layout })}
                >
                  <TemplatePreview layout={layout} />
                  {t(`recordingExport.${layout}`)}
                </button>
              ))}
            </div>
          </div>
        ) : null}
        <fieldset className="m-0 flex flex-col gap-1.5 border-0 p-0">
          <legend id={ids.parts} className="mb-1.5 p-0 text-meta font-medium text-soft">
            {t("recordingExport.include")}
          </legend>
          {offered.map((part) => (
            <label key={part} className="flex items-center gap-2 text-body text-fg">
              <input
                type="checkbox"
                checked={parts.includes(part)}
                onChange={() => change(togglePart(choices, choices.format, part, offered))}
                className="size-4 accent-[var(--color-primary)]"
                data-export-part={part}
              />
              {t(`recordingExport.${part}`)}
            </label>
          ))}
        </fieldset>
        {brandable ? (
          <label className="flex items-center gap-2 text-body text-fg">
            <input
              type="checkbox"
              checked={!choices.unbranded}
              onChange={(e) => change({ ...choices, unbranded: !e.currentTarget.checked })}
              className="size-4 accent-[var(--color-primary)]"
              data-export-branding=""
            />
            {t("recordingExport.branding")}
          </label>
        ) : null}
        <div>
          <label htmlFor={ids.language} className="mb-1.5 block text-meta font-medium text-soft">
            {t("recordingExport.language")}
          </label>
          <select
            id={ids.language}
            value={language}
            onChange={(e) => setLanguage(e.currentTarget.value)}
            className="h-9 w-full rounded-item border border-line bg-card px-2 text-body text-fg"
            data-export-language=""
          >
            <option value="">{own ? (translationLanguage(own)?.english ?? own) : t("recordingExport.original")}</option>
            {languages.map((l) => (
              <option key={l.code} value={l.code}>
                {l.english}
              </option>
            ))}
          </select>
        </div>
      </fieldset>
      {running ? (
        <div className="mt-4" data-export-progress="">
          <div className="h-1.5 overflow-hidden rounded-pill bg-hover" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(progress * 100)}>
            <div className="h-full bg-primary transition-[width] duration-200" style={{ width: `${progress * 100}%` }} />
          </div>
          {running.step ? <p className="mt-1.5 mb-0 text-meta text-soft">{t(STEP_KEYS[running.step])}</p> : null}
        </div>
      ) : null}
      {failure ? (
        <div role="alert" className="mt-4 rounded-item bg-hover p-3" data-export-failure="">
          {"offline" in failure ? (
            <p className="m-0 text-body">{t("recordingExport.offline")}</p>
          ) : (
            <>
              <p className="m-0 text-body font-semibold">{t(failure.title)}</p>
              <p className="mt-1 mb-0 text-body text-soft">{failure.text ?? t(failure.body, ...(failure.args ?? []))}</p>
            </>
          )}
        </div>
      ) : null}
    </Panel>
  );
}

/** A small drawing of a PDF template's page. */
function TemplatePreview({ layout }: { layout: (typeof LAYOUTS)[number] }) {
  return (
    <svg aria-hidden="true" viewBox="0 0 40 52" className="h-12 w-10 rounded-sm bg-bg text-soft">
      {layout === "band" ? <rect x="0" y="0" width="40" height="10" fill="currentColor" opacity="0.5" /> : null}
      {layout === "editorial" ? <rect x="6" y="6" width="28" height="6" fill="currentColor" opacity="0.7" /> : <rect x="6" y={layout === "band" ? 14 : 6} width="18" height="3" fill="currentColor" opacity="0.7" />}
      {[0, 1, 2, 3, 4].map((i) =>
        layout === "editorial" ? (
          <g key={i}>
            <rect x="6" y={18 + i * 6} width="12" height="2" fill="currentColor" opacity="0.35" />
            <rect x="22" y={18 + i * 6} width="12" height="2" fill="currentColor" opacity="0.35" />
          </g>
        ) : (
          <rect key={i} x="6" y={(layout === "band" ? 22 : 14) + i * 6} width={i % 2 ? 22 : 28} height="2" fill="currentColor" opacity="0.35" />
        ),
      )}
    </svg>
  );
}

export type { ExportFormat };
