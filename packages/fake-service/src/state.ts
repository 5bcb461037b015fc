// The fake service's in-memory state: what the methods that tests use answer.
import { randomUUID } from "node:crypto";
import type { Chat, ChatFile, CalendarConnection, CalendarEvent, DayMood, Usage, Folder, Picture, Template, Ticket, TicketMessage, LiveRecordingRow, NewCalendarEvent, Notification, Place, Prefs, Profile, Recipe, RecordingDetail, RecordingRow, Refusal, ServiceStatus, SharedWithMe, SpeakerMove, Todo } from "@zuvo/contract";
import { FakeBilling } from "./billing";
import { FakeDeveloper } from "./developer";
import { FakeExports } from "./exports";
import { FakeSearchFolders } from "./folders";
import { type MasterKey, makeMasterKey, openSealedKey } from "./master-key";
import { FakeStorage, openSealedPiece, type PieceRequest } from "./storage";
import type { z } from "zod";

interface SpeakersInput {
  id: string;
  names?: Record<string, string>;
  merges?: Array<{ from: number; into: number }>;
  me?: number | null;
  moves?: SpeakerMove[];
}

const PERSONAL_ID = "00000000-0000-7000-8000-000000000001";

/** The preferences of a new account. */
export function defaultPrefs(): Prefs {
  return {
    summaryShape: "auto",
    summaryInstructions: "",
    dictionary: [],
    notesLanguage: null,
    spokenLanguages: [],
    retentionDays: 0,
    theme: "system",
    textSize: "default",
    notifications: {
      notes_ready: { push: true, email: true },
      invitation: { push: true, email: true },
      seat: { push: true, email: true },
      usage: { push: true, email: true },
      plan: { push: true, email: true },
      message: { push: true, email: true },
    },
    notificationTitles: true,
    mood: false,
    digest: false,
    newsAndOffers: false,
  };
}

export class FakeState {
  /** Hands out a single-use key of the speech stand-in (see speech.ts). */
  private readonly issueLiveKey: () => string;
  /** Hands out a single-use voice-typing key of the speech stand-in. */
  private readonly issueDictationKey: () => string;

  constructor(issueLiveKey: () => string = () => "temp:unused", issueDictationKey: () => string = () => "temp:unused") {
    this.issueLiveKey = issueLiveKey;
    this.issueDictationKey = issueDictationKey;
  }

  /** Recordings under way on any device: what `recordings.live` answers. */
  liveRecordings: Array<z.infer<typeof LiveRecordingRow>> = [];
  /** The user's to-dos: `todos.list` answers those of the asked workspace ("all": every one). */
  todos: Array<z.infer<typeof Todo>> = [];
  /** What `connectors.overview` answers; `connectors.introSeen` turns the intro off. */
  connectorsOverview: { intro: boolean; services: Array<z.infer<typeof ServiceStatus>> } = { intro: false, services: [] };
  /** The user's places (`me.places`, `me.savePlace`). */
  places: Array<z.infer<typeof Place>> = [];
  recipes: Array<z.infer<typeof Recipe>> = [];
  /** What `assistant.today` answers. */
  assistantToday: { plan: "free" | "paid"; questionsPerDay: number | null; questionsLeft: number | null } = { plan: "paid", questionsPerDay: null, questionsLeft: null };
  /** The user's chats, newest first: `assistant.chats` pages through them, `assistant.chat` reads one. */
  chats: Chat[] = [];
  /** Chat files: announced by `assistant.attach`, then read by `assistant.finishAttach` (opened with their own key: `plain`). */
  chatFiles = new Map<string, { file: ChatFile; sealedKey: { keyVersion: number; sealed: string }; plain?: Buffer }>();
  /** Actions carried out or undone with `assistant.confirm` and `assistant.undo`, in order. */
  actionCalls: Array<{ actionId: string; undo: boolean }> = [];
  /** The allowance of a voice-typing key, in seconds; a refusal here answers `me.dictationKey` instead. */
  dictationMaxSeconds = 300;
  dictationRefusal: Refusal | null = null;
  /** Voice-typing keys handed out ({id, key}) and the uses reported for them, in order. */
  dictationKeys: Array<{ id: string; key: string }> = [];
  dictationUses: Array<{ id: string; ms: number }> = [];

