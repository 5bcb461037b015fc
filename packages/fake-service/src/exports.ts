// The fake's exports, translations and follow-up emails: files made from a recording (text at
// once, PDF and slides as jobs that are done after a set number of looks and then served from
// `/storage/exports/<job>`), translations that become readable after a set number of looks, and
// follow-up drafts with their sends and deliveries.
import { randomUUID } from "node:crypto";
import type { RecordingDetail } from "@zuvo/contract";

type Part = "summary" | "todos" | "notes" | "transcript" | "yourNotes";
export type JobKind = "pdf" | "slides";

interface Job {
  kind: JobKind;
  recordingId: string;
  looks: number;
  language?: string;
}

export interface TranslationRow {
  language: string;
  status: "queued" | "working" | "ready" | "failed";
  progress: number;
  readable: boolean;
  stale: boolean;
  updatedAt: Date;
  /** `translations.list` looks left before it is ready. */
  looksLeft: number;
}

/** Whether the recording has the part written. */
function has(detail: RecordingDetail, part: Part): boolean {
  switch (part) {
    case "summary":
      return Boolean(detail.summaryMarkdown?.trim());
    case "todos":
      return detail.actionItems.length > 0;
    case "notes":
      return Boolean(detail.notesMarkdown?.trim());
    case "transcript":
      return detail.transcript.length > 0 || detail.liveTranscript.length > 0;
    case "yourNotes":
      return detail.yourNotes.trim() !== "";
  }
}

export class FakeExports {
  /** What `recordings.exportText` answers per format; absent: a text made from the recording. */
  texts = new Map<string, { text: string; filename: string }>();
  /** The file a PDF or slides job makes; absent: a few bytes named after the recording. */
  files = new Map<JobKind, { bytes: Buffer; filename: string }>();
  /** How many `exportStatus` looks a job is "running" before it is "done"; null: never done. */
  looksBeforeDone: number | null = 1;
  /** When set, every job ends "failed". */
  jobsFail = false;
  jobs = new Map<string, Job>();
  /** Translations per recording; each `translations.list` look brings a pending one closer to ready. */
  translations = new Map<string, TranslationRow[]>();
  /** How many looks a requested translation takes to become readable. */
  translationLooks = 2;
  /** Follow-up sends, in order, and what `followUpDelivery` answers. */
  sends: Array<{ id: string; subject: string; body: string; sendId: string }> = [];
  delivery: { state: "pending" | "delivered" | "failed"; reason: "bounced" | "suppressed" | "failed" | null } = { state: "delivered", reason: null };
  /** The address a draft says it sends to. */
  sendsTo = "test@example.com";
  base = "";

  /** The made file of a job, once it is done. */
  file(jobId: string): { bytes: Buffer; filename: string } | undefined {
    const job = this.jobs.get(jobId);
    if (!job || this.looksBeforeDone === null || job.looks < this.looksBeforeDone || this.jobsFail) return undefined;
    return this.made(job);
  }

  private made(job: Job): { bytes: Buffer; filename: string } {
    return this.files.get(job.kind) ?? { bytes: Buffer.from(`%${job.kind} of ${job.recordingId}${job.language ? ` in ${job.language}` : ""}\n`), filename: job.kind === "pdf" ? "Recording.pdf" : "Recording.pptx" };
  }

