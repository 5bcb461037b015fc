// The fake's exports, shares, translations and follow-up emails: files made from a recording (text
// at once, PDF and slides as jobs that are done after a set number of looks and then served from
// `/storage/exports/<job>`), a share link per recording with the people added to it, translations
// that become readable after a set number of looks (their texts marked with the language), and follow-up drafts with their sends and
// deliveries.
import { randomBytes, randomUUID } from "node:crypto";
import type { RecordingDetail } from "@zuvo/contract";

interface Share {
  id: string;
  recordingId: string;
  token: string;
  url: string;
  access: "public" | "private";
  people: Array<{ userId: string; name: string; email: string; image: string | null; addedAt: Date }>;
  createdAt: Date;
  updatedAt: Date;
}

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
  /** The share link of each recording. */
  shares = new Map<string, Share>();
  /** The accounts a share can be given to (others are `not_found`). */
  accounts: Array<{ userId: string; name: string; email: string }> = [];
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

  private shareById(id: unknown): Share | undefined {
    return [...this.shares.values()].find((s) => s.id === id);
  }

  /** A new address for a share (made when it is created and when someone is removed). */
  private readdress(share: Share): void {
    const alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    share.token = [...randomBytes(22)].map((b) => alphabet[b % 62]).join("");
    share.url = `https://zuvo.example/s/${share.token}`;
    share.updatedAt = new Date();
  }

  /** The answer of `key`, or undefined when it is not one of these methods. */
  answer(key: string, args: Record<string, unknown>, details: Map<string, RecordingDetail>, ownEmail: string): unknown {
    const detail = typeof args.recordingId === "string" ? details.get(args.recordingId) : typeof args.id === "string" ? details.get(args.id) : undefined;
    if (key.startsWith("shares.") && key !== "shares.withMe") return this.share(key, args, detail, ownEmail);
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
      case "translations.get": {
        if (!detail) return { error: "not_found" };
        const row = (this.translations.get(detail.id) ?? []).find((r) => r.language === args.language);
        if (!row?.readable) return { error: "invalid", message: "language: not translated yet" };
        // The "translation" marks each text with its language, so a page shows which one it reads.
        const mark = (text: string) => `[${row.language}] ${text}`;
        return {
          language: row.language,
          title: mark(detail.title),
          summaryMarkdown: detail.summaryMarkdown === null ? null : mark(detail.summaryMarkdown),
          notesMarkdown: detail.notesMarkdown === null ? null : mark(detail.notesMarkdown),
          actionItems: detail.actionItems.map((a) => ({ text: mark(a.text), who: a.who ?? null })),
          transcript: detail.transcript.map((seg) => ({ ...seg, t: mark(seg.t) })),
          stale: row.stale,
          updatedAt: row.updatedAt,
        };
      }
      case "translations.remove": {
        const rows = detail ? (this.translations.get(detail.id) ?? []) : [];
        const left = rows.filter((r) => r.language !== args.language);
        if (!detail || left.length === rows.length) return { error: "not_found" };
        this.translations.set(detail.id, left);
        return { ok: true };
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

  private share(key: string, args: Record<string, unknown>, detail: RecordingDetail | undefined, ownEmail: string): unknown {
    const copy = (s: Share) => structuredClone(s);
    if (key === "shares.get") return detail ? (this.shares.has(detail.id) ? copy(this.shares.get(detail.id)!) : null) : { error: "not_found" };
    if (key === "shares.create") {
      if (!detail) return { error: "not_found" };
      let share = this.shares.get(detail.id);
      if (!share) {
        share = { id: randomUUID(), recordingId: detail.id, token: "", url: "", access: "public", people: [], createdAt: new Date(), updatedAt: new Date() };
        this.readdress(share);
        this.shares.set(detail.id, share);
      }
      return copy(share);
    }
    const share = this.shareById(args.id);
    if (!share) return { error: "not_found" };
    switch (key) {
      case "shares.setAccess":
        share.access = args.access as Share["access"];
        share.updatedAt = new Date();
        return copy(share);
      case "shares.add": {
        const email = (args.email as string).toLowerCase();
        if (email === ownEmail.toLowerCase()) return { error: "invalid", message: "that's your own email" };
        const account = this.accounts.find((a) => a.email.toLowerCase() === email);
        if (!account) return { error: "not_found" };
        if (!share.people.some((p) => p.userId === account.userId)) share.people.push({ ...account, image: null, addedAt: new Date() });
        return copy(share);
      }
      case "shares.remove": {
        const before = share.people.length;
        share.people = share.people.filter((p) => p.userId !== args.userId);
        if (share.people.length === before) return { error: "not_found" };
        this.readdress(share);
        return copy(share);
      }
      case "shares.stop":
        this.shares.delete(share.recordingId);
        return { ok: true };
      default:
        return undefined;
    }
  }

  private readable(recordingId: string, language: string): boolean {
    return (this.translations.get(recordingId) ?? []).some((r) => r.language === language && r.readable);
  }
}