  profile: Profile = {
    id: PERSONAL_ID,
    name: "Test User",
    email: "test@example.com",
    image: null,
    timezone: "Europe/Berlin",
    language: "en",
    country: "DE",
    introOwed: false,
  };
  /** The user's devices: `me.devices` answers them and `me.removeDevice` takes one away. */
  devices: Array<{ id: string; name: string; platform: "web" | "macos" | "windows" | "linux" | "ios" | "android"; lastSeenAt: Date; current: boolean }> = [];
  /** What `me.deletion` answers; `me.deleteAccount` takes `deletionCode` once one was sent. */
  deletion = { email: "test@example.com", paidUntil: null as Date | null, unusedCredit: false, blockedBy: [] as Array<{ id: string; name: string }>, deletedWith: [] as Array<{ id: string; name: string }> };
  deletionCode = "123456";
  deletionCodeSent = false;
  accountDeleted = false;
  /** The account's preferences: `me.prefs` answers them and `me.savePrefs` changes them. */
  prefs: Prefs = defaultPrefs();
  /** A fresh X25519 pair per fake: data keys sealed to it open with `openSealedKey`. */
  readonly master: MasterKey = makeMasterKey(1);
  masterKey = {
    version: this.master.version,
    algorithm: "x25519-hkdf-sha256-aes256gcm" as const,
    publicKey: this.master.publicKey,
    validUntil: new Date("2030-01-01T00:00:00Z"),
  };
  recordings = new Map<string, Record<string, unknown>>();
  /** Where `recordings.pieceUrl` sends pieces. */
  readonly storage = new FakeStorage();
  /** Developer keys, wallet, webhooks and log, and the notes and calendar connections. */
  readonly developer = new FakeDeveloper();
  /** Exports, shares, translations and follow-up emails of the recordings in `details`. */
  readonly exports = new FakeExports();
  /** Prices, quotes, checkouts, invoices, subscriptions and offers of `billing`. */
  readonly billing = new FakeBilling();
  /** What `workspaces.list` answers: the personal space, active, unless a test sets others. */
  workspaces: Array<{ organizationId: string | null; name: string; role: "owner" | "admin" | "member" | null; seat: boolean; active: boolean }> = [
    { organizationId: null, name: "Personal", role: null, seat: false, active: true },
  ];
  /** The members of each organization (`workspaces.members`); the member calls change them. */
  members = new Map<string, Array<{ userId: string; name: string; email: string; role: "owner" | "admin" | "member"; seat: boolean }>>();
  /** When set, `workspaces.updateMember` answers it instead of changing the member. */
  memberRefusal: Refusal | null = null;
  /** Invitations sent with `workspaces.invite`, in order. */
  invitations: Array<{ organizationId: string; email: string; role: string }> = [];
  /** What `recordings.list` pages through, newest first (tests fill it; `recordings` is what was registered). */
  recordingRows: Array<z.infer<typeof RecordingRow>> = [];
  /** Merges made by `recordings.merge`, by the merged recording's id: the ids asked for and the rows they hid. */
  merges = new Map<string, { ids: string[]; rows: Array<z.infer<typeof RecordingRow>> }>();
  /** What `shares.withMe` answers. */
  sharedWithMe: Array<z.infer<typeof SharedWithMe>> = [];
  /** The folders of every workspace: `folders.list` answers those of the asked one. */
  folders: Array<z.infer<typeof Folder>> = [];
  /** Search hits, deleted folders and filings (./folders.ts). */
  readonly searchFolders = new FakeSearchFolders();
  /** The user's calendar: `calendar.list` answers the events of the asked days. */
  calendar: Array<z.infer<typeof CalendarEvent>> = [];
  /** The moods of days (`calendar.moods`). */
  calendarMoods: Array<z.infer<typeof DayMood>> = [];
  /** Outside calendars connected (`calendar.connections`). */
  calendarConnections: Array<z.infer<typeof CalendarConnection>> = [];
  /** The live transcript the service holds per recording (what `recordings.sync` placed). */
  liveTranscripts = new Map<string, unknown[]>();
  /** Temporary speech keys handed out by `recordings.liveKey`, in order. */
  liveKeys: string[] = [];
  unread = 0;
  /** What `recordings.get` answers per id (others are not found); the rename, speakers, place and line-move calls change them. */
  details = new Map<string, RecordingDetail>();
  /**
   * Playable audio per recording: the data key (base64) `recordings.playbackKey` answers and each
   * run's sealed playback file, which `recordings.audio` points at (`GET /storage/playback/<id>/<run>`).
   */
  playback = new Map<string, { key: string; runs: Array<{ deviceId: string; run: number; durationMs: number; sealed: Buffer }> }>();
  /** Files announced by `recordings.addFile`, by file id, until `recordings.finishAddFile`. */
  pendingFiles = new Map<string, { recordingId: string; mime: string; bytes: number; durationMs?: number }>();
  /**
   * Imports by recording id, from the first `recordings.importAudio` on: the registration and each
   * announced part by file id. `recordings.finishImport` fills `finished` with every part opened
   * with the data key inside the import's sealed key.
   */
  imports = new Map<
    string,
    {
      title: string;
      organizationId: string | null;
      sealedKey: { keyVersion: number; sealed: string };
      parts: Map<string, { position: number; mime: string; bytes: number; durationMs?: number }>;
      finished: Array<{ fileId: string; position: number; mime: string; plain: Buffer }> | null;
    }
  >();
  /** Files `recordings.finishAddFile` took: each opened with its recording's key (`plain`). */
  addedFiles: Array<{ recordingId: string; fileId: string; mime: string; durationMs?: number; plain: Buffer }> = [];
  /**
   * Pictures and clips per recording: what `pictures.list` answers (with `url` pointing at
   * `GET /storage/pictures/<recording>/<id>`) and each one's sealed file.
   */
  pictures = new Map<string, Array<{ picture: Omit<z.infer<typeof Picture>, "url" | "expiresAt">; sealed: Buffer }>>();
  /** What `templates.list` answers; `templates.save` and `templates.delete` change it. */
  templates: Array<z.infer<typeof Template>> = [];
  /** Support requests with their messages (`support.*`). */
  tickets: Array<z.infer<typeof Ticket> & { messages: Array<z.infer<typeof TicketMessage>>; assistant: "writing" | null; diagnostics?: string }> = [];
  /** A new support request starts with its automatic answer being written. */
  supportWriting = false;
  /**
   * The summary `recordings.rewriteSummary` writes (null: the call is taken but the summary stays
   * as it is); the one it replaced is kept, and `recordings.restoreVersion` {index: 0} brings it back.
   */
  nextSummary: string | null = null;
  summaryVersions = new Map<string, Array<string | null>>();
  /** What `billing.usage` answers: one row per workspace (none: nothing is known of the plan). */
  usage: Array<z.infer<typeof Usage>> = [];
  /** The user's ratings by "<kind>:<target>" (`feedback.give` sets or clears one, `feedback.of` reads them). */
  ratings = new Map<string, "up" | "down">();
  /** The user's notifications, newest first; unread ones add to `unread` in the count. */
  notifications: Array<z.infer<typeof Notification>> = [];

