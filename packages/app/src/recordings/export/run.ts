// One run of an export: the translation made first when another language is chosen, then the
// file made by the service (text at once, a PDF or slide deck as a job that is looked at until it
// is done), and the result saved. Every wait goes through an injectable clock and stops when the
// run is cancelled.
import { type Clock, realClock } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { describeRefusal } from "../../i18n/translator";
import type { ExportFormat, ExportPart, PdfLayout } from "./choices";
import { addExportTexts } from "../../i18n/catalogs/export-en";

addExportTexts();

/** `exportStatus` is looked at this often, for at most this long. */
export const EXPORT_POLL_MS = 1_200;
export const EXPORT_LIMIT_MS = 120_000;
/** `translations.list` is looked at this often, for at most this long. */
export const TRANSLATION_POLL_MS = 2_000;
export const TRANSLATION_LIMIT_MS = 600_000;

export type ExportStep = "translating" | "pdf" | "slides" | "saving";

/** Why a run failed, as catalog keys: a title and a line (with the line's arguments). */
export interface ExportFailure {
  title: string;
  body: string;
  args?: string[];
  /** A refusal's text, shown in place of `body`. */
  text?: string;
}

export type ExportResult =
  | { kind: "text"; text: string; filename: string; mime: string }
  | { kind: "file"; url: string; filename: string }
  | { kind: "failed"; failure: ExportFailure }
  | { kind: "cancelled" };

type Call = (input: never) => Promise<unknown>;
/** The service calls an export makes. */
export interface ExportClient {
  recordings: { exportText: Call; exportPdf: Call; exportSlides: Call; exportStatus: Call };
  translations: { list: Call; request: Call };
}

export interface ExportRequest {
  id: string;
  format: ExportFormat;
  parts: ExportPart[];
  layout: PdfLayout;
  unbranded: boolean;
  /** A translation's language; absent: the recording's own. */
  language?: string;
  /** The language's name, for the messages. */
  languageName?: string;
}

export interface RunOptions {
  clock?: Clock;
  signal?: AbortSignal;
  onStep?: (step: ExportStep) => void;
}

const UNREACHABLE: ExportFailure = { title: "recordingExport.failedTitle", body: "recordingExport.unreachable" };
const SLOW: ExportFailure = { title: "recordingExport.failedTitle", body: "recordingExport.slow" };

class Cancelled extends Error {}

/** The text of a refusal the service gave to making the file. */
function makeRefusal(refusal: { error: string; message?: string }): ExportFailure {
  if (refusal.error === "invalid" && refusal.message?.includes("nothing to export")) return { title: "recordingExport.failedTitle", body: "recordingExport.nothingWritten" };
  return { title: "recordingExport.failedTitle", body: "", text: describeRefusal(refusal) };
}

/** The text of a refusal to translate. */
export function translateRefusal(error: string, languageName: string): ExportFailure {
  const title = "recordingExport.failedTitle";
  if (error === "rate") return { title, body: "recordingExport.translateRate" };
  if (error === "limit") return { title, body: "recordingExport.translateLimit" };
  if (error === "invalid") return { title, body: "recordingExport.translateNotReady" };
  return { title, body: "recordingExport.translateFailed", args: [languageName] };
}

interface TranslationRow {
  language: string;
  status: "queued" | "working" | "ready" | "failed";
  readable: boolean;
}

/**
 * Waits until the recording reads in `language`: `translations.list` every 2 s for up to 600 s,
 * asking for the translation once when it is missing or neither queued nor working. Answers null
 * when it is readable, else why not.
 */