  /** The answer of `key`, or undefined when it is not one of these methods. */
  answer(key: string, args: Record<string, unknown>, details: Map<string, RecordingDetail>): unknown {
    const detail = typeof args.id === "string" ? details.get(args.id) : typeof args.recordingId === "string" ? details.get(args.recordingId) : undefined;
    const nothing = () => !(args.parts as Part[]).some((p) => detail && has(detail, p));
    switch (key) {
      case "recordings.exportText": {
        if (!detail) return { error: "not_found" };
        if (nothing()) return { error: "invalid", message: "parts: nothing to export" };
        const format = args.format as string;
        const given = this.texts.get(format);
        if (given) return given;
        const lang = args.language ? ` (${String(args.language)})` : "";
        if (format === "csv") return { text: `part,text\r\nsummary,"${detail.title}"\r\n`, filename: `${detail.title}.csv` };
        return { text: `# ${detail.title}${lang}\n\n${detail.summaryMarkdown ?? ""}\n`, filename: `${detail.title}.${format === "markdown" ? "md" : "txt"}` };
      }
      case "recordings.exportPdf":
      case "recordings.exportSlides": {
        if (!detail) return { error: "not_found" };
        if (nothing()) return { error: "invalid", message: "parts: nothing to export" };
        if (args.language !== undefined && !this.readable(detail.id, args.language as string)) return { error: "invalid", message: "language: not translated yet" };
        const jobId = randomUUID();
        this.jobs.set(jobId, { kind: key === "recordings.exportPdf" ? "pdf" : "slides", recordingId: detail.id, looks: 0, ...(args.language ? { language: args.language as string } : {}) });
        return { jobId };
      }
      case "recordings.exportStatus": {
        const job = this.jobs.get(args.jobId as string);
        if (!job) return { error: "not_found" };
        job.looks += 1;
        if (this.jobsFail) return { status: "failed", url: null };
        if (this.looksBeforeDone === null || job.looks <= this.looksBeforeDone) return { status: "running", url: null };
        return { status: "done", url: `${this.base}/storage/exports/${args.jobId as string}`, filename: this.made(job).filename };
      }
      case "translations.list": {
        if (!detail) return { error: "not_found" };
        const rows = this.translations.get(detail.id) ?? [];
        for (const row of rows) {
          if (row.status !== "queued" && row.status !== "working") continue;
          row.looksLeft -= 1;
          row.status = row.looksLeft <= 0 ? "ready" : "working";
          row.readable = row.status === "ready";
          row.progress = row.readable ? 1 : 0.5;
          row.updatedAt = new Date();
        }
        return rows.map(({ looksLeft: _, ...row }) => row);
      }
      case "translations.request": {
        if (!detail) return { error: "not_found" };
        if (!detail.summaryMarkdown && !detail.notesMarkdown) return { error: "invalid", message: "its notes aren't written yet" };
        const rows = this.translations.get(detail.id) ?? [];
        let row = rows.find((r) => r.language === args.language);
        if (!row) {
          row = { language: args.language as string, status: "queued", progress: 0, readable: false, stale: false, updatedAt: new Date(), looksLeft: this.translationLooks };
          rows.push(row);
        } else if (row.status === "failed" || row.stale) Object.assign(row, { status: "queued", readable: false, looksLeft: this.translationLooks });
        this.translations.set(detail.id, rows);
        const { looksLeft: _, ...answer } = row;
        return answer;
      }
      case "recordings.followUp":
        if (!detail) return { error: "not_found" };
        if (!detail.summaryMarkdown && !detail.notesMarkdown) return { error: "invalid", message: "nothing to draft" };
        return {
          subject: `Follow-up: ${detail.title}`,
          body: `Hi all,\n\nThanks for today. What we agreed:\n\n${detail.summaryMarkdown ?? detail.notesMarkdown ?? ""}\n\nBest`,
          language: detail.language ?? "en",
          dir: "ltr",
          people: Object.values(detail.speakerNames),
          unnamed: 0,
          sendsTo: this.sendsTo,
        };
      case "recordings.sendFollowUp": {
        if (!detail) return { error: "not_found" };
        const sendId = `send_${this.sends.length + 1}`;
        this.sends.push({ id: detail.id, subject: args.subject as string, body: args.body as string, sendId });
        return { ok: true, sendId };
      }
      case "recordings.followUpDelivery":
        return this.sends.some((s) => s.id === args.id && s.sendId === args.sendId) ? this.delivery : { error: "not_found" };
      default:
        return undefined;
    }
  }

  private readable(recordingId: string, language: string): boolean {
    return (this.translations.get(recordingId) ?? []).some((r) => r.language === language && r.readable);
  }
}