  /** The data key inside a sealed key (base64 of 80 bytes) made for `recordingId`; throws when it doesn't open. */
  /** `assistant.chats`: a page of summaries, filtered like the service (title match, about, since). */
  private chatPage(input: { limit: number; cursor?: string; q: string; about?: "recording" | "place"; since?: Date }) {
    const q = input.q.trim().toLowerCase();
    const matching = this.chats.filter(
      (c) =>
        (q === "" || c.title.toLowerCase().includes(q)) &&
        (input.about !== "recording" || c.recordingId !== null) &&
        (input.about !== "place" || c.scope.placeId !== null) &&
        (!input.since || c.updatedAt >= input.since),
    );
    const from = input.cursor ? Number(input.cursor) : 0;
    const items = matching.slice(from, from + input.limit).map(({ messages: _m, ...summary }) => summary);
    const next = from + input.limit < matching.length ? String(from + input.limit) : null;
    return { items, nextCursor: next };
  }

  /** `assistant.attach`: the file's storage address, granted for its sealed bytes as one piece. */
  private attachFile(input: { id: string; chatId: string; name: string; mime: ChatFile["mime"]; bytes: number; sealed: number; sealedKey: { keyVersion: number; sealed: string } }) {
    const refused = this.refuseSealedKey(input.sealedKey, input.id);
    if (refused) return { error: "invalid", message: `sealedKey: ${refused}` };
    const file: ChatFile = { id: input.id, chatId: input.chatId, name: input.name, mime: input.mime, bytes: input.bytes, state: "uploading", error: null, pages: null, createdAt: new Date() };
    this.chatFiles.set(input.id, { file, sealedKey: input.sealedKey });
    const target = this.storage.presign({ id: input.id, deviceId: input.id, run: 0, seq: 0, bytes: input.sealed, mime: "application/octet-stream" });
    return { url: target.url, headers: target.headers };
  }

  /** `assistant.finishAttach`: the stored piece opened with the file's own key; an empty text "no_text". */
  private finishChatFile(id: string) {
    const entry = this.chatFiles.get(id);
    if (!entry) return { error: "not_found" };
    const stored = this.storage.stored.find((p) => p.recordingId === id);
    if (!stored) return { error: "invalid", message: "the file never arrived" };
    const plain = openSealedPiece(stored.bytes, this.openSealedKey(entry.sealedKey.sealed, id));
    if (plain.length !== entry.file.bytes) return { error: "invalid", message: `bytes: ${plain.length} arrived, ${entry.file.bytes} announced` };
    entry.plain = plain;
    const empty = plain.toString("utf8").trim() === "";
    entry.file = { ...entry.file, state: empty ? "failed" : "ready", error: empty ? "no_text" : null, pages: entry.file.mime === "application/pdf" ? 1 : null };
    return entry.file;
  }

  openSealedKey(sealed: string, recordingId: string): Buffer {
    return openSealedKey(this.master, Buffer.from(sealed, "base64"), recordingId);
  }

  /** Why a registration's sealed key is refused: another master key's version, or it does not open. */
  private refuseSealedKey(key: { keyVersion: number; sealed: string }, recordingId: string): string | null {
    if (key.keyVersion !== this.master.version) return `key version ${key.keyVersion} is not the current one`;
    try {
      this.openSealedKey(key.sealed, recordingId);
      return null;
    } catch (e) {
      return `does not open (${e instanceof Error ? e.message : String(e)})`;
    }
  }

  private known(id: string): boolean {
    return this.recordings.has(id) || this.details.has(id) || this.recordingRows.some((r) => r.id === id);
  }

  /**
   * Merges listed recordings into a new one with the given id. The same id asked again with the
   * same ids is the same merge (answered ok, nothing done twice); with other ids it is refused.
   */
  private merge(id: string, ids: string[]): unknown {
    const done = this.merges.get(id);
    if (done) return done.ids.join(",") === ids.join(",") ? { ok: true } : { error: "invalid", message: "id: already used for another merge" };
    if (this.recordingRows.some((r) => r.id === id) || this.recordings.has(id)) return { error: "invalid", message: "id: already used" };
    if (new Set(ids).size !== ids.length) return { error: "invalid", message: "ids: a recording is named twice" };
    const rows = ids.map((i) => this.recordingRows.find((r) => r.id === i));
    if (rows.some((r) => r === undefined)) return { error: "not_found" };
    const found = rows as Array<z.infer<typeof RecordingRow>>;
    if (found.some((r) => r.status !== "ready" && r.status !== "failed")) {
      return { error: "invalid", message: "a recording is still being recorded or its notes written" };
    }
    const at = Math.min(...found.map((r) => this.recordingRows.indexOf(r)));
    const merged = { ...found[0]!, id, durationMs: found.reduce((sum, r) => sum + r.durationMs, 0), fresh: false, status: "writing" as const };
    this.recordingRows = this.recordingRows.filter((r) => !ids.includes(r.id));
    this.recordingRows.splice(at, 0, merged);
    this.merges.set(id, { ids: [...ids], rows: found });
    return { ok: true };
  }

  /**
   * Names, merges and the user's voice as given; or line moves, each of which must still find
   * its line (the start and original speaker), else the whole call is refused as `invalid`.
   */
  private setSpeakers(input: SpeakersInput): unknown {
    const detail = this.details.get(input.id);
    if (!detail) return { error: "not_found" };
    if (input.moves) {
      if (input.merges) return { error: "invalid", message: "moves: not with merges" };
      for (const move of input.moves) {
        if (!detail.transcript.some((seg) => seg.s === move.s && seg.sp === move.from)) {
          return { error: "invalid", message: `moves: no line at ${move.s} of speaker ${move.from}` };
        }
      }
      for (const move of input.moves) {
        for (const seg of detail.transcript) if (seg.s === move.s && seg.sp === move.from) seg.sp = move.to;
      }
    }
    for (const [key, name] of Object.entries(input.names ?? {})) {
      if (name.trim() === "") delete detail.speakerNames[key];
      else detail.speakerNames[key] = name;
    }
    if (input.merges) detail.merges = input.merges;
    if (input.me !== undefined) detail.me = input.me;
    return { ok: true };
  }