export async function ensureTranslation(
  client: ExportClient,
  recordingId: string,
  language: string,
  languageName: string,
  clock: Clock,
  signal?: AbortSignal,
): Promise<ExportFailure | null> {
  const start = clock.now();
  let requested = false;
  for (;;) {
    const listed = await client.translations.list({ recordingId } as never);
    if (signal?.aborted) throw new Cancelled();
    if (isRefusal(listed)) return translateRefusal(listed.error, languageName);
    const row = (listed as TranslationRow[]).find((r) => r.language === language);
    if (row?.readable) return null;
    const underWay = row?.status === "queued" || row?.status === "working";
    if (!underWay) {
      if (requested) return translateRefusal("failed", languageName);
      requested = true;
      const asked = await client.translations.request({ recordingId, language } as never);
      if (signal?.aborted) throw new Cancelled();
      if (isRefusal(asked)) return translateRefusal(asked.error, languageName);
      if ((asked as TranslationRow).readable) return null;
    }
    if (clock.now() - start + TRANSLATION_POLL_MS > TRANSLATION_LIMIT_MS) return SLOW;
    await clock.sleep(TRANSLATION_POLL_MS, signal);
    if (signal?.aborted) throw new Cancelled();
  }
}

const TEXT_MIME: Partial<Record<ExportFormat, string>> = {
  markdown: "text/markdown;charset=utf-8",
  csv: "text/csv;charset=utf-8",
};

/** Makes the file; a run cancelled through `signal` answers {kind: "cancelled"} and saves nothing. */
export async function runExport(client: ExportClient, request: ExportRequest, options: RunOptions = {}): Promise<ExportResult> {
  const clock = options.clock ?? realClock;
  const { signal } = options;
  try {
    return await run(client, request, clock, signal, options.onStep);
  } catch (e) {
    if (e instanceof Cancelled || signal?.aborted) return { kind: "cancelled" };
    return { kind: "failed", failure: UNREACHABLE };
  }
}

async function run(client: ExportClient, request: ExportRequest, clock: Clock, signal: AbortSignal | undefined, onStep?: (step: ExportStep) => void): Promise<ExportResult> {
  const { id, format, parts, language } = request;
  if (language !== undefined) {
    onStep?.("translating");
    const refused = await ensureTranslation(client, id, language, request.languageName ?? language, clock, signal);
    if (refused) return { kind: "failed", failure: refused };
  }
  const lang = language !== undefined ? { language } : {};
  const mime = TEXT_MIME[format];
  if (mime !== undefined) {
    const answer = await client.recordings.exportText({ id, format, parts, ...lang } as never);
    if (signal?.aborted) throw new Cancelled();
    if (isRefusal(answer)) return { kind: "failed", failure: makeRefusal(answer) };
    const { text, filename } = answer as { text: string; filename: string };
    return { kind: "text", text, filename, mime };
  }
  const slides = format === "powerpoint";
  onStep?.(slides ? "slides" : "pdf");
  const brand = request.unbranded ? { unbranded: true } : {};
  const started = slides
    ? await client.recordings.exportSlides({ id, parts, ...lang, ...brand } as never)
    : await client.recordings.exportPdf({ id, parts, layout: request.layout, ...lang, ...brand } as never);
  if (signal?.aborted) throw new Cancelled();
  if (isRefusal(started)) return { kind: "failed", failure: makeRefusal(started) };
  const { jobId } = started as { jobId: string };
  const begun = clock.now();
  while (clock.now() - begun + EXPORT_POLL_MS <= EXPORT_LIMIT_MS) {
    await clock.sleep(EXPORT_POLL_MS, signal);
    if (signal?.aborted) throw new Cancelled();
    const status = await client.recordings.exportStatus({ jobId } as never);
    if (signal?.aborted) throw new Cancelled();
    if (isRefusal(status)) return { kind: "failed", failure: makeRefusal(status) };
    const job = status as { status: string; url?: string | null; filename?: string };
    if (job.status === "failed") return { kind: "failed", failure: { title: "recordingExport.failedTitle", body: "recordingExport.tryAgainSoon" } };
    if (job.status === "done" && job.url) return { kind: "file", url: job.url, filename: job.filename || (slides ? "recording.pptx" : "recording.pdf") };
  }
  return { kind: "failed", failure: SLOW };
}
