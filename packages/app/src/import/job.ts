// The import job: audio or video files recorded elsewhere, chosen and ordered by the user, become
// one recording. Each file is sealed on this device with the recording's own data key, sent to the
// storage address the service grants, and the service is then asked to transcribe the parts
// together. There is one job per application; it lives here, outside React, so that it goes on
// while its dialog is hidden.
//
// Lifecycle: choosing → sending → starting → cleared (done). A run that ends with a message goes
// to `failed` when the service already made the recording (a "Try again" resumes it with the same
// recording id, data key and file ids) and back to `choosing` when it did not. Stopping clears
// the job from any state and deletes a recording the service made.
import type { ServiceClient } from "@zuvo/api-client";
import { MAX_RECORDING_MS, TOO_LONG_REFUSAL, encryptedSize } from "@zuvo/contract/constants";
import { uuidv7 } from "@zuvo/contract/ids";
import { isRefusal } from "@zuvo/contract/refusal";
import { fromBase64, importDataKey, newDataKey, sealBlob, sealDataKey, toBase64 } from "@zuvo/recorder";
import { describeRefusal, type Translator } from "../i18n/translator";
import { FILE_MAX_SEALED_BYTES, importMime, type ImportMime } from "../recordings/actions/rules";
import { addImportTexts } from "../i18n/catalogs/import-en";

addImportTexts();

export const MAX_IMPORT_FILES = 20;
export const MAX_IMPORT_MS = MAX_RECORDING_MS;
export const MAX_IMPORT_HOURS = MAX_IMPORT_MS / 3_600_000;
export const MAX_TITLE = 200;
/** Waits before the second and third try of sending a file. */
export const SEND_RETRY_MS = [2_000, 4_000] as const;
/** Wait before trying `recordings.finishImport` again. */
export const FINISH_RETRY_MS = 3_000;
const TRIES = 3;

export type ImportPhase = "choosing" | "sending" | "starting" | "failed";
export type ImportFileState = "waiting" | "preparing" | "sending" | "sent" | "failed";
export type LeftOutReason = "type" | "size" | "count" | "length";

export interface ImportFile {
  key: string;
  file: File;
  name: string;
  mime: ImportMime;
  /** undefined until read; null when it could not be read. */
  durationMs: number | null | undefined;
  state: ImportFileState;
  sent: number;
  /** The file's size until it is sealed, then the sealed size. */
  total: number;
}

export interface ImportJob {
  phase: ImportPhase;
  files: readonly ImportFile[];
  title: string;
  titleEdited: boolean;
  organizationId: string | null;
  error: string | null;
  made: boolean;
}

/** How a file's bytes are sent: answers whether storage took them (2xx); an abort rejects. */
export type PutSealed = (
  url: string,
  headers: Record<string, string>,
  body: Blob,
  o: { signal: AbortSignal; onProgress: (sentBytes: number) => void },
) => Promise<boolean>;

/** What a run needs from around it; all but `invalidate` and `navigate` have working defaults. */
export interface ImportHooks {
  invalidate(prefix: string): void;
  navigate(path: string): void;
  /** Shown when the import finishes while the dialog is hidden. */
  toast?(o: { title: string; body: string; open: () => void }): void;
  /** Counts bytes sent to storage (the traffic meter's `files`). */
  count?(upBytes: number): void;
  put?: PutSealed;
  wait?(ms: number): Promise<void>;
}

// ---- the store --------------------------------------------------------------------------------

interface Session {
  recordingId: string;
  key: CryptoKey;
  sealedKey: { keyVersion: number; sealed: string };
  /** File key → file id, kept across tries. */
  fileIds: Map<string, string>;
}

interface StoreState {
  job: ImportJob | null;
  open: boolean;
}

let state: StoreState = { job: null, open: false };
let session: Session | null = null;
let runNumber = 0;
let inFlight: AbortController | null = null;
let keyCounter = 0;
const listeners = new Set<() => void>();

function set(next: Partial<StoreState>): void {
  state = { ...state, ...next };
  for (const l of listeners) l();
}

function setJob(change: (job: ImportJob) => ImportJob): void {
  if (state.job) set({ job: change(state.job) });
}

function setFile(key: string, change: Partial<ImportFile>): void {
  setJob((job) => ({ ...job, files: job.files.map((f) => (f.key === key ? { ...f, ...change } : f)) }));
}

export function importState(): StoreState {
  return state;
}