  /**
   * A file to append to a finished recording: its storage address, granted for one sealed piece
   * {recording, file id, run 0, seq 0} of the announced size.
   */
  private addFile(input: { id: string; fileId: string; bytes: number; mime: string; durationMs?: number }): unknown {
    const detail = this.details.get(input.id);
    if (!detail || !this.playback.has(input.id)) return { error: "not_found" };
    if (detail.status !== "ready" && detail.status !== "failed") return { error: "invalid", message: "its notes are being written" };
    if (input.durationMs !== undefined && detail.durationMs + input.durationMs > 18_000_000) {
      return { error: "invalid", message: "longer than a recording may be" };
    }
    this.pendingFiles.set(input.fileId, { recordingId: input.id, mime: input.mime, bytes: input.bytes, ...(input.durationMs !== undefined ? { durationMs: input.durationMs } : {}) });
    const grant = this.storage.presign({ id: input.id, deviceId: input.fileId, run: 0, seq: 0, bytes: input.bytes, mime: input.mime });
    return { url: grant.url, headers: grant.headers };
  }

  /** The announced file must have arrived and open with the recording's key. */
  private finishAddFile(input: { id: string; fileId: string; mime: string }): unknown {
    const pending = this.pendingFiles.get(input.fileId);
    if (!pending || pending.recordingId !== input.id || pending.mime !== input.mime) return { error: "invalid", message: "fileId: not announced for this recording" };
    const hex = (id: string) => id.replaceAll("-", "").toLowerCase();
    const stored = [...this.storage.stored].reverse().find((p) => hex(p.recordingId) === hex(input.id) && hex(p.deviceId) === hex(input.fileId) && p.run === 0 && p.seq === 0);
    if (!stored) return { error: "invalid", message: "fileId: nothing arrived" };
    let plain: Buffer;
    try {
      plain = openSealedPiece(stored.bytes, Buffer.from(this.playback.get(input.id)!.key, "base64"));
    } catch (e) {
      return { error: "invalid", message: `fileId: does not open with the recording's key (${e instanceof Error ? e.message : String(e)})` };
    }
    this.pendingFiles.delete(input.fileId);
    const { durationMs } = pending;
    this.addedFiles.push({ recordingId: input.id, fileId: input.fileId, mime: input.mime, ...(durationMs !== undefined ? { durationMs } : {}), plain });
    const detail = this.details.get(input.id);
    if (detail) detail.status = "transcribing";
    return { ok: true };
  }

  /** Turns the action items at `indexes` into to-dos of the recording's workspace and links them. */
  private addActionItemsToTodos(id: string, indexes: number[]): unknown {
    const detail = this.details.get(id);
    if (!detail) return { error: "not_found" };
    if (indexes.some((i) => i >= detail.actionItems.length)) return { error: "invalid", message: "indexes: no such action item" };
    for (const i of indexes) {
      const item = detail.actionItems[i]!;
      if (item.todoId !== null) continue;
      const todoId = randomUUID();
      item.todoId = todoId;
      this.todos.push({
        id: todoId,
        title: item.text.slice(0, 300) || "To-do",
        description: null,
        due: null,
        priority: "medium",
        done: false,
        subtasks: [],
        reminder: "none",
        reminderTimes: [],
        order: this.todos.length,
        organizationId: detail.organizationId,
        recordingId: id,
        who: item.who,
        createdAt: new Date(),
        completedAt: null,
      });
    }
    return { ok: true };
  }

  /**
   * One part of an import: the first call registers the recording with its sealed key, later ones
   * must name the same key. Grants the storage address of the part's one sealed piece
   * {recording, file id, run = position, seq 0}.
   */
  private importAudio(input: {
    id: string;
    title: string;
    organizationId: string | null;
    bytes: number;
    mime: string;
    sealedKey: { keyVersion: number; sealed: string };
    durationMs?: number;
    part?: { fileId: string; position: number };
    totalMs?: number;
  }): unknown {
    if (!input.part) return { error: "invalid", message: "part: required by this service" };
    let entry = this.imports.get(input.id);
    if (!entry) {
      if (this.known(input.id)) return { error: "invalid", message: "id: already used" };
      const refused = this.refuseSealedKey(input.sealedKey, input.id);
      if (refused) return { error: "invalid", message: `sealedKey: ${refused}` };
      entry = { title: input.title, organizationId: input.organizationId, sealedKey: input.sealedKey, parts: new Map(), finished: null };
      this.imports.set(input.id, entry);
    } else if (entry.sealedKey.sealed !== input.sealedKey.sealed) {
      return { error: "invalid", message: "sealedKey: not the one this import began with" };
    }
    if ((input.totalMs ?? input.durationMs ?? 0) > 18_000_000) return { error: "invalid", message: "longer than a recording may be" };
    const { fileId, position } = input.part;
    entry.parts.set(fileId, { position, mime: input.mime, bytes: input.bytes, ...(input.durationMs !== undefined ? { durationMs: input.durationMs } : {}) });
    const grant = this.storage.presign({ id: input.id, deviceId: fileId, run: position, seq: 0, bytes: input.bytes, mime: input.mime });
    return { url: grant.url, headers: grant.headers };
  }

