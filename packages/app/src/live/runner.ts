// A web view's live recording: its hold on the recorder events, the snapshot of the running
// recording, the live transcript attached to it (store, speech session, registration), and the
// LiveRecordingAdapter through which every screen sees and drives a recording. The recorder and
// the folders' upload state are reached through the host's RecorderPort.
//
// Recorder events are the truth; the answers of start and stop serve only for their errors.
// Every way a run begins (start dialog, tray, meeting prompt, record-more, a reload while it
// runs) ends in the same state: a status in the snapshot and one live session for its id.
import type { TranscriptSegment } from "@zuvo/contract";
import { isRefusal, type Refusal } from "@zuvo/contract/refusal";
// The recorder package's modules one by one: its index also brings the sealing code, which the
// main page's first load does not need.
import { DesktopAudioSource } from "@zuvo/recorder/desktop-audio-source";
import { LiveTranscriptionSession, LiveWordsRefused, firstConnection, transcriptionSettings, type SpeechSdk } from "@zuvo/recorder/live-session";
import { LiveTranscriptStore, type OpenTurn, type TranscriptClient } from "@zuvo/recorder/transcript-store";
import { onPageShownChange, pageShown } from "@zuvo/ui";
import { useEffect, useState, useSyncExternalStore } from "react";
import { currentTranslator, subscribeLanguage } from "../i18n/translator";
import { levelOf } from "../meter";
import type { LiveAdapter, LiveRecordingInfo, StartOptions } from "../platform";
import { recordMore, startFailure, type RecordMoreClient } from "./record-more";
import type { LiveFolderWrites, RecorderPort, RecordingStatus, RecordingSummary } from "./recorder-port";
import { RecordingRegistrar, type RegistrarClient } from "./registrar";

/** What listeners see of the running recording; replaced on every change, never changed in place. */
export interface RecordingSnapshot {
  readonly started: RecordingStatus | null;
  readonly paused: boolean;
  /** Milliseconds recorded in this run; after a stop, the summary's duration. */
  readonly elapsedMs: number;
  readonly pieces: number;
}

/** What the info panel needs beside the snapshot; kept as the same object while nothing differs. */
export interface LiveInfo {
  readonly active: boolean;
  readonly speakers: number;
  readonly empty: string | null;
  readonly note: string | null;
}

export const IDLE_SNAPSHOT: RecordingSnapshot = Object.freeze({ started: null, paused: false, elapsedMs: 0, pieces: 0 });
export const IDLE_INFO: LiveInfo = Object.freeze({ active: false, speakers: 0, empty: null, note: null });
/** A level older than this reads 0. */
export const LEVEL_FRESH_MS = 400;
export const WAITING_POLL_MS = 5_000;
/** How long a stop waits for the store's sync in flight, before and after the last one. */
export const STOP_SYNC_WAIT_MS = 5_000;
/** While the page is hidden, how often one level event sets the recording clock right again. */
export const HIDDEN_LEVEL_EVERY_MS = 60_000;

/** The service methods the live side calls. */
export interface LiveClient extends RegistrarClient {
  recordings: RegistrarClient["recordings"] &
    RecordMoreClient["recordings"] &
    TranscriptClient["recordings"] & {
      liveKey(input: { id: string }): Promise<{ key: string } | Refusal>;
      finishWithoutDevice(input: { id: string }): Promise<unknown>;
    };
  me: { prefs(input: Record<string, never>): Promise<unknown> };
}