export function subscribeImport(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function setImportOpen(open: boolean): void {
  if (state.open !== open) set({ open });
}

// ---- pure rules -------------------------------------------------------------------------------

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/** Natural order of names: numbers by value, case and accents ignored. */
export function naturalCompare(a: string, b: string): number {
  return collator.compare(a, b);
}

/** A job is under way while sending or starting, or once the service made its recording. */
export function underWay(job: ImportJob | null): boolean {
  return job !== null && (job.phase === "sending" || job.phase === "starting" || job.made);
}

/** The name without its extension. */
export function baseName(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

function derivedTitle(files: readonly ImportFile[]): string {
  return files.length > 0 ? baseName(files[0]!.name).slice(0, MAX_TITLE) : "";
}

/** The sum of the files' lengths when every one is known, else null. */
export function knownTotalMs(files: readonly ImportFile[]): number | null {
  let sum = 0;
  for (const f of files) {
    if (typeof f.durationMs !== "number") return null;
    sum += f.durationMs;
  }
  return files.length > 0 ? sum : null;
}

/** Whether the known lengths add up to more than one recording may hold. */
export function totalTooLong(files: readonly ImportFile[]): boolean {
  return files.reduce((sum, f) => sum + (f.durationMs ?? 0), 0) > MAX_IMPORT_MS;
}

/** floor(100 × Σ min(sent, total) / Σ total), at most 100; 0 when nothing is known. */
export function overallPercent(files: readonly ImportFile[]): number {
  let sent = 0;
  let total = 0;
  for (const f of files) {
    sent += Math.min(f.sent, f.total);
    total += f.total;
  }
  return total > 0 ? Math.min(100, Math.floor((100 * sent) / total)) : 0;
}

/** The refusal of `recordings.importAudio` as the text to show. */
export function importRefusalText(refusal: { error: string; message?: string }, t: Translator): string {
  const message = refusal.message ?? "";
  if (refusal.error === "limit") return t(message.includes("not enough") ? "importing.notEnoughMinutes" : "importing.noMinutes");
  if (refusal.error === "invalid" && message.startsWith(TOO_LONG_REFUSAL)) return t("importing.togetherTooLong", MAX_IMPORT_HOURS);
  return describeRefusal(refusal);
}

// ---- choosing ---------------------------------------------------------------------------------

export interface AddFilesOptions {
  organizationId: string | null;
  /** A file's length in ms (null when unknown); the dialog reads it from a media element. */
  readLength(file: File, video: boolean): Promise<number | null>;
  onLeftOut(reason: LeftOutReason, count: number): void;
}

const sameFile = (a: File, b: File) => a.name === b.name && a.size === b.size && a.lastModified === b.lastModified;

/**
 * Appends picked files in natural order of their names; a file already in the job is skipped
 * silently. Files of a type not taken, empty or too large once sealed, and those past the 20th
 * are left out and counted, one report per reason. Lengths are read afterwards; a file found
 * longer than a recording may be is taken out again and reported.
 */
export function addFiles(picked: Iterable<File>, o: AddFilesOptions): void {
  if (state.job && state.job.phase !== "choosing") return;
  const job: ImportJob = state.job ?? { phase: "choosing", files: [], title: "", titleEdited: false, organizationId: o.organizationId, error: null, made: false };
  const sorted = [...picked].sort((a, b) => naturalCompare(a.name, b.name));
  const files = [...job.files];
  const leftOut: Record<Exclude<LeftOutReason, "length">, number> = { type: 0, size: 0, count: 0 };
  const added: ImportFile[] = [];
  for (const file of sorted) {
    if (files.some((f) => sameFile(f.file, file))) continue;
    const mime = importMime(file);
    if (mime === null) leftOut.type++;
    else if (file.size <= 0 || encryptedSize(file.size) > FILE_MAX_SEALED_BYTES) leftOut.size++;
    else if (files.length >= MAX_IMPORT_FILES) leftOut.count++;
    else {
      const entry: ImportFile = { key: `f${++keyCounter}`, file, name: file.name, mime, durationMs: undefined, state: "waiting", sent: 0, total: file.size };
      files.push(entry);
      added.push(entry);
    }
  }
  set({ job: { ...job, files, title: job.titleEdited ? job.title : derivedTitle(files) } });
  for (const reason of ["type", "size", "count"] as const) if (leftOut[reason] > 0) o.onLeftOut(reason, leftOut[reason]);
  if (added.length === 0) return;
  void Promise.all(
    added.map(async (entry) => {
      let ms: number | null;
      try {
        ms = await o.readLength(entry.file, entry.mime.startsWith("video/"));
      } catch {
        ms = null;
      }
      const job = state.job;
      if (!job?.files.some((f) => f.key === entry.key)) return false;
      if (ms !== null && ms > MAX_IMPORT_MS && job.phase === "choosing") {
        removeImportFile(entry.key);
        return true;
      }
      setFile(entry.key, { durationMs: ms });
      return false;
    }),
  ).then((long) => {
    const n = long.filter(Boolean).length;
    if (n > 0) o.onLeftOut("length", n);
  });
}

function editable(): ImportJob | null {
  const job = state.job;
  return job && !job.made && job.phase !== "sending" && job.phase !== "starting" ? job : null;
}

function withFiles(job: ImportJob, files: ImportFile[]): ImportJob {
  return { ...job, files, title: job.titleEdited ? job.title : derivedTitle(files) };
}

/** Moves a file one place up (-1) or down (+1); refused once the recording is made. */
export function moveImportFile(key: string, by: -1 | 1): void {
  const job = editable();
  if (!job) return;
  const from = job.files.findIndex((f) => f.key === key);
  const to = from + by;
  if (from < 0 || to < 0 || to >= job.files.length) return;
  const files = [...job.files];
  [files[from], files[to]] = [files[to]!, files[from]!];
  set({ job: withFiles(job, files) });
}

export function removeImportFile(key: string): void {
  const job = editable();
  if (!job) return;
  set({ job: withFiles(job, job.files.filter((f) => f.key !== key)) });
}

export function setImportTitle(text: string): void {
  setJob((job) => ({ ...job, title: text.slice(0, MAX_TITLE), titleEdited: true }));
}

/** Drops a job that is not under way. */
export function discardImport(): void {
  if (state.job && !underWay(state.job)) {
    runNumber++;
    session = null;
    set({ job: null });
  }
}

// ---- sending ----------------------------------------------------------------------------------

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A PUT through XMLHttpRequest, which reports upload progress (fetch does not). */
export const putWithProgress: PutSealed = (url, headers, body, { signal, onProgress }) =>
  new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    const aborted = () => reject(new DOMException("The upload was stopped", "AbortError"));
    if (signal.aborted) return aborted();
    xhr.open("PUT", url);
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
    xhr.upload.onprogress = (e) => onProgress(e.loaded);
    xhr.onload = () => resolve(xhr.status >= 200 && xhr.status < 300);
    xhr.onerror = () => resolve(false);
    xhr.ontimeout = () => resolve(false);
    xhr.onabort = aborted;
    signal.addEventListener("abort", () => xhr.abort(), { once: true });
    xhr.send(body);
  });