  /** Every named part must have been announced as it is named, have arrived, and open with the import's key. */
  private finishImport(input: { id: string; parts?: Array<{ fileId: string; position: number; mime: string }> }): unknown {
    const entry = this.imports.get(input.id);
    if (!entry) return { error: "not_found" };
    const parts = input.parts ?? [];
    if (parts.length !== entry.parts.size) return { error: "invalid", message: `parts: ${parts.length} named, ${entry.parts.size} announced` };
    const key = this.openSealedKey(entry.sealedKey.sealed, input.id);
    const hex = (id: string) => id.replaceAll("-", "").toLowerCase();
    const finished: Array<{ fileId: string; position: number; mime: string; plain: Buffer }> = [];
    for (const part of parts) {
      const announced = entry.parts.get(part.fileId);
      if (!announced || announced.position !== part.position || announced.mime !== part.mime) return { error: "invalid", message: `parts: ${part.fileId} not announced so` };
      const stored = [...this.storage.stored]
        .reverse()
        .find((p) => hex(p.recordingId) === hex(input.id) && hex(p.deviceId) === hex(part.fileId) && p.run === part.position && p.seq === 0);
      if (!stored) return { error: "invalid", message: `parts: nothing arrived for ${part.fileId}` };
      try {
        finished.push({ ...part, plain: openSealedPiece(stored.bytes, key) });
      } catch (e) {
        return { error: "invalid", message: `parts: ${part.fileId} does not open with the import's key (${e instanceof Error ? e.message : String(e)})` };
      }
    }
    entry.finished = finished;
    return { ok: true };
  }