export interface LiveRunnerOptions {
  recorder: RecorderPort;
  inShell: () => boolean;
  /** The service client; null in a build without a service (no registration, no live words). */
  client: LiveClient | null;
  /**
   * True when a session is held (always, when not given). Signed out, a run is neither registered
   * nor given live words: it stays on the device, and the upload runner sends it after a sign-in.
   */
  signedIn?: () => Promise<boolean>;
  /** The folders' upload-state writer. */
  queue: LiveFolderWrites;
  /** The product's name, in the text shown while no live words come. */
  productName: string;
  /** Starts an upload pass now. */
  sendWaiting: () => unknown;
  /** The upload runner's last pass before sign-out. */
  beforeSignOut?: (ms: number) => Promise<number>;
  loadSdk?: () => Promise<SpeechSdk>;
  speechUrl?: string;
  countTraffic?: () => void;
  online?: () => boolean;
  /** Wall clock (ms since the epoch). */
  now?: () => number;
  /** Monotonic clock (ms) of the voice level's age. */
  monotonic?: () => number;
  /** The page may ask the service for insights now. */
  mayLook?: () => boolean;
  /** Whether the page is on the screen, and its changes (the document's, when not given). */
  page?: { shown(): boolean; onChange(changed: () => void): () => void };
}

/** The title of a running recording: its own, else the meeting's apps, else "New recording". */
export function recordingTitle(status: Pick<RecordingStatus, "title" | "origin"> | null): string {
  if (status?.title) return status.title;
  if (status?.origin.kind === "meeting" && status.origin.apps.length > 0) return `${status.origin.apps.map((a) => a.name).join(" and ")} call`;
  return currentTranslator()("live.newTitle");
}

export interface LiveRunner {
  adapter: Required<Omit<LiveAdapter, "beforeSignOut">> & Pick<LiveAdapter, "beforeSignOut">;
  /** Hooks the recorder events once; later calls answer the same operation. */
  ensureRecorderEvents(): Promise<void>;
  /** Called with the summary after every `recorder:stopped`, once the snapshot was cleared. */
  onRecordingStopped(listener: (summary: RecordingSummary) => void): () => void;
  isFinishing(): boolean;
  /** Adds a change listener (told after every snapshot or info change); answers its removal. */
  subscribe(listener: () => void): () => void;
  snapshot(): RecordingSnapshot;
  info(): LiveInfo;
  store: LiveTranscriptStore | null;
}

const EMPTY: readonly never[] = Object.freeze([]);
const EMPTY_TURN: OpenTurn = Object.freeze({ text: "", mutedFrom: 0 });

function defaultMayLook(): boolean {
  const visible = typeof document === "undefined" || document.visibilityState === "visible";
  const online = typeof navigator === "undefined" || navigator.onLine !== false;
  return visible && online;
}

interface Prefs {
  spokenLanguages?: string[];
  dictionary?: string[];
}

/** The user's preferences; a failure or a refusal counts as none. */
async function readPrefs(client: LiveClient): Promise<Prefs | null> {
  try {
    const answer = await client.me.prefs({});
    return isRefusal(answer) ? null : (answer as Prefs);
  } catch {
    return null;
  }
}