/**
 * Sends the job's files not yet sent and asks the service to transcribe them. Allowed from
 * `choosing` or `failed` with at least one file; nothing happens when the known total length is
 * more than a recording may hold.
 */
export async function startImport(client: ServiceClient, t: Translator, hooks: ImportHooks): Promise<void> {
  const first = state.job;
  if (!first || (first.phase !== "choosing" && first.phase !== "failed") || first.files.length === 0) return;
  if (totalTooLong(first.files)) return;
  const run = ++runNumber;
  const alive = () => run === runNumber && state.job !== null;
  const wait = hooks.wait ?? sleep;
  const put = hooks.put ?? putWithProgress;
  const abort = new AbortController();
  inFlight = abort;
  const checkConnection = t("shared.checkConnection");

  const end = (message: string) => {
    if (!alive()) return;
    setJob((job) =>
      job.made
        ? {
            ...job,
            phase: "failed",
            error: message,
            files: job.files.map((f) => (f.state === "preparing" || f.state === "sending" ? { ...f, state: "failed" } : f)),
          }
        : { ...job, phase: "choosing", error: message, files: job.files.map((f) => ({ ...f, state: "waiting", sent: 0, total: f.file.size })) },
    );
  };

  setJob((job) => ({
    ...job,
    phase: "sending",
    error: null,
    files: job.files.map((f) => (f.state === "failed" ? { ...f, state: "waiting", sent: 0 } : f)),
  }));

  try {
    if (!session) {
      const recordingId = uuidv7();
      const master = await client.keys.current({});
      if (!alive()) return;
      if (isRefusal(master)) return end(describeRefusal(master));
      const dek = newDataKey();
      const sealed = sealDataKey(dek, recordingId, fromBase64(master.publicKey));
      const key = await importDataKey(dek);
      if (!alive()) return;
      session = { recordingId, key, sealedKey: { keyVersion: master.version, sealed: toBase64(sealed) }, fileIds: new Map() };
    }
    const s = session;
    const files = state.job!.files;
    const firstFile = files[0]!;
    const totalMs = knownTotalMs(files);
    const title = state.job!.title.trim() || baseName(firstFile.name).slice(0, MAX_TITLE);

    for (let position = 0; position < files.length; position++) {
      const entry = state.job!.files[position]!;
      if (entry.state === "sent") continue;
      let fileId = s.fileIds.get(entry.key);
      if (!fileId) {
        fileId = uuidv7();
        s.fileIds.set(entry.key, fileId);
      }
      setFile(entry.key, { state: "preparing", sent: 0 });
      const sealed = await sealBlob(entry.file, s.key, { recordingId: s.recordingId, deviceId: fileId, run: position, seq: 0 }, { signal: abort.signal });
      if (!alive()) return;
      setFile(entry.key, { total: sealed.size });
      const durationMs = state.job!.files[position]!.durationMs;
      for (let attempt = 1; ; attempt++) {
        let target: Awaited<ReturnType<ServiceClient["recordings"]["importAudio"]>> | null;
        try {
          target = await client.recordings.importAudio({
            id: s.recordingId,
            title,
            language: "auto",
            organizationId: state.job!.organizationId,
            bytes: sealed.size,
            mime: entry.mime,
            ...(firstFile.file.lastModified > 0 ? { recordedAt: new Date(firstFile.file.lastModified) } : {}),
            sealedKey: s.sealedKey,
            part: { fileId, position },
            ...(typeof durationMs === "number" ? { durationMs } : {}),
            ...(totalMs !== null ? { totalMs } : {}),
          });
        } catch {
          target = null;
        }
        if (!alive()) return;
        if (target && isRefusal(target)) return end(importRefusalText(target, t));
        if (target) {
          setJob((job) => ({ ...job, made: true }));
          let counted = 0;
          let stored: boolean;
          try {
            stored = await put(target.url, target.headers, sealed, {
              signal: abort.signal,
              onProgress: (loaded) => {
                if (!alive()) return;
                const sent = Math.min(loaded, sealed.size);
                if (sent > counted) hooks.count?.(sent - counted);
                counted = Math.max(counted, sent);
                setFile(entry.key, { state: "sending", sent });
              },
            });
          } catch (error) {
            if (!alive()) return;
            if (error instanceof DOMException && error.name === "AbortError") return;
            stored = false;
          }
          if (!alive()) return;
          if (stored) {
            setFile(entry.key, { state: "sent", sent: sealed.size });
            break;
          }
        }
        if (attempt >= TRIES) return end(checkConnection);
        await wait(SEND_RETRY_MS[attempt - 1]!);
        if (!alive()) return;
      }
    }

    setJob((job) => ({ ...job, phase: "starting" }));
    const parts = state.job!.files.map((f, position) => ({ fileId: s.fileIds.get(f.key)!, position, mime: f.mime }));
    for (let attempt = 1; ; attempt++) {
      let answer: Awaited<ReturnType<ServiceClient["recordings"]["finishImport"]>> | null;
      try {
        answer = await client.recordings.finishImport({ id: s.recordingId, parts });
      } catch {
        answer = null;
      }
      if (!alive()) return;
      if (answer !== null && !isRefusal(answer)) break;
      if (attempt < TRIES && (answer === null || answer.error === "invalid")) {
        await wait(FINISH_RETRY_MS);
        if (!alive()) return;
        continue;
      }
      return end(answer === null ? checkConnection : describeRefusal(answer));
    }

    const done = state.job!;
    const path = `/app/recordings/${s.recordingId}`;
    const wasOpen = state.open;
    runNumber++;
    session = null;
    set({ job: null, open: false });
    hooks.invalidate("recordings.");
    if (wasOpen) hooks.navigate(path);
    else hooks.toast?.({ title: t("importing.transcribing"), body: done.title.trim() || title, open: () => hooks.navigate(path) });
  } catch (error) {
    if (!alive()) return;
    if (error instanceof DOMException && error.name === "AbortError") return;
    end(checkConnection);
  } finally {
    if (inFlight === abort) inFlight = null;
  }
}

/** Stops and forgets the job; a recording the service already made is deleted there (errors ignored). */
export function stopImport(client: ServiceClient): void {
  const job = state.job;
  const made = job?.made === true;
  const id = session?.recordingId;
  runNumber++;
  inFlight?.abort();
  inFlight = null;
  session = null;
  set({ job: null });
  if (made && id) client.recordings.delete({ id }).catch(() => undefined);
}

// ---- leaving the window -----------------------------------------------------------------------

const holdWindow = (e: BeforeUnloadEvent) => {
  e.preventDefault();
  e.returnValue = "";
};
let holding = false;
if (typeof window !== "undefined") {
  subscribeImport(() => {
    const want = underWay(state.job);
    if (want === holding) return;
    holding = want;
    if (want) window.addEventListener("beforeunload", holdWindow);
    else window.removeEventListener("beforeunload", holdWindow);
  });
}

/** For tests: a fresh store. */
export function resetImportForTests(): void {
  runNumber++;
  inFlight?.abort();
  inFlight = null;
  session = null;
  set({ job: null, open: false });
}
