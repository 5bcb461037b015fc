// The running recording's live transcript: settled segments and the words still being heard,
// the speaker turns the page shows, the user's notes, bounded syncs to the service, speaker
// names, key points and the plans heard so far.
//
// Turns behind the last settled turn are frozen; only the tail is rebuilt per update, and a
// turn that did not change keeps its object so views comparing by identity see nothing new.
import type { TranscriptSegment } from "@zuvo/contract";
import { isRefusal, type OrRefusal } from "@zuvo/contract/refusal";

export type LiveState = "off" | "connecting" | "live" | "offline" | "unavailable";

export interface RecordingHandle {
  id: string;
  /** The recording clock (ms, earlier runs included). */
  clock(): number;
  paused(): boolean;
  fromMs: number;
  earlier: readonly TranscriptSegment[];
  /** How many of `earlier` the service holds, as last known (all of them when not given). */
  earlierStored?: number;
  earlierNotes?: readonly string[];
  notesOnServer?: string;
  /** Kept on this device only (signed out): notes are kept, nothing is sent or asked for. */
  local?: boolean;
}

export interface WordsUpdate {
  settled: readonly TranscriptSegment[];
  open: TranscriptSegment | null;
  pending: string;
}

export interface Who {
  id: string;
  name: string;
  initial: string;
  known: boolean;
}

export interface Turn {
  speaker: string;
  who: Who;
  at: string;
  text: string;
  lang?: "fa";
}

export interface OpenTurn {
  text: string;
  mutedFrom: number;
}

export interface HeardPlan {
  eventId: string | null;
  title: string;
  day: string;
  time: string | null;
  saidAtMs: number;
  added: boolean;
  calledOff: boolean;
}

export interface Insights {
  keyPoints: { updated: string; items: readonly string[] };
  talkShare: readonly { speaker: string; name: string; share: number }[];
}

/** The service methods the store calls. */
export interface TranscriptClient {
  recordings: {
    sync(input: { id: string; base: number; segments: TranscriptSegment[]; yourNotes?: string; durationMs: number }): Promise<OrRefusal<{ stored: number }>>;
    highlight(input: { id: string; sinceMs: number }): Promise<OrRefusal<{ points: string[] }>>;
    eventsSoFar(input: { id: string; sinceMs: number }): Promise<OrRefusal<{ events: HeardPlan[] }>>;
    setSpeakers(input: { id: string; names: Record<string, string> }): Promise<OrRefusal<{ ok: true }>>;
  };
}

export interface TranscriptKeep {
  addSegments(id: string, segments: readonly TranscriptSegment[]): Promise<unknown>;
  setStored(id: string, n: number): Promise<unknown>;
  addNote?(id: string, text: string): Promise<unknown>;
  setNotesSent?(id: string, text: string): Promise<unknown>;
}

export interface TranscriptStoreOptions {
  client: TranscriptClient;
  emit: () => void;
  keep: TranscriptKeep;
  mayLook: () => boolean;
  now?: () => number;
  /** Labels of speakers without a name: `someone` for no speaker, `speaker(r)` for the r-th unnamed one. */
  labels?: { someone: () => string; speaker: (r: number) => string };
}

export const SYNC_BATCH = 500;
const SYNC_CHECK_MS = 5_000;
const SYNC_QUIET_MS = 35_000;
const HEARTBEAT_MS = 30_000;
const SYNC_AGAIN_MS = 2_000;
const NOTES_DELAY_MS = 2_000;
const POINTS_TICK_MS = 15_000;
const POINTS_SPACING_MS = 120_000;
const POINTS_AFTER_SPEECH_MS = 60_000;
const POINTS_KEPT = 8;
const PLANS_TICK_MS = 5_000;
const PLANS_SPACING_MS = 300_000;
const PLANS_OVERLAP_MS = 60_000;
const TURN_SPAN_MS = 60_000;
const NAME_MAX = 60;