  /** The answer of `key` to a parsed input. */
  answer(key: string, input: unknown): unknown {
    const args = input as Record<string, unknown>;
    const made = this.exports.answer(key, args, this.details, this.profile.email);
    if (made !== undefined) return made;
    const billed = this.billing.answer(key, args, this.usage);
    if (billed !== undefined) return billed;
    const filed = this.searchFolders.answer(key, args, this);
    if (filed !== undefined) return filed;
    switch (key) {
      case "me.get":
        return this.profile;
      case "me.prefs":
        return this.prefs;
      case "me.savePrefs":
        this.prefs = { ...this.prefs, ...(args as Partial<Prefs>) };
        return { ok: true };
      case "me.introSeen":
        this.profile = { ...this.profile, introOwed: false };
        return { ok: true };
      case "me.updateProfile":
        this.profile = { ...this.profile, ...(args as Partial<Profile>) };
        return { ok: true };
      case "me.dictationKey": {
        if (this.dictationRefusal) return this.dictationRefusal;
        const issued = { id: randomUUID(), key: this.issueDictationKey() };
        this.dictationKeys.push(issued);
        return { ...issued, expiresAt: new Date(Date.now() + 60_000), maxSeconds: this.dictationMaxSeconds };
      }
      case "me.dictationUsed":
        // a use is reported for a key the service handed out, once
        if (!this.dictationKeys.some((k) => k.id === args.id) || this.dictationUses.some((u) => u.id === args.id)) return { error: "not_found" };
        this.dictationUses.push({ id: args.id as string, ms: args.ms as number });
        return { ok: true };
      case "me.places":
        return this.places;
      case "me.devices":
        return this.devices;
      case "me.removeDevice": {
        const before = this.devices.length;
        this.devices = this.devices.filter((d) => d.id !== args.id);
        return this.devices.length < before ? { ok: true } : { error: "not_found" };
      }
      case "me.deletion":
        return this.deletion;
      case "me.sendDeletionCode":
        this.deletionCodeSent = true;
        return { ok: true, expiresAt: new Date(Date.now() + 600_000) };
      case "me.deleteAccount":
        if (!this.deletionCodeSent) return { error: "invalid", message: "expired" };
        if (args.code !== this.deletionCode) return { error: "invalid" };
        this.accountDeleted = true;
        return { ok: true };
      case "recipes.list":
        return this.recipes;
      case "assistant.today":
        return this.assistantToday;
      case "assistant.chats":
        return this.chatPage(args as never);
      case "assistant.chat":
        return this.chats.find((c) => c.id === args.id) ?? { error: "not_found" };
      case "assistant.renameChat": {
        const chat = this.chats.find((c) => c.id === args.id);
        if (!chat) return { error: "not_found" };
        chat.title = args.title as string;
        return { ok: true };
      }
      case "assistant.deleteChat": {
        const before = this.chats.length;
        this.chats = this.chats.filter((c) => c.id !== args.id);
        return this.chats.length < before ? { ok: true } : { error: "not_found" };
      }
      case "assistant.stop":
        return { ok: true };
      case "assistant.confirm":
      case "assistant.undo": {
        const undo = key === "assistant.undo";
        this.actionCalls.push({ actionId: args.actionId as string, undo });
        for (const chat of this.chats) {
          for (const m of chat.messages) {
            if (m.role !== "assistant") continue;
            const action = m.actions.find((a) => a.actionId === args.actionId);
            if (action) action.state = undo ? "undone" : "done";
          }
        }
        return { ok: true };
      }
      case "assistant.attach":
        return this.attachFile(args as never);
      case "assistant.finishAttach":
        return this.finishChatFile(args.id as string);
      case "assistant.detach":
        return this.chatFiles.delete(args.id as string) ? { ok: true } : { error: "not_found" };
      case "assistant.files":
        return [...this.chatFiles.values()].filter((f) => f.file.chatId === args.chatId).map((f) => f.file);
      case "recordings.live":
        return this.liveRecordings;
      case "todos.list":
        return this.todos.filter(
          (t) => (args.organizationId === "all" || t.organizationId === args.organizationId) && (args.done === undefined || t.done === args.done),
        );
      case "todos.update": {
        const todo = this.todos.find((t) => t.id === args.id);
        if (!todo) return { error: "not_found" };
        const patch = args.patch as Partial<z.infer<typeof Todo>>;
        Object.assign(todo, patch);
        if (patch.done !== undefined) todo.completedAt = patch.done ? new Date() : null;
        return { ok: true };
      }
      case "todos.delete": {
        const before = this.todos.length;
        this.todos = this.todos.filter((t) => t.id !== args.id);
        if (this.todos.length === before) return { error: "not_found" };
        // an action item made into this to-do is no longer linked
        for (const detail of this.details.values()) for (const item of detail.actionItems) if (item.todoId === args.id) item.todoId = null;
        return { ok: true };
      }
      case "recordings.addActionItemsToTodos":
        return this.addActionItemsToTodos(args.id as string, args.indexes as number[]);
      case "feedback.give": {
        const key = `${String(args.kind)}:${String(args.targetId)}`;
        if (args.rating === null) this.ratings.delete(key);
        else this.ratings.set(key, args.rating as "up" | "down");
        return { ok: true };
      }
      case "feedback.of":
        return (args.targetIds as string[]).flatMap((targetId) => {
          const rating = this.ratings.get(`${String(args.kind)}:${targetId}`);
          return rating ? [{ targetId, rating }] : [];
        });
      case "calendar.connect":
      case "connectors.connect":
        return { url: `https://accounts.example.test/connect/${String(args.provider)}?from=${String(args.from)}` };
      case "connectors.overview":
        return this.connectorsOverview;
      case "connectors.introSeen":
        this.connectorsOverview = { ...this.connectorsOverview, intro: false };
        return { ok: true };
      case "keys.current":
        return this.masterKey;
      case "workspaces.list":
        return this.workspaces;
      case "workspaces.setActive": {
        const target = this.workspaces.find((w) => w.organizationId === args.organizationId);
        if (!target) return { error: "not_found" };
        for (const w of this.workspaces) w.active = w === target;
        return { ok: true };
      }
      case "workspaces.members": {
        const members = this.members.get(args.organizationId as string);
        return members ?? { error: "not_found" };
      }
      case "workspaces.updateMember": {
        if (this.memberRefusal) return this.memberRefusal;
        const member = this.members.get(args.organizationId as string)?.find((m) => m.userId === args.userId);
        if (!member) return { error: "not_found" };
        if (member.role === "owner") return { error: "forbidden" };
        if (args.role !== undefined) member.role = args.role as "admin" | "member";
        if (args.seat !== undefined) member.seat = args.seat as boolean;
        return { ok: true };
      }
      case "workspaces.removeMember": {
        const members = this.members.get(args.organizationId as string);
        const member = members?.find((m) => m.userId === args.userId);
        if (!members || !member) return { error: "not_found" };
        if (member.role === "owner") return { error: "forbidden" };
        members.splice(members.indexOf(member), 1);
        return { ok: true };
      }
      case "workspaces.invite":
        this.invitations.push({ organizationId: args.organizationId as string, email: args.email as string, role: args.role as string });
        return { ok: true };
      case "workspaces.leave": {
        const before = this.workspaces.length;
        this.workspaces = this.workspaces.filter((w) => w.organizationId !== args.organizationId);
        return this.workspaces.length < before ? { ok: true } : { error: "not_found" };
      }
      case "workspaces.createOrganization": {
        const organizationId = randomUUID();
        this.workspaces.push({ organizationId, name: args.name as string, role: "owner", seat: false, active: false });
        this.members.set(organizationId, [{ userId: this.profile.id, name: this.profile.name, email: this.profile.email, role: "owner", seat: false }]);
        return { organizationId };
      }
      case "notifications.unreadCount":
        return { count: this.unread + this.notifications.filter((n) => n.readAt === null).length };
      case "notifications.list": {
        const from = args.cursor === null ? 0 : Number(args.cursor);
        const all = this.notifications.filter((n) => !args.unread || n.readAt === null);
        const end = from + (args.limit as number);
        return { items: all.slice(from, end), nextCursor: end < all.length ? String(end) : null };
      }
      case "notifications.markRead":
        for (const n of this.notifications) {
          if (n.readAt === null && (args.all === true || (args.ids as string[]).includes(n.id))) n.readAt = new Date();
        }
        return { ok: true };
      case "recordings.start": {
        const id = args.id as string;
        const refused = this.refuseSealedKey(args.sealedKey as { keyVersion: number; sealed: string }, id);
        if (refused) return { error: "invalid", message: `sealedKey: ${refused}` };
        if (!this.recordings.has(id)) this.recordings.set(id, { ...args });
        return { ok: true, capMs: 18_000_000 };
      }
      case "recordings.liveKey": {
        // Live words belong to a recording the service knows (the registrar starts it first).
        if (!this.recordings.has(args.id as string)) return { error: "not_found" };
        const key = this.issueLiveKey();
        this.liveKeys.push(key);
        return { key, expiresAt: new Date(Date.now() + 60_000), maxSeconds: 18_000 };
      }
      case "recordings.pieceUrl":
        return this.recordings.has(args.id as string) ? this.storage.presign(args as unknown as PieceRequest) : { error: "not_found" };
      case "recordings.sync": {
        // A batch lands at its base when the service holds at least that much; a base beyond
        // what it holds is not taken, and the answer tells how much it holds.
        const held = this.liveTranscripts.get(args.id as string) ?? [];
        const base = args.base as number;
        const next = base <= held.length ? [...held.slice(0, base), ...(args.segments as unknown[])] : held;
        this.liveTranscripts.set(args.id as string, next);
        return { stored: next.length };
      }
      case "recordings.finish": {
        if (!this.recordings.has(args.id as string)) return { error: "not_found" };
        const missing = this.storage.missing(args.id as string, args.runs as Array<{ deviceId: string; run: number; pieces: number }>);
        return missing.length > 0 ? { missing } : { ok: true };
      }
      case "recordings.finishWithoutDevice":
        return { ok: true };
      case "recordings.statuses":
        return (args.ids as string[]).map((id) => ({
          id,
          status: this.recordings.has(id) ? "recording" : null,
          deleted: !this.recordings.has(id),
        }));
      case "recordings.delete": {
        const id = args.id as string;
        const listed = this.recordingRows.findIndex((r) => r.id === id);
        if (listed >= 0) this.recordingRows.splice(listed, 1);
        const imported = this.imports.delete(id);
        return this.recordings.delete(id) || listed >= 0 || imported ? { ok: true } : { error: "not_found" };
      }
      case "recordings.merge":
        return this.merge(args.id as string, args.ids as string[]);
      case "recordings.unmerge": {
        const merge = this.merges.get(args.id as string);
        const at = this.recordingRows.findIndex((r) => r.id === args.id);
        if (!merge || at < 0) return { error: "not_found" };
        this.recordingRows.splice(at, 1, ...merge.rows);
        this.merges.delete(args.id as string);
        return { ok: true };
      }
      case "recordings.rewriteNotes":
      case "recordings.transcribeAgain":
        return this.known(args.id as string) ? { ok: true } : { error: "not_found" };
      case "shares.withMe":
        return this.sharedWithMe;
      case "recordings.list": {
        const org = args.organizationId as string | null;
        const folder = args.folderId as string | undefined;
        const rows = this.recordingRows.filter(
          (r) =>
            (org === "all" || r.organizationId === org) &&
            (folder === undefined || (folder === "none" ? (r.folderIds ?? []).length === 0 : (r.folderIds ?? []).includes(folder))),
        );
        const from = args.cursor === null ? 0 : Number(args.cursor);
        const end = from + (args.limit as number);
        return { items: rows.slice(from, end), nextCursor: end < rows.length ? String(end) : null };
      }
      case "folders.list":
        return this.folders.filter((f) => f.organizationId === args.organizationId);
      case "recordings.get": {
        const detail = this.details.get(args.id as string);
        return detail ? structuredClone(detail) : { error: "not_found" };
      }
      case "recordings.setSpeakers":
        return this.setSpeakers(args as unknown as SpeakersInput);
      case "recordings.findSpeakers": {
        const detail = this.details.get(args.id as string);
        if (!detail) return { error: "not_found" };
        detail.speakerFound = { names: detail.speakerFound?.names ?? {}, finding: true, failed: false };
        return { ok: true };
      }
      case "recordings.update": {
        if (!this.known(args.id as string)) return { error: "not_found" };
        const row = this.recordingRows.find((r) => r.id === args.id);
        const detail = this.details.get(args.id as string);
        if (args.placeId !== undefined) {
          if (!detail) return { error: "not_found" };
          const place = args.placeId === null ? null : this.places.find((p) => p.id === args.placeId);
          if (place === undefined) return { error: "invalid", message: "placeId: no such place" };
          detail.placeId = place?.id ?? null;
          detail.place = place ? { id: place.id, name: place.name, color: place.color ?? "blue" } : null;
          detail.placeName = place?.name ?? null;
        }
        if (typeof args.title === "string") {
          if (row) row.title = args.title;
          if (detail) detail.title = args.title;
        }
        return { ok: true };
      }
      case "recordings.importAudio":
        return this.importAudio(args as unknown as Parameters<FakeState["importAudio"]>[0]);
      case "recordings.finishImport":
        return this.finishImport(args as unknown as Parameters<FakeState["finishImport"]>[0]);
      case "recordings.addFile":
        return this.addFile(args as { id: string; fileId: string; bytes: number; mime: string; durationMs?: number });
      case "recordings.finishAddFile":
        return this.finishAddFile(args as { id: string; fileId: string; mime: string });
      case "recordings.move": {
        const id = args.id as string;
        const to = args.organizationId as string | null;
        if (!this.known(id)) return { error: "not_found" };
        if (!this.workspaces.some((w) => w.organizationId === to)) return { error: "forbidden", message: "organizationId: not a workspace of yours" };
        const row = this.recordingRows.find((r) => r.id === id);
        if (row) row.organizationId = to;
        const detail = this.details.get(id);
        if (detail) {
          detail.organizationId = to;
          delete detail.suggestedOrganizationId;
        }
        return { ok: true };
      }
      case "recordings.playbackKey": {
        const playback = this.playback.get(args.id as string);
        return playback ? { key: playback.key } : { error: "not_found" };
      }
      case "recordings.audio": {
        const playback = this.playback.get(args.id as string);
        if (!playback) return { error: "not_found" };
        const runs = playback.runs.map(({ deviceId, run, durationMs }) => ({ deviceId, run, durationMs, url: `${this.storage.base}/storage/playback/${args.id as string}/${run}` }));
        return { runs };
      }
      case "pictures.list": {
        if (!this.known(args.recordingId as string)) return { error: "not_found" };
        const expiresAt = new Date(Date.now() + 3_600_000);
        const items = (this.pictures.get(args.recordingId as string) ?? []).map(({ picture }) => ({
          ...picture,
          url: `${this.storage.base}/storage/pictures/${picture.recordingId}/${picture.id}`,
          expiresAt,
        }));
        return { items };
      }
      case "pictures.remove": {
        const list = this.pictures.get(args.recordingId as string) ?? [];
        const left = list.filter((p) => p.picture.id !== args.id);
        if (left.length === list.length) return { error: "not_found" };
        this.pictures.set(args.recordingId as string, left);
        return { ok: true };
      }
      case "templates.list":
        return this.templates;
      case "templates.save": {
        const saved = { ...(args as Omit<z.infer<typeof Template>, "editable" | "updatedAt">), editable: true, updatedAt: new Date() };
        this.templates = [...this.templates.filter((t) => t.id !== saved.id), saved];
        return { ok: true };
      }
      case "templates.delete": {
        const before = this.templates.length;
        this.templates = this.templates.filter((t) => t.id !== args.id);
        return this.templates.length < before ? { ok: true } : { error: "not_found" };
      }
      case "recipes.save": {
        const saved = { ...(args as Omit<z.infer<typeof Recipe>, "editable" | "updatedAt">), editable: true, updatedAt: new Date() };
        this.recipes = [...this.recipes.filter((r) => r.id !== saved.id), saved];
        return { ok: true };
      }
      case "recipes.delete": {
        const before = this.recipes.length;
        this.recipes = this.recipes.filter((r) => r.id !== args.id);
        return this.recipes.length < before ? { ok: true } : { error: "not_found" };
      }
      case "support.list":
        return this.tickets.map(({ messages: _m, assistant: _a, diagnostics: _d, ...ticket }) => ticket);
      case "support.get": {
        const found = this.tickets.find((t) => t.id === args.id);
        if (!found) return { error: "not_found" };
        const { diagnostics: _d, ...ticket } = found;
        return ticket;
      }
      case "support.create": {
        const now = new Date();
        const number = this.tickets.length + 1;
        this.tickets.push({
          id: args.id as string,
          number,
          subject: args.subject as string,
          category: args.category as z.infer<typeof Ticket>["category"],
          status: "new",
          organizationId: null,
          createdAt: now,
          lastMessageAt: now,
          unread: false,
          messages: [{ id: randomUUID(), from: "you", body: args.body as string, at: now }],
          assistant: this.supportWriting ? "writing" : null,
          ...(args.diagnostics !== undefined ? { diagnostics: args.diagnostics as string } : {}),
        });
        return { id: args.id, number };
      }
      case "support.reply": {
        const found = this.tickets.find((t) => t.id === args.id);
        if (!found) return { error: "not_found" };
        found.messages.push({ id: randomUUID(), from: "you", body: args.body as string, at: new Date() });
        found.status = "open";
        return { ok: true };
      }
      case "support.close": {
        const found = this.tickets.find((t) => t.id === args.id);
        if (!found) return { error: "not_found" };
        found.status = "closed";
        return { ok: true };
      }
      case "recordings.rewriteSummary": {
        const detail = this.details.get(args.id as string);
        if (!detail) return { error: "not_found" };
        if (args.templateId !== undefined && !this.templates.some((t) => t.id === args.templateId)) return { error: "invalid", message: "templateId: no such template" };
        if (this.nextSummary !== null) {
          this.summaryVersions.set(detail.id, [detail.summaryMarkdown, ...(this.summaryVersions.get(detail.id) ?? [])]);
          detail.summaryMarkdown = this.nextSummary;
          detail.versions += 1;
        }
        if (args.focus !== undefined) detail.summaryFocus = args.focus as string | null;
        if (args.shape !== undefined) {
          detail.summaryShape = args.shape as RecordingDetail["summaryShape"];
          detail.templateId = null;
        }
        if (args.templateId !== undefined) detail.templateId = args.templateId as string;
        return { ok: true };
      }
      case "recordings.restoreVersion": {
        const detail = this.details.get(args.id as string);
        const versions = this.summaryVersions.get(args.id as string) ?? [];
        const index = args.index as number;
        if (!detail) return { error: "not_found" };
        if (index >= versions.length) return { error: "invalid", message: "index: no such version" };
        detail.summaryMarkdown = versions[index]!;
        this.summaryVersions.set(detail.id, versions.slice(index + 1));
        return { ok: true };
      }
      case "me.savePlace": {
        const place = args as unknown as z.infer<typeof Place>;
        this.places = [...this.places.filter((p) => p.id !== place.id), place];
        return { ok: true };
      }
      case "me.deletePlace": {
        const before = this.places.length;
        this.places = this.places.filter((p) => p.id !== args.id);
        return this.places.length < before ? { ok: true } : { error: "not_found" };
      }
      case "todos.create": {
        if (this.todos.some((t) => t.id === args.id)) return { error: "invalid", message: "id: a to-do has it" };
        const given = args as Partial<z.infer<typeof Todo>> & { id: string; title: string; organizationId: string | null };
        this.todos.push({
          description: null,
          due: null,
          priority: "medium",
          done: false,
          subtasks: [],
          reminder: "none",
          reminderTimes: [],
          who: null,
          ...given,
          order: this.todos.length,
          recordingId: null,
          createdAt: new Date(),
          completedAt: given.done ? new Date() : null,
        });
        return { ok: true };
      }
      case "calendar.moods":
        return this.calendarMoods.filter((m) => m.day >= (args.from as string) && m.day <= (args.to as string));
      case "calendar.connections":
        return this.calendarConnections;
      case "calendar.list":
        return this.calendar.filter((e) => e.day >= (args.from as string) && e.day <= (args.to as string));
      case "calendar.decide": {
        const event = this.calendar.find((e) => e.id === args.id);
        if (!event) return { error: "not_found" };
        if (args.accept) event.suggested = false;
        else this.calendar = this.calendar.filter((e) => e !== event);
        return { ok: true };
      }
      case "calendar.update": {
        const event = this.calendar.find((e) => e.id === args.id);
        if (!event) return { error: "not_found" };
        Object.assign(event, args.patch);
        return { ok: true };
      }
      case "calendar.delete": {
        const before = this.calendar.length;
        this.calendar = this.calendar.filter((e) => e.id !== args.id);
        return this.calendar.length < before ? { ok: true } : { error: "not_found" };
      }
      case "calendar.create":
        for (const event of args.events as Array<z.infer<typeof NewCalendarEvent>>) {
          this.calendar.push({ ...event, seriesId: null, source: "user", recordingId: null, saidAtMs: null, suggested: false, updatedAt: new Date() });
        }
        return { ok: true };
      default:
        return this.developer.answer(key, args) ?? { error: "unavailable", message: `the fake service does not serve ${key}` };
    }
  }
}
