// The recording page's data: the recording read through the cache and read again while the
// service works on it, a rename, and the retry of a recording that couldn't be finished.
import { useCacheInvalidate, useCachePoll, useCachedData, useClient, type CacheValue } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { showToast } from "@zuvo/ui";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslator } from "../i18n/react";
import { describeRefusal, unreachableText } from "../i18n/translator";
import { usePlatform } from "../platform";
import { cleanTitle, type RecordingStatus } from "./model";

/** Polls of `recordings.get`: while the service works on it, while it waits for audio, while another device records it. */
export const WORKING_POLL_MS = 3_000;
export const WAITING_POLL_MS = 15_000;
export const ELSEWHERE_POLL_MS = 5_000;

export const RENAME_TOAST_ID = "recording-rename";
export const RETRY_TOAST_ID = "recording-retry";

/** The fields of `recordings.get` the page's data side reads. */
export interface RecordingDetailLite {
  id: string;
  title: string;
  status: RecordingStatus;
  error: "no_audio" | "over_limit" | "transcribe_failed" | null;
  transcript: unknown[];
  summaryMarkdown: string | null;
  notesMarkdown: string | null;
  recordingOn?: { deviceId: string; device: string | null; heardAt: Date } | null;
}

export const detailKey = (id: string) => `recordings.get:${id}`;

/**
 * How often the recording is read again, or null for not at all. `waitingHere`: pieces of it still
 * on this device; `elsewhere`: being recorded on another device now.
 */
export function refreshInterval(status: RecordingStatus, waitingHere: number, elsewhere: boolean): number | null {
  if (status === "transcribing" || status === "speakers" || status === "writing") return WORKING_POLL_MS;
  if (status !== "recording") return null;
  if (elsewhere) return ELSEWHERE_POLL_MS;
  return waitingHere > 0 ? null : WAITING_POLL_MS;
}

/** Ready with a transcript, yet neither a summary nor notes: the notes couldn't be written. */
export function notesFailed(d: Pick<RecordingDetailLite, "status" | "transcript" | "summaryMarkdown" | "notesMarkdown">): boolean {
  return d.status === "ready" && d.transcript.length > 0 && !d.summaryMarkdown && !d.notesMarkdown;
}

/** The retry a recording that couldn't be finished offers: writing the notes again, transcribing again, or none. */
export function retryKind(d: RecordingDetailLite): "notes" | "transcribe" | null {
  if (notesFailed(d)) return "notes";
  if (d.status === "failed" && d.error === "transcribe_failed") return "transcribe";
  return null;
}

const NO_WAITING = () => null;
const NO_RECORDING_ID = () => null;

/**
 * The recording of the page through the data cache, read again as `refreshInterval` says. A
 * change of status marks the lists stale; when the pieces waiting on this device drop to none
 * while it is still `recording`, it is read again at once.
 */
export function useRecordingDetail(id: string): { result: CacheValue<RecordingDetailLite>; reload: () => void } {
  const live = usePlatform().live;
  const invalidate = useCacheInvalidate();
  const { result, reload } = useCachedData<RecordingDetailLite>(detailKey(id), (c) => c.recordings.get({ id }) as Promise<RecordingDetailLite>);
  const waiting = (live?.useWaiting ?? NO_WAITING)(id);
  const runningHere = (live?.useRecordingId ?? NO_RECORDING_ID)() === id;
  const detail = result.state === "ready" ? result.data : null;
  const status = detail?.status ?? null;
  const elsewhere = Boolean(detail?.recordingOn) && !runningHere;
  const pieces = waiting?.pieces ?? 0;
  const interval = status === null ? null : refreshInterval(status, pieces, elsewhere);
  useCachePoll(detailKey(id), interval !== null, interval ?? WAITING_POLL_MS);

  const seenStatus = useRef<RecordingStatus | null>(null);
  useEffect(() => {
    if (status === null) return;
    if (seenStatus.current !== null && seenStatus.current !== status) invalidate("recordings.list");
    seenStatus.current = status;
  }, [status, invalidate]);

  const seenPieces = useRef(pieces);
  useEffect(() => {
    const before = seenPieces.current;
    seenPieces.current = pieces;
    if (before > 0 && pieces === 0 && status === "recording") reload();
  }, [pieces, status, reload]);

  return { result, reload };
}

export type RenameOutcome = "unchanged" | "renamed" | "failed";

/** Saves a new title (cleaned first); an unchanged title is not sent. */
export function useRename(id: string, currentTitle: string): { rename: (text: string) => Promise<RenameOutcome>; pending: boolean } {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const [pending, setPending] = useState(false);
  const rename = useCallback(
    async (text: string): Promise<RenameOutcome> => {
      const title = cleanTitle(text);
      if (title === cleanTitle(currentTitle)) return "unchanged";
      setPending(true);
      let failure: string | null = null;
      try {
        const answer = await client.recordings.update({ id, title });
        if (isRefusal(answer)) failure = describeRefusal(answer);
      } catch {
        failure = unreachableText();
      }
      setPending(false);
      if (failure !== null) {
        showToast({ id: RENAME_TOAST_ID, tone: "error", title: t("recordings.renameFailed"), body: failure });
        return "failed";
      }
      invalidate("recordings.");
      showToast({ id: RENAME_TOAST_ID, tone: "success", title: t("recordings.renamed") });
      return "renamed";
    },
    [client, currentTitle, id, invalidate, t],
  );
  return { rename, pending };
}

/** "Try again" of a recording that couldn't be finished: the retry call, then the recording is read again. */
export function useRetry(detail: RecordingDetailLite | null, reload: () => void): { kind: "notes" | "transcribe" | null; retry: () => Promise<boolean>; pending: boolean } {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const [pending, setPending] = useState(false);
  const kind = detail ? retryKind(detail) : null;
  const id = detail?.id ?? null;
  const retry = useCallback(async (): Promise<boolean> => {
    if (id === null || kind === null) return false;
    setPending(true);
    let failure: string | null = null;
    try {
      const answer = kind === "notes" ? await client.recordings.rewriteNotes({ id }) : await client.recordings.transcribeAgain({ id });
      if (isRefusal(answer)) failure = describeRefusal(answer);
    } catch {
      failure = unreachableText();
    }
    setPending(false);
    if (failure !== null) {
      showToast({ id: RETRY_TOAST_ID, tone: "error", title: t("recordings.retryFailed"), body: failure });
      return false;
    }
    invalidate("recordings.list");
    reload();
    return true;
  }, [client, id, kind, invalidate, reload, t]);
  return { kind, retry, pending };
}