export function createLiveRunner(o: LiveRunnerOptions): LiveRunner {
  const { recorder, client, queue } = o;
  // A session that can't be told (the host's store failing) is no sign-out: the calls that need
  // it fail and are tried again, where going local would keep the run from live words for good.
  const signedIn = async () => {
    try {
      return (await o.signedIn?.()) ?? true;
    } catch {
      return true;
    }
  };
  const now = o.now ?? Date.now;
  const monotonic = o.monotonic ?? (() => performance.now());

  let snapshot: RecordingSnapshot = IDLE_SNAPSHOT;
  let info: LiveInfo = IDLE_INFO;
  let level = 0;
  let levelAt = -Infinity;
  // The recorder's level events (ten a second) are heard only while the page is shown: hidden,
  // nothing shows the level and the clock, and the run's place is reckoned from where the last
  // event put it (`anchorAt`, on the monotonic clock) plus the time since, paused time left out.
  // One event a minute sets it right again, so the recorder's clock and ours cannot drift apart.
  const page = o.page ?? { shown: pageShown, onChange: onPageShownChange };
  let hearing = true;
  let anchorAt = monotonic();
  let levels: Promise<(() => Promise<void>) | null> | null = null;
  let hiddenTimer: ReturnType<typeof setInterval> | null = null;
  let finishing = false;
  let pendingFinish: Promise<string> | null = null;
  let pendingStart: Promise<void> | null = null;
  let events: Promise<void> | null = null;
  const listeners = new Set<() => void>();
  const stoppedListeners = new Set<(summary: RecordingSummary) => void>();
  let session: LiveTranscriptionSession | null = null;
  let starting: string | null = null;
  let target: { id: string; dir: string } | null = null;
  // Where the last run ended on the recording clock (its summary's length): the words and the sync
  // that follow its stop carry that, not the clock as it was last read while it ran.
  let ended: { id: string; ms: number } | null = null;
  const earlier = new Map<string, { segments: readonly TranscriptSegment[]; notes: readonly string[] }>();

  const store = client
    ? new LiveTranscriptStore({
        client,
        emit: () => changed(),
        keep: {
          addSegments: (id, segments) => (target?.id === id ? queue.addUploadSegments(target.dir, segments) : Promise.resolve()),
          setStored: (id, n) => (target?.id === id ? queue.setUploadStored(target.dir, n) : Promise.resolve()),
          addNote: (id, text) => (snapshot.started?.recordingId === id ? queue.addUploadNote(snapshot.started.dir, text) : Promise.resolve()),
        },
        mayLook: o.mayLook ?? defaultMayLook,
        labels: { someone: () => currentTranslator()("recording.someone"), speaker: (r) => currentTranslator()("recording.speaker", r) },
      })
    : null;
  // Speakers without a name are labelled in the current language, also after a change.
  if (store) subscribeLanguage(() => store.labelsChanged());
  const registrar = client
    ? new RecordingRegistrar({
        client,
        deviceId: () => recorder.deviceId(),
        sealRecordingKey: (dir, version, publicKey) => recorder.sealRecordingKey(dir, version, publicKey),
        setRefusal: (key) => store?.setRefusal(key),
      })
    : null;

  function recomputeInfo(): void {
    const next: LiveInfo = snapshot.started
      ? {
          active: true,
          speakers: store?.speakers ?? 0,
          empty: session && store ? store.empty() : null,
          note: session && store ? store.note() : null,
        }
      : IDLE_INFO;
    if (next.active !== info.active || next.speakers !== info.speakers || next.empty !== info.empty || next.note !== info.note) info = next;
  }

  function changed(): void {
    recomputeInfo();
    for (const listener of [...listeners]) listener();
  }

  function setSnapshot(next: RecordingSnapshot): void {
    snapshot = next;
    changed();
  }

  /** How far the run went since the snapshot's `elapsedMs`: nothing while the level events come. */
  const sinceAnchor = () => (hearing || !snapshot.started || snapshot.paused ? 0 : Math.max(0, Math.round(monotonic() - anchorAt)));
  /** Where the running recording is, earlier runs included. */
  const recordingClock = () => (snapshot.started?.fromMs ?? 0) + snapshot.elapsedMs + sinceAnchor();

  // --- the live transcript ---

  async function startLiveTranscript(status: RecordingStatus): Promise<void> {
    const id = status.recordingId;
    if (!client || !store || session || starting === id || (store.current?.id === id && store.current.local)) return;
    starting = id;
    const material = earlier.get(id);
    earlier.delete(id);
    let segments: readonly TranscriptSegment[] = material?.segments ?? [];
    let notes: readonly string[] = material?.notes ?? [];
    let stored: number | undefined;
    if (!material) {
      // After a reload the folder's queued state (mirrored in session storage) holds what this
      // run already heard: it counts as earlier material, so the first sync goes on from what
      // the service holds instead of base 0, and new voices do not reuse the numbers of the
      // connections before.
      const kept = queue.current(status.dir);
      if (Array.isArray(kept.segments)) segments = kept.segments;
      if (Array.isArray(kept.notes)) notes = kept.notes;
      if (typeof kept.stored === "number") stored = kept.stored;
    }
    let last = 0;
    const clock = () => {
      if (snapshot.started?.recordingId === id) last = recordingClock();
      else if (ended?.id === id) last = Math.max(last, ended.ms);
      return last;
    };
    const gone = () => {
      if (snapshot.started?.recordingId === id && !session) return false;
      if (starting === id) starting = null;
      return true;
    };
    // Signed out, nothing is asked of the service: the store only keeps the notes.
    const local = !(await signedIn());
    if (gone()) return;
    store.begin({ id, clock, paused: () => snapshot.paused, fromMs: status.fromMs, earlier: segments, earlierStored: stored, earlierNotes: notes, local });
    if (local) {
      starting = null;
      changed();
      return;
    }

    const prefs = await readPrefs(client);
    if (gone()) return;
    const live = new LiveTranscriptionSession({
      source: () => new DesktopAudioSource({ onRecorderAudio: (handler) => recorder.onRecorderAudio(handler) }),
      clock,
      firstSession: firstConnection(segments),
      key: async () => {
        // Signed out meanwhile: no more live words for this run (nothing would be accepted).
        if (!(await signedIn())) throw new LiveWordsRefused("signed_out");
        await registrar!.register(status);
        const answer = await client.recordings.liveKey({ id });
        if (isRefusal(answer)) {
          store.setRefusal(answer.error === "limit" ? "live.wordsNoMinutes" : answer.error === "rate" ? "live.wordsTooMany" : null);
          throw new LiveWordsRefused(answer.message ?? answer.error);
        }
        return answer.key;
      },
      settings: transcriptionSettings({ primary: "auto", spokenLanguages: prefs?.spokenLanguages ?? [], dictionary: prefs?.dictionary ?? [] }),
      on: { words: (update) => store.onWords(id, update), state: (state) => store.setState(id, state) },
      loadSdk: o.loadSdk,
      speechUrl: o.speechUrl,
      countTraffic: o.countTraffic,
      online: o.online,
    });
    session = live;
    starting = null;
    target = { id, dir: status.dir };
    live.start();
    changed();
  }

  /** Ends the live transcript of the run that stopped, whose folder is `dir`. */
  async function stopLiveTranscript(finalWords: boolean, dir: string | null): Promise<void> {
    const live = session;
    session = null;
    starting = null;
    const stopping = target;
    const handle = store?.current ?? null;
    try {
      await live?.stop(finalWords);
    } catch {
      // The session ends either way.
    }
    if (store && handle && store.current === handle) {
      await store.idle(STOP_SYNC_WAIT_MS);
      await store.syncLive();
      await store.idle(STOP_SYNC_WAIT_MS);
      // A run started meanwhile has begun the store afresh; leave that one running.
      if (store.current === handle) store.end();
    }
    if (target === stopping) target = null;
    const done = stopping?.dir ?? dir;
    if (done !== null) void queue.release(done);
    changed();
  }

  // --- recorder events ---

  function take(status: RecordingStatus, pieces: number): void {
    anchorAt = monotonic();
    setSnapshot({ started: status, paused: status.paused, elapsedMs: Math.max(0, now() - status.startedAtMs), pieces });
    void startLiveTranscript(status);
  }

  function stopped(summary: RecordingSummary): void {
    level = 0;
    const running = snapshot.started;
    if (running) ended = { id: running.recordingId, ms: running.fromMs + summary.durationMs };
    if (!finishing) void stopLiveTranscript(false, running?.dir ?? null);
    // The words the session settled on its way out are in the folder before a pass reads it.
    if (running) void queue.flush(running.dir);
    setSnapshot({ started: null, paused: false, elapsedMs: summary.durationMs, pieces: snapshot.pieces });
    for (const listener of [...stoppedListeners]) {
      try {
        listener(summary);
      } catch (e) {
        console.warn("[live] a stop listener failed", e);
      }
    }
  }

  function paused(value: boolean): void {
    level = 0;
    const elapsedMs = snapshot.elapsedMs + sinceAnchor();
    anchorAt = monotonic();
    setSnapshot({ ...snapshot, paused: value, elapsedMs });
    if (!session) return;
    if (value) void session.pause();
    else session.resume();
  }

  function levelEvent(l: { elapsedMs: number; mic: number; system: number | null }): void {
    level = levelOf(l);
    levelAt = monotonic();
    anchorAt = levelAt;
    if (!snapshot.started) return;
    const next = { ...snapshot, elapsedMs: l.elapsedMs };
    // At most one notification per recorded second: within the same second nobody is told.
    if (Math.floor(l.elapsedMs / 1000) === Math.floor(snapshot.elapsedMs / 1000)) snapshot = next;
    else setSnapshot(next);
  }

  function piece(): void {
    setSnapshot({ ...snapshot, pieces: snapshot.pieces + 1 });
    const running = snapshot.started;
    if (running) store?.pieceMade(running.recordingId);
  }

  /** Subscribes to the level events, for good or (`once`) until the first one comes. */
  function hearLevels(once: boolean): void {
    if (levels) return;
    const made: Promise<(() => Promise<void>) | null> = recorder
      .onRecorderLevel((l) => {
        levelEvent(l);
        if (once && levels === made) unhearLevels();
      })
      .catch((e: unknown) => {
        console.warn("[live] the level events aren't heard", e);
        if (levels === made) levels = null;
        return null;
      });
    levels = made;
  }

  function unhearLevels(): void {
    const made = levels;
    levels = null;
    void made?.then((off) => off?.());
  }

  /** Hears the level events while the page is shown; hidden, one a minute while a run goes. */
  function followPage(): void {
    const shown = page.shown();
    if (shown === hearing && (levels || hiddenTimer)) return;
    if (shown) {
      if (hiddenTimer) clearInterval(hiddenTimer);
      hiddenTimer = null;
      // The clock shown again starts where the run is now, not where it was hidden.
      const elapsedMs = snapshot.elapsedMs + sinceAnchor();
      hearing = true;
      anchorAt = monotonic();
      if (elapsedMs !== snapshot.elapsedMs) setSnapshot({ ...snapshot, elapsedMs });
      unhearLevels();
      hearLevels(false);
    } else {
      hearing = false;
      unhearLevels();
      hiddenTimer = setInterval(() => {
        if (snapshot.started && !snapshot.paused) hearLevels(true);
      }, HIDDEN_LEVEL_EVERY_MS);
    }
  }

  function ensureRecorderEvents(): Promise<void> {
    if (!o.inShell()) return Promise.resolve();
    events ??= (async () => {
      try {
        await recorder.listenRecorder({
          started: (status) => take(status, 0),
          stopped,
          paused,
          piece,
        });
      } catch (e) {
        console.warn("[live] the recorder events aren't heard", e);
        return;
      }
      followPage();
      page.onChange(followPage);
      // Take up a run that was going before this web view listened (a reload, a late open); a
      // failed read counts as none, and the next recorder:started brings the run.
      const status = await recorder.recordingStatus().catch(() => null);
      if (status) take(status, snapshot.pieces);
    })();
    return events;
  }

  // --- start and finish ---

  async function startRun(options: StartOptions): Promise<void> {
    const t = currentTranslator();
    const source = options.meeting === false ? "mic" : "mic_and_system";
    let more: Awaited<ReturnType<typeof recordMore>> | null = null;
    if (options.into !== undefined) {
      if (!client) throw new Error(t("live.notAccepted"));
      more = await recordMore({ client, deviceId: () => recorder.deviceId(), waitingCounts: (id) => queue.waitingCounts(id) }, options.into);
      earlier.set(more.into.recordingId, { segments: more.earlier, notes: more.notes });
    }
    let status: RecordingStatus;
    try {
      status = await recorder.startRecording(source, more?.into ?? null);
    } catch (e) {
      if (more) {
        earlier.delete(more.into.recordingId);
        void client!.recordings.finishWithoutDevice({ id: more.into.recordingId }).catch(() => undefined);
      }
      throw startFailure(e, t("live.micBlockedWindows"));
    }
    if (more) {
      void queue.setUploadFromMs(status.dir, more.into.fromMs);
      if (more.notes.length > 0) void queue.putUploadNotesFirst(status.dir, more.notes);
    } else if ("organizationId" in options) {
      const organizationId = options.organizationId ?? null;
      registrar?.chooseWorkspace(status.recordingId, organizationId);
      void queue.setUploadWorkspace(status.dir, organizationId);
    }
    if (snapshot.started?.recordingId !== status.recordingId) {
      anchorAt = monotonic();
      setSnapshot({ started: status, paused: false, elapsedMs: 0, pieces: 0 });
    }
    void startLiveTranscript(status);
  }

  function start(options: StartOptions): Promise<void> {
    if (snapshot.started || pendingFinish) return Promise.resolve();
    // A second start while the first waits for the native side joins it: one run, one answer.
    pendingStart ??= startRun(options).finally(() => {
      pendingStart = null;
    });
    return pendingStart;
  }

  /** After a failed stop: true when no run is going any more (a stop from elsewhere won). */
  async function stoppedElsewhere(): Promise<boolean> {
    if (!snapshot.started) return true;
    try {
      return (await recorder.recordingStatus()) === null;
    } catch {
      return false;
    }
  }

  async function finishRun(): Promise<string> {
    const status = snapshot.started;
    if (!status) return "/app";
    finishing = true;
    try {
      try {
        await recorder.stopRecording();
      } catch (e) {
        // Its recorder:stopped left the session alone while this finish was under way; without
        // this the session would keep its slot and no later run would get live words.
        if (!(await stoppedElsewhere())) throw e;
      }
      await stopLiveTranscript(true, status.dir);
    } finally {
      finishing = false;
    }
    void o.sendWaiting();
    return status.continued || registrar?.registered.has(status.recordingId) ? `/app/recordings/${status.recordingId}` : "/app";
  }

  function finish(): Promise<string> {
    pendingFinish ??= finishRun().finally(() => {
      pendingFinish = null;
    });
    return pendingFinish;
  }

  // --- hooks ---

  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };
  const useLive = <T>(read: () => T, server: T): T => useSyncExternalStore(subscribe, read, () => server);

  let infoRecord: { info: LiveInfo; started: RecordingStatus | null; lang: string; value: LiveRecordingInfo } | null = null;
  function readInfo(): LiveRecordingInfo {
    const t = currentTranslator();
    const started = snapshot.started;
    if (infoRecord && infoRecord.info === info && infoRecord.started === started && infoRecord.lang === t.lang) return infoRecord.value;
    const value: LiveRecordingInfo = {
      title: recordingTitle(started),
      source: started?.source === "mic" ? t("live.microphone") : t("live.microphoneAndComputer"),
      language: "Auto",
      speakerCount: info.speakers,
      place: t("live.placeNotSet"),
      // Without a service nothing is ever uploaded: say what this build does with the recording.
      emptyTranscript: info.empty ? t(info.empty) : client ? t("live.noLiveWordsDesktop", o.productName) : t("live.noLiveWordsLocal"),
      ...(info.note ? { transcriptNote: t(info.note) } : {}),
    };
    infoRecord = { info, started, lang: t.lang, value };
    return value;
  }

  function useWaiting(recordingId: string): { pieces: number; sent: number } | null {
    const [value, setValue] = useState<{ pieces: number; sent: number } | null>(null);
    useEffect(() => {
      let gone = false;
      let last: { pieces: number; sent: number } | null = null;
      const ask = async () => {
        const next = await queue.waitingCounts(recordingId);
        if (gone || (next?.pieces === last?.pieces && next?.sent === last?.sent)) return;
        last = next;
        setValue(next);
      };
      void ask();
      const timer = setInterval(() => void ask(), WAITING_POLL_MS);
      return () => {
        gone = true;
        clearInterval(timer);
      };
    }, [recordingId]);
    return value;
  }

  function useInsights(watch = true) {
    useEffect(() => {
      if (!watch || !store) return;
      store.watching(1);
      return () => store.watching(-1);
    }, [watch]);
    return useLive(() => store?.insights ?? null, null);
  }

  // The running recording's notes while it has no live transcript store (a build without a
  // service): they go to the folder's upload state and show from the copy kept here, seeded from
  // that state once per folder (a reload keeps them there).
  let deviceNotes: { dir: string; notes: readonly string[] } | null = null;
  function notesWithoutStore(dir: string): readonly string[] {
    if (deviceNotes?.dir !== dir) {
      const kept = queue.current(dir).notes;
      deviceNotes = { dir, notes: Array.isArray(kept) ? kept.filter((n): n is string => typeof n === "string") : EMPTY };
    }
    return deviceNotes.notes;
  }
  const storeOfRun = () => (store && snapshot.started && store.recordingId === snapshot.started.recordingId ? store : null);
  function readNotes(): readonly string[] {
    const running = snapshot.started;
    if (!running) return store?.notes ?? EMPTY;
    return storeOfRun()?.notes ?? notesWithoutStore(running.dir);
  }

  const adapter: LiveRunner["adapter"] = {
    // (the snapshot's own time: a hidden page's clock is not drawn, and is caught up when shown)
    useSeconds: () => useLive(() => Math.floor(((snapshot.started?.fromMs ?? 0) + snapshot.elapsedMs) / 1000), 0),
    usePaused: () => useLive(() => snapshot.paused, false),
    togglePause: () => void recorder.pauseRecording(!snapshot.paused).catch(() => undefined),
    voiceLevel: () => (snapshot.paused || monotonic() - levelAt > LEVEL_FRESH_MS ? 0 : level),
    useActive: () => useLive(() => snapshot.started !== null, false),
    useInfo: () => useLive(readInfo, readInfo()),
    useTranscript: () => useLive(() => store?.turns ?? EMPTY, EMPTY),
    useTurn: () => useLive(() => store?.turn ?? EMPTY_TURN, EMPTY_TURN),
    useInsights,
    useHeardPlans: () => useLive(() => store?.heard ?? EMPTY, EMPTY),
    useRecordingId: () => useLive(() => snapshot.started?.recordingId ?? null, null),
    sendWordsNow: (recordingId, ms) => store?.sendNow(recordingId, ms) ?? Promise.resolve(),
    useUpload: () => null,
    addNote: (text) => {
      const running = snapshot.started;
      if (!running) return;
      const runStore = storeOfRun();
      if (runStore) return runStore.addNote(text);
      const notes = notesWithoutStore(running.dir);
      if (!notes.includes(text)) {
        deviceNotes = { dir: running.dir, notes: [...notes, text] };
        changed();
      }
      void queue.addUploadNote(running.dir, text);
    },
    useNotes: () => useLive(readNotes, EMPTY),
    nameSpeaker: (speakerId, name) => store?.nameSpeaker(speakerId, name) ?? Promise.resolve(false),
    start,
    finish,
    recordsMore: o.inShell(),
    deviceId: () => recorder.deviceId(),
    meetingSound: () => "computer",
    useWaiting,
    sendWaiting: () => void o.sendWaiting(),
    ...(o.beforeSignOut ? { beforeSignOut: o.beforeSignOut } : {}),
  };

  return {
    adapter,
    ensureRecorderEvents,
    onRecordingStopped(listener) {
      stoppedListeners.add(listener);
      return () => void stoppedListeners.delete(listener);
    },
    isFinishing: () => finishing,
    subscribe,
    snapshot: () => snapshot,
    info: () => info,
    store,
  };
}

// The one live runner of this web view, made when the host builds its platform adapter.
let runner: LiveRunner | null = null;

/** Builds this web view's live runner and answers its adapter (the platform adapter's `live`). */
export function createLiveRecordingAdapter(options: LiveRunnerOptions): LiveRunner["adapter"] {
  runner = createLiveRunner(options);
  return runner.adapter;
}

/** Hooks the recorder events of this web view (the root calls it when it mounts). */
export function ensureRecorderEvents(): Promise<void> {
  return runner?.ensureRecorderEvents() ?? Promise.resolve();
}

/** Listens to every stopped recording, after the snapshot was cleared; answers the removal. */
export function onRecordingStopped(listener: (summary: RecordingSummary) => void): () => void {
  return runner?.onRecordingStopped(listener) ?? (() => undefined);
}

/** A finish from this web view is under way. */
export function isFinishing(): boolean {
  return runner?.isFinishing() ?? false;
}
