// Subscriptions to the events the native side emits. Every subscription resolves, once it
// exists, with a function that removes it; handlers receive only the event's payload. An event
// emitted before its subscription exists is missed: consumers read the current state once after
// subscribing and let a later event win.

import type { Transport, Unlisten } from "./transport";
import type {
  Level,
  Piece,
  PromptUpdate,
  RecorderStatus,
  RecordingStatus,
  RecordingSummary,
  Settings,
  UpdateInfo,
} from "./types";

export const EVENTS = {
  recorderStarted: "recorder:started",
  recorderStopped: "recorder:stopped",
  recorderPaused: "recorder:paused",
  recorderLevel: "recorder:level",
  recorderPiece: "recorder:piece",
  recorderStatus: "recorder:status",
  recorderAudio: "recorder:audio",
  confirmStart: "ui:confirm-start",
  confirmFinish: "ui:confirm-finish",
  openRecording: "ui:open-recording",
  windowOpened: "window-opened",
  updateReady: "update:ready",
  meetingSettings: "meeting:settings",
  deepLink: "deep-link://new-url",
  islandShow: "island:show",
  islandHide: "island:hide",
  promptUpdate: "prompt:update",
} as const;

// Removes a subscription; safe to call more than once. Never rejects.
export type Unsubscribe = () => Promise<void>;

// Handlers of the grouped recorder listener; the optional ones are skipped when absent. Without
// `level` the level events (ten a second while recording) are not subscribed at all, so they are
// not even delivered to this page.
export interface RecorderHandlers {
  started(status: RecordingStatus): void;
  stopped(summary: RecordingSummary): void;
  paused?(paused: boolean): void;
  level?(level: Level): void;
  piece(piece: Piece): void;
  status(status: RecorderStatus): void;
  confirmStart?(): void;
  confirmFinish?(): void;
}

export interface Events {
  on<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe>;
  onRecorderStarted(handler: (status: RecordingStatus) => void): Promise<Unsubscribe>;
  onRecorderStopped(handler: (summary: RecordingSummary) => void): Promise<Unsubscribe>;
  onRecorderPaused(handler: (paused: boolean) => void): Promise<Unsubscribe>;
  onRecorderLevel(handler: (level: Level) => void): Promise<Unsubscribe>;
  onRecorderPiece(handler: (piece: Piece) => void): Promise<Unsubscribe>;
  onRecorderStatus(handler: (status: RecorderStatus) => void): Promise<Unsubscribe>;
  // base64 of 100 ms of 16 kHz mono signed 16-bit little-endian audio.
  onRecorderAudio(handler: (audio: string) => void): Promise<Unsubscribe>;
  onConfirmStart(handler: () => void): Promise<Unsubscribe>;
  onConfirmFinish(handler: () => void): Promise<Unsubscribe>;
  onOpenRecording(handler: () => void): Promise<Unsubscribe>;
  onWindowOpened(handler: () => void): Promise<Unsubscribe>;
  onUpdateReady(handler: (update: UpdateInfo) => void): Promise<Unsubscribe>;
  onMeetingSettings(handler: (settings: Settings) => void): Promise<Unsubscribe>;
  onDeepLink(handler: (urls: string[]) => void): Promise<Unsubscribe>;
  onIslandShow(handler: () => void): Promise<Unsubscribe>;
  onIslandHide(handler: () => void): Promise<Unsubscribe>;
  onPromptUpdate(handler: (update: PromptUpdate) => void): Promise<Unsubscribe>;
  // Subscribes to the recorder's six events (five without a `level` handler) and the tray's two
  // confirmations at once; resolves, once all exist, with one function that removes them all.
  // When one of them cannot be made, those already made are removed again and the promise
  // rejects with that failure.
  listenRecorder(handlers: RecorderHandlers): Promise<Unsubscribe>;
}

function once(unlisten: Unlisten): Unsubscribe {
  let active = true;
  return async () => {
    if (!active) return;
    active = false;
    try {
      await unlisten();
    } catch {
      // The page may already be going away; the native side drops a dead listener itself.
    }
  };
}

export function createEvents(transport: Transport): Events {
  const on = async <T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> =>
    once(await transport.listen(event, (e) => handler(e.payload as T)));
  const bare = (event: string, handler: () => void) => on<unknown>(event, () => handler());

  const listenRecorder = async (h: RecorderHandlers): Promise<Unsubscribe> => {
    const made = await Promise.allSettled([
      on<RecordingStatus>(EVENTS.recorderStarted, (p) => h.started(p)),
      on<RecordingSummary>(EVENTS.recorderStopped, (p) => h.stopped(p)),
      on<boolean>(EVENTS.recorderPaused, (p) => h.paused?.(p)),
      ...(h.level ? [on<Level>(EVENTS.recorderLevel, (p) => h.level?.(p))] : []),
      on<Piece>(EVENTS.recorderPiece, (p) => h.piece(p)),
      on<RecorderStatus>(EVENTS.recorderStatus, (p) => h.status(p)),
      bare(EVENTS.confirmStart, () => h.confirmStart?.()),
      bare(EVENTS.confirmFinish, () => h.confirmFinish?.()),
    ]);
    const removers = made.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    const all: Unsubscribe = async () => {
      await Promise.all(removers.map((remove) => remove()));
    };
    const failed = made.find((r): r is PromiseRejectedResult => r.status === "rejected");
    if (failed) {
      await all();
      throw failed.reason;
    }
    return all;
  };

  return {
    on,
    onRecorderStarted: (h) => on(EVENTS.recorderStarted, h),
    onRecorderStopped: (h) => on(EVENTS.recorderStopped, h),
    onRecorderPaused: (h) => on(EVENTS.recorderPaused, h),
    onRecorderLevel: (h) => on(EVENTS.recorderLevel, h),
    onRecorderPiece: (h) => on(EVENTS.recorderPiece, h),
    onRecorderStatus: (h) => on(EVENTS.recorderStatus, h),
    onRecorderAudio: (h) => on(EVENTS.recorderAudio, h),
    onConfirmStart: (h) => bare(EVENTS.confirmStart, h),
    onConfirmFinish: (h) => bare(EVENTS.confirmFinish, h),
    onOpenRecording: (h) => bare(EVENTS.openRecording, h),
    onWindowOpened: (h) => bare(EVENTS.windowOpened, h),
    onUpdateReady: (h) => on(EVENTS.updateReady, h),
    onMeetingSettings: (h) => on(EVENTS.meetingSettings, h),
    onDeepLink: (h) => on(EVENTS.deepLink, h),
    onIslandShow: (h) => bare(EVENTS.islandShow, h),
    onIslandHide: (h) => bare(EVENTS.islandHide, h),
    onPromptUpdate: (h) => on(EVENTS.promptUpdate, h),
    listenRecorder,
  };
}
