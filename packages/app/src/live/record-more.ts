// Continuing a finished recording as a new run: the checks before anything starts, and the
// `into` record the native start takes (the run number, the recording's key, where it goes on).
import type { TranscriptSegment } from "@zuvo/contract";
import { MAX_RECORDING_MS, TOO_LONG_REFUSAL } from "@zuvo/contract/constants";
import { isRefusal, type Refusal } from "@zuvo/contract/refusal";
import { currentTranslator } from "../i18n/translator";

/** What the native start takes to continue a recording as a new run. */
export interface Into {
  recordingId: string;
  run: number;
  /** Base64 of the recording's 32-byte key. */
  key: string;
  fromMs: number;
  title: string | null;
}

/** A refused start or record-more; the message is the text to show. */
export class RecordingRefused extends Error {
  override readonly name = "RecordingRefused";
}

/** The one rejection text of a start that is compared exactly: the system blocks the microphone. */
const MIC_BLOCKED = "mic_blocked";

/**
 * A failed start as the start dialog shows it: "mic_blocked" becomes a RecordingRefused with
 * `micBlockedText`, an error object passes through, any other value becomes an error with that
 * value as its message.
 */
export function startFailure(reason: unknown, micBlockedText: string): Error {
  if (reason === MIC_BLOCKED) return new RecordingRefused(micBlockedText);
  if (reason instanceof Error) return reason;
  return new Error(String(reason));
}

interface Run {
  deviceId: string;
  run: number;
  durationMs: number;
}

export interface RecordMoreClient {
  recordings: {
    get(input: { id: string }): Promise<{ status: string; durationMs: number; title: string; yourNotes: string } | Refusal>;
    playbackKey(input: { id: string }): Promise<{ key: string } | Refusal>;
    recordMore(input: { id: string; deviceId: string }): Promise<{ liveTranscript: TranscriptSegment[]; runs: Run[]; fromMs?: number } | Refusal>;
  };
}

export interface RecordMoreDeps {
  client: RecordMoreClient;
  deviceId(): Promise<string>;
  /** Pieces of the recording still waiting in local folders, or null. */
  waitingCounts(recordingId: string): Promise<unknown | null>;
}

/** The text shown for a refusal of a start or record-more. */
export function refusalText(refusal: Refusal): string {
  const t = currentTranslator();
  const message = refusal.message ?? "";
  switch (refusal.error) {
    case "limit":
      return t("live.noMinutes");
    case "not_found":
      return t("shared.refusedGone");
    case "invalid":
      if (message.startsWith(TOO_LONG_REFUSAL)) return t("live.moreTooLong", 5);
      if (message.includes("can't take more")) return t("recording.moreFull");
      return t("recording.moreBusy");
    case "forbidden":
      return t("live.cantRecordThere");
    default:
      return t.lang === "en" && refusal.message ? refusal.message : t("live.notAccepted");
  }
}

/** Where the next run begins: the service's answer, else the furthest the recording is known to reach. */
export function continuationFromMs(durationMs: number, runs: readonly Run[], earlier: readonly TranscriptSegment[], serviceFromMs?: number): number {
  if (serviceFromMs !== undefined) return serviceFromMs;
  const runsTotal = runs.reduce((sum, r) => sum + r.durationMs, 0);
  return Math.max(durationMs, runsTotal, ...earlier.map((s) => s.e));
}

/** One more than this device's highest run in the recording (ids compared without case), 0 for none. */
export function nextRun(runs: readonly Run[], deviceId: string): number {
  const own = runs.filter((r) => r.deviceId.toLowerCase() === deviceId.toLowerCase()).map((r) => r.run);
  return own.length === 0 ? 0 : Math.max(...own) + 1;
}

export interface RecordMoreResult {
  into: Into;
  earlier: TranscriptSegment[];
  notes: string[];
}

export async function recordMore(deps: RecordMoreDeps, recordingId: string): Promise<RecordMoreResult> {
  const t = currentTranslator();
  if ((await deps.waitingCounts(recordingId)) !== null) throw new RecordingRefused(t("recording.moreUploading"));
  const deviceId = await deps.deviceId();
  const [recording, key] = await Promise.all([deps.client.recordings.get({ id: recordingId }), deps.client.recordings.playbackKey({ id: recordingId })]);
  if (isRefusal(recording)) throw new RecordingRefused(refusalText(recording));
  if (recording.status !== "ready" && recording.status !== "failed") throw new RecordingRefused(t("recording.waitForNotes"));
  if (recording.durationMs >= MAX_RECORDING_MS) throw new RecordingRefused(t("live.moreTooLong", 5));
  if (isRefusal(key)) throw new RecordingRefused(refusalText(key));
  const more = await deps.client.recordings.recordMore({ id: recordingId, deviceId });
  if (isRefusal(more)) throw new RecordingRefused(refusalText(more));
  return {
    into: {
      recordingId,
      run: nextRun(more.runs, deviceId),
      key: key.key,
      fromMs: continuationFromMs(recording.durationMs, more.runs, more.liveTranscript, more.fromMs),
      title: recording.title !== "" ? recording.title : t("shared.untitled"),
    },
    earlier: more.liveTranscript,
    notes: recording.yourNotes.split("\n").filter((line) => line.trim() !== ""),
  };
}