const EMPTY: readonly never[] = Object.freeze([]);
const EMPTY_OPEN: OpenTurn = Object.freeze({ text: "", mutedFrom: 0 });
const ARABIC_SCRIPT = /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/;

/** Minutes and seconds, or hours, minutes and seconds from one hour on; two digits each. */
export function timeText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const p = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${p(h)}:${p(m)}:${p(s)}` : `${p(m)}:${p(s)}`;
}

interface BuiltTurn {
  turn: Turn;
  sp: number | null;
  /** Index (in the tail) of its first segment. */
  first: number;
  firstStart: number;
  texts: string[];
}

export class LiveTranscriptStore {
  private readonly o: TranscriptStoreOptions;
  private readonly now: () => number;
  private readonly labels: NonNullable<TranscriptStoreOptions["labels"]>;

  current: RecordingHandle | null = null;
  liveState: LiveState = "off";
  refusal: string | null = null;
  private segments: TranscriptSegment[] = [];
  private stored = 0;
  private open: TranscriptSegment | null = null;
  private pending = "";
  turn: OpenTurn = EMPTY_OPEN;
  /** Turns that can no longer change, appended in place: a freeze costs the same however long the transcript. */
  private frozen: Turn[] = [];
  /** The list handed out as frozenTurns, made when read after a freeze or relabelling. */
  private frozenList: readonly Turn[] | null = EMPTY;
  /** The turns after them, rebuilt with every update. */
  tailTurns: readonly Turn[] = EMPTY;
  private joined: readonly Turn[] | null = EMPTY;
  private tail: BuiltTurn[] = [];
  private tailFrom = 0;
  private heardOrder: number[] = [];
  private names = new Map<number, string>();
  private heardMs = 0;
  private spoken = new Map<number, number>();
  notes: readonly string[] = EMPTY;
  private notesSent = "";
  private notesTimer: ReturnType<typeof setTimeout> | null = null;
  insights: Insights | null = null;
  private points: string[] = [];
  private pointsAt = "";
  private since = 0;
  private lastLook = -Infinity;
  private looking = false;
  private watchers = 0;
  heard: readonly HeardPlan[] = EMPTY;
  private plansSince = 0;
  private lastPlansLook = 0;
  private planning = false;
  private syncing = false;
  private lastSynced = 0;
  private lastTried = 0;
  private lastPiece = 0;
  private inFlight: Promise<void> | null = null;
  private againTimer: ReturnType<typeof setTimeout> | null = null;
  private timers: ReturnType<typeof setInterval>[] = [];

  constructor(options: TranscriptStoreOptions) {
    this.o = options;
    this.now = options.now ?? (() => performance.now());
    this.labels = options.labels ?? { someone: () => "Someone", speaker: (r) => `Speaker ${r}` };
  }

  /** Every turn, frozen ones first (joined when read, so an update costs the same however long the transcript). */
  get turns(): readonly Turn[] {
    if (this.joined === null) {
      const all = this.frozen.length + this.tailTurns.length;
      this.joined = all === 0 ? EMPTY : this.frozen.length === 0 ? this.tailTurns : this.frozen.concat(this.tailTurns);
    }
    return this.joined;
  }

  /** Turns that can no longer change; a new array only when turns were frozen or relabelled since the last read. */
  get frozenTurns(): readonly Turn[] {
    if (this.frozenList === null) this.frozenList = this.frozen.length === 0 ? EMPTY : this.frozen.slice();
    return this.frozenList;
  }

  get recordingId(): string | null {
    return this.current?.id ?? null;
  }

  /** How many speakers were heard. */
  get speakers(): number {
    return this.heardOrder.length;
  }

  /** Segments the service holds. */
  get storedCount(): number {
    return this.stored;
  }

  get allSegments(): readonly TranscriptSegment[] {
    return this.segments;
  }

  begin(handle: RecordingHandle): void {
    this.forget();
    const now = this.now();
    this.current = handle;
    this.segments = [...handle.earlier];
    this.tailFrom = this.segments.length;
    this.stored = Math.max(0, Math.min(handle.earlierStored ?? this.segments.length, this.segments.length));
    this.lastSynced = this.lastTried = this.lastPiece = now;
    this.notes = handle.earlierNotes?.length ? [...handle.earlierNotes] : EMPTY;
    this.notesSent = handle.notesOnServer ?? this.notes.join("\n");
    this.since = this.plansSince = handle.fromMs;
    this.lastPlansLook = now;
    this.timers = [
      setInterval(() => this.syncCheck(), SYNC_CHECK_MS),
      setInterval(() => void this.lookForPoints(), POINTS_TICK_MS),
      setInterval(() => void this.lookForPlans(), PLANS_TICK_MS),
    ];
  }

  end(): void {
    for (const t of this.timers) clearInterval(t);
    this.timers = [];
    if (this.notesTimer !== null) clearTimeout(this.notesTimer);
    if (this.againTimer !== null) clearTimeout(this.againTimer);
    this.notesTimer = this.againTimer = null;
  }

  forget(): void {
    this.end();
    this.current = null;
    this.liveState = "off";
    this.refusal = null;
    this.segments = [];
    this.stored = 0;
    this.open = null;
    this.pending = "";
    this.turn = EMPTY_OPEN;
    this.frozen = [];
    this.frozenList = EMPTY;
    this.tailTurns = EMPTY;
    this.joined = EMPTY;
    this.tail = [];
    this.tailFrom = 0;
    this.heardOrder = [];
    this.names = new Map();
    this.heardMs = 0;
    this.spoken = new Map();
    this.notes = EMPTY;
    this.notesSent = "";
    this.insights = null;
    this.points = [];
    this.pointsAt = "";
    this.since = 0;
    this.lastLook = -Infinity;
    this.looking = false;
    this.heard = EMPTY;
    this.plansSince = 0;
    this.planning = false;
    this.syncing = false;
    this.inFlight = null;
  }

  setState(id: string, state: LiveState): void {
    if (!this.isCurrent(id)) return;
    this.liveState = state;
    this.o.emit();
  }

  /** The refusal text key the owner sets when the service refused live words. */
  setRefusal(key: string | null): void {
    this.refusal = key;
    this.o.emit();
  }

  onWords(id: string, update: WordsUpdate): void {
    if (!this.isCurrent(id)) return;
    if (update.settled.length > 0) {
      this.segments.push(...update.settled);
      void this.o.keep.addSegments(id, update.settled).catch(() => undefined);
    }
    this.open = update.open;
    this.pending = update.pending;
    this.rebuild();
    for (const seg of update.settled) {
      const ms = Math.max(0, seg.e - seg.s);
      this.heardMs += ms;
      if (seg.sp !== null) this.spoken.set(seg.sp, (this.spoken.get(seg.sp) ?? 0) + ms);
    }
    if (update.settled.length > 0) this.recomputeInsights();
    this.o.emit();
  }

  pieceMade(id: string): void {
    if (!this.isCurrent(id)) return;
    this.lastPiece = this.now();
    void this.syncLive();
  }

  addNote(text: string): void {
    const current = this.current;
    if (!current || this.notes.includes(text)) return;
    this.notes = [...this.notes, text];
    void this.o.keep.addNote?.(current.id, text)?.catch(() => undefined);
    this.o.emit();
    if (this.notesTimer !== null) clearTimeout(this.notesTimer);
    this.notesTimer = setTimeout(() => {
      this.notesTimer = null;
      void this.syncLive();
    }, NOTES_DELAY_MS);
  }

  async nameSpeaker(speakerId: string, name: string): Promise<boolean> {
    const m = /^live-(\d+)$/.exec(speakerId);
    const trimmed = name.trim().slice(0, NAME_MAX);
    const current = this.current;
    if (!m || trimmed === "" || !current || current.local) return false;
    const number = Number(m[1]);
    try {
      const answer = await this.o.client.recordings.setSpeakers({ id: current.id, names: { [String(number)]: trimmed } });
      if (isRefusal(answer)) return false;
    } catch {
      return false;
    }
    if (this.current === current) {
      this.names.set(number, trimmed);
      this.relabel();
      this.o.emit();
    }
    return true;
  }

  /** The unnamed speakers' labels changed (another language): every turn shows the new ones. */
  labelsChanged(): void {
    this.relabel();
    this.o.emit();
  }

  watching(delta: number): void {
    this.watchers += delta;
  }

  /** One sync step: the next batch of segments, changed notes, or a heartbeat. */
  syncLive(): Promise<void> {
    const current = this.current;
    if (!current || current.local) return Promise.resolve();
    const now = this.now();
    const base = this.stored;
    const batch = this.segments.slice(base, base + SYNC_BATCH);
    const notesText = this.notes.join("\n");
    const notesChanged = notesText !== this.notesSent;
    const heartbeatDue = now - this.lastSynced >= HEARTBEAT_MS;
    if (this.syncing || (batch.length === 0 && !notesChanged && !heartbeatDue)) return Promise.resolve();
    this.syncing = true;
    this.lastTried = now;
    const run = async () => {
      let ok = false;
      try {
        const answer = await this.o.client.recordings.sync({
          id: current.id,
          base,
          segments: batch,
          ...(notesChanged ? { yourNotes: notesText } : {}),
          durationMs: Math.round(current.clock()),
        });
        if (!isRefusal(answer) && this.current === current) {
          ok = true;
          this.lastSynced = this.now();
          this.stored = Math.min(answer.stored, this.segments.length);
          void this.o.keep.setStored(current.id, this.stored).catch(() => undefined);
          if (notesChanged && answer.stored >= base) {
            this.notesSent = notesText;
            void this.o.keep.setNotesSent?.(current.id, notesText)?.catch(() => undefined);
          }
        }
      } catch {
        // A failed sync changes nothing; the next trigger retries from the same base.
      } finally {
        this.syncing = false;
        this.inFlight = null;
      }
      if (
        ok &&
        this.current === current &&
        this.notesTimer === null &&
        (this.notes.join("\n") !== this.notesSent || this.stored < base)
      ) {
        if (this.againTimer !== null) clearTimeout(this.againTimer);
        this.againTimer = setTimeout(() => {
          this.againTimer = null;
          void this.syncLive();
        }, SYNC_AGAIN_MS);
      }
    };
    const flight = run();
    this.inFlight = flight;
    return flight;
  }

  /** Waits until no sync is in flight, at most `ms`. */
  async idle(ms = 5_000): Promise<void> {
    const deadline = this.now() + ms;
    while (this.inFlight && this.now() < deadline) await this.bounded(this.inFlight, deadline);
  }

  /** A sync bounded by `ms`, for a caller that needs the service up to date. */
  async sendNow(id: string, ms: number): Promise<void> {
    if (!this.isCurrent(id)) return;
    const deadline = this.now() + ms;
    if (this.inFlight) await this.bounded(this.inFlight, deadline);
    if (this.now() < deadline) await this.bounded(this.syncLive(), deadline);
  }

  /** The text key for an empty transcript area. */
  empty(): string {
    if (this.liveState === "unavailable") return this.refusal ?? "live.wordsUnavailable";
    if (this.current?.paused()) return "live.wordsPaused";
    if (this.liveState === "live") return "live.wordsListening";
    if (this.liveState === "offline") return "live.wordsOffline";
    return "live.wordsConnecting";
  }

  /** The text key shown beside a transcript, or null. */
  note(): string | null {
    if (this.liveState === "unavailable") return "live.wordsUnavailableShort";
    if (this.current?.paused()) return "live.paused";
    if (this.liveState === "offline") return "live.wordsOfflineShort";
    if (this.liveState === "connecting" && this.turns.length > 0) return "live.wordsReconnecting";
    return null;
  }

  private isCurrent(id: string): boolean {
    return this.current !== null && this.current.id === id;
  }

  private bounded(p: Promise<unknown>, deadline: number): Promise<unknown> {
    const left = Math.max(0, deadline - this.now());
    return Promise.race([p.catch(() => undefined), new Promise((r) => setTimeout(r, left))]);
  }

  private syncCheck(): void {
    if (!this.current) return;
    const now = this.now();
    if (now - this.lastTried >= SYNC_QUIET_MS && now - this.lastPiece >= SYNC_QUIET_MS) void this.syncLive();
  }

  private who(sp: number | null): Who {
    if (sp === null) return { id: "unknown", name: this.labels.someone(), initial: "?", known: false };
    if (!this.heardOrder.includes(sp)) this.heardOrder.push(sp);
    const id = `live-${sp}`;
    const name = this.names.get(sp);
    if (name !== undefined) return { id, name, initial: name.charAt(0).toUpperCase(), known: true };
    let r = 0;
    for (const n of this.heardOrder) {
      if (this.names.has(n)) continue;
      r++;
      if (n === sp) break;
    }
    return { id, name: this.labels.speaker(r), initial: String(r), known: false };
  }

  private makeTurn(sp: number | null, at: string, text: string): Turn {
    const who = this.who(sp);
    return { speaker: who.id, who, at, text, ...(ARABIC_SCRIPT.test(text) ? { lang: "fa" as const } : {}) };
  }

  private rebuild(): void {
    const tailSegments = this.segments.slice(this.tailFrom);
    const walk = this.open ? [...tailSegments, this.open] : tailSegments;
    const built: BuiltTurn[] = [];
    walk.forEach((seg, i) => {
      const last = built[built.length - 1];
      if (last && last.sp === seg.sp && seg.s - last.firstStart < TURN_SPAN_MS) {
        last.texts.push(seg.t);
      } else {
        built.push({ turn: null as never, sp: seg.sp, first: i, firstStart: seg.s, texts: [seg.t] });
      }
    });
    if (built.length === 0 && this.pending.trim() !== "") {
      built.push({ turn: null as never, sp: null, first: tailSegments.length, firstStart: this.current?.clock() ?? 0, texts: [] });
    }
    built.forEach((b, i) => {
      const text = b.texts.join(" ");
      const at = timeText(b.firstStart);
      const prev = this.tail[i]?.turn;
      const speaker = b.sp === null ? "unknown" : `live-${b.sp}`;
      b.turn = prev && prev.at === at && prev.text === text && prev.speaker === speaker ? (this.who(b.sp), prev) : this.makeTurn(b.sp, at, text);
    });
    const lastTurn = built[built.length - 1]?.turn;
    const pending = this.pending.trim() === "" ? "" : this.pending;
    if (lastTurn) this.turn = { text: lastTurn.text + pending, mutedFrom: lastTurn.text.length };
    else this.turn = pending === "" ? EMPTY_OPEN : { text: pending.replace(/^\s+/, ""), mutedFrom: 0 };
    // Turns that begin with a settled segment can't change once a later one began: freeze them.
    const settledFirst = built.filter((b) => b.first < tailSegments.length).length;
    let tail = built;
    if (settledFirst >= 2) {
      const keep = built[settledFirst - 1]!;
      for (const b of built.slice(0, settledFirst - 1)) this.frozen.push(b.turn);
      this.frozenList = null;
      this.joined = null;
      this.tailFrom += keep.first;
      tail = built.slice(settledFirst - 1).map((b) => ({ ...b, first: b.first - keep.first }));
    }
    this.tail = tail;
    this.setTail(tail.map((b) => b.turn));
  }

  private setTail(turns: Turn[]): void {
    const prev = this.tailTurns;
    if (turns.length === prev.length && turns.every((t, i) => t === prev[i])) return;
    this.tailTurns = turns.length === 0 ? EMPTY : turns;
    this.joined = null;
  }

  private relabel(): void {
    const fresh = (t: Turn): Turn => {
      const sp = t.speaker === "unknown" ? null : Number(t.speaker.slice(5));
      const who = this.who(sp);
      const same = who.name === t.who.name && who.initial === t.who.initial && who.known === t.who.known;
      return same ? t : { ...t, who };
    };
    const frozen = this.frozen.map(fresh);
    if (frozen.some((t, i) => t !== this.frozen[i])) {
      this.frozen = frozen;
      this.frozenList = null;
      this.joined = null;
    }
    for (const b of this.tail) b.turn = fresh(b.turn);
    this.setTail(this.tail.map((b) => b.turn));
    this.recomputeInsights();
  }

  private recomputeInsights(): void {
    let total = 0;
    for (const ms of this.spoken.values()) total += ms;
    const share = [...this.spoken.entries()]
      .filter(([, ms]) => ms > 0)
      .map(([sp, ms]) => ({ speaker: `live-${sp}`, name: this.who(sp).name, share: total > 0 ? ms / total : 0 }))
      .sort((a, b) => b.share - a.share);
    this.insights =
      this.points.length === 0 && share.length === 0
        ? null
        : { keyPoints: { updated: this.pointsAt, items: [...this.points] }, talkShare: share };
  }

  /** End of the last segment the service holds (0 when none). */
  private heldUpTo(): number {
    return this.stored > 0 ? this.segments[this.stored - 1]!.e : 0;
  }

  private async lookForPoints(): Promise<void> {
    const current = this.current;
    const now = this.now();
    if (!current || current.local || this.looking || this.watchers <= 0 || current.paused() || !this.o.mayLook()) return;
    if (now - this.lastLook < POINTS_SPACING_MS || this.heardMs < POINTS_AFTER_SPEECH_MS) return;
    this.looking = true;
    this.lastLook = now;
    try {
      await this.syncLive();
      const upTo = this.heldUpTo();
      if (upTo <= this.since) return;
      const answer = await this.o.client.recordings.highlight({ id: current.id, sinceMs: this.since });
      if (this.current !== current || isRefusal(answer)) return;
      this.since = upTo;
      const fresh = answer.points.filter((p) => !this.points.includes(p));
      this.points = [...this.points, ...fresh].slice(-POINTS_KEPT);
      this.pointsAt = timeText(current.clock());
      this.recomputeInsights();
      this.o.emit();
    } catch {
      // Asked again on a later tick.
    } finally {
      this.looking = false;
    }
  }

  private async lookForPlans(): Promise<void> {
    const current = this.current;
    const now = this.now();
    if (!current || current.local || this.planning || current.paused() || !this.o.mayLook()) return;
    if (now - this.lastPlansLook < PLANS_SPACING_MS) return;
    this.planning = true;
    try {
      await this.syncLive();
      const upTo = this.heldUpTo();
      if (upTo <= this.plansSince) return;
      this.lastPlansLook = this.now();
      const answer = await this.o.client.recordings.eventsSoFar({ id: current.id, sinceMs: Math.max(0, this.plansSince - PLANS_OVERLAP_MS) });
      if (this.current !== current || isRefusal(answer)) return;
      this.plansSince = upTo;
      if (answer.events.length === 0) return;
      const heard = [...this.heard];
      for (const ev of answer.events) {
        const at = heard.findIndex((h) => h.eventId === ev.eventId);
        if (ev.calledOff && !ev.added) {
          if (at >= 0) heard.splice(at, 1);
        } else if (at >= 0) heard[at] = ev;
        else heard.push(ev);
      }
      this.heard = heard;
      this.o.emit();
    } catch {
      // Asked again on a later tick.
    } finally {
      this.planning = false;
    }
  }
}
