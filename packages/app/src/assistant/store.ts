// The assistant's chats as every screen shares them: the question being answered in each chat, the
// side panel's chat, chats waiting out their undo window before they are deleted, the results of
// answer actions, and the files being attached. It lives for the application's life; screens read
// it through `subscribe` and `version` (an external store), and it reaches the service through the
// RPC client, the answer stream and the data cache's invalidation.
import type { AssistantStream, ServiceClient } from "@zuvo/api-client";
import { STREAM_TEXTS } from "@zuvo/api-client";
import type { AnswerCard, AnswerErrorCode, AnswerEvent, AskInput, ChatAction, ChatFile, ChatMessage } from "@zuvo/contract";
import { CHAT_FILE_MAX_BYTES } from "@zuvo/contract/constants";
import { uuidv7 } from "@zuvo/contract/ids";
import { isRefusal, type Refusal } from "@zuvo/contract/refusal";

/** The longest question sent; a longer one is cut. */
export const ASK_MAX_CHARS = 8_000;
/** How long a deleted chat can be brought back before the service is told. */
export const DELETE_UNDO_MS = 7_000;
/** How long a question about a running recording waits for the words heard so far. */
export const WORDS_WAIT_MS = 1_500;
/** The longest file name kept. */
export const FILE_NAME_MAX = 200;

export type AskScopeInput = { organizationId: string | null | "all"; placeId: string | null };
export type Recipe = { name: string; over: "recording" | "recordings" };

export interface AskInOptions {
  recordingId?: string;
  scope?: AskScopeInput;
  recipe?: Recipe;
  dictated?: boolean;
  /** The id of a question to ask again (its recipe is kept). */
  again?: string;
}

/** What an action shows: 5.145's stored states mapped, plus `failed` for an `act` that didn't go through. */
export type ActionState = "waiting" | "working" | "done" | "undone" | "failed";
export interface AnswerAction {
  id: string;
  label: string;
  needsConfirm: boolean;
  state: ActionState;
  tool?: string;
  /** Why the last `act` failed (the service's refusal), when it said. */
  note?: Refusal;
}

/** Errors the store itself raises, next to the stream's codes. */
export type AnswerError = AnswerErrorCode | "not_connected" | "unreachable";

export interface AnswerTurn {
  id: string;
  role: "assistant";
  questionId: string;
  text: string;
  steps: string[];
  cards: AnswerCard[];
  actions: AnswerAction[];
  error: string | null;
  errorCode: AnswerError | null;
  state: "working" | "done" | "stopped";
  /** The question never reached the assistant: offer "Ask again". */
  unsent?: boolean;
}
export interface UserTurn {
  id: string;
  role: "user";
  text: string;
}
export type Turn = UserTurn | AnswerTurn;

export interface LiveQuestion {
  chatId: string;
  questionId: string;
  question: string;
  recordingId: string | null;
  scope: AskScopeInput | undefined;
  recipe: Recipe | undefined;
  answer: AnswerTurn;
  phase: "streaming" | "ended" | "failed";
  controller: AbortController;
}

export type ChatFileState = "uploading" | "reading" | "ready" | "failed";
/** A file being attached here, before the service lists it. */
export interface LocalChatFile {
  id: string;
  chatId: string;
  name: string;
  state: ChatFileState;
}

export const CHAT_FILE_TYPES: Record<string, "application/pdf" | "application/vnd.openxmlformats-officedocument.wordprocessingml.document" | "text/plain" | "text/markdown"> = {
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  txt: "text/plain",
  md: "text/markdown",
  markdown: "text/markdown",
};
const MIMES = new Set(Object.values(CHAT_FILE_TYPES));

/** The file's accepted type (from its own type, else its extension), or null. */
export function chatFileMime(file: { name: string; type: string }): (typeof CHAT_FILE_TYPES)[string] | null {
  if (MIMES.has(file.type as never)) return file.type as (typeof CHAT_FILE_TYPES)[string];
  const dot = file.name.lastIndexOf(".");
  return dot < 0 ? null : (CHAT_FILE_TYPES[file.name.slice(dot + 1).toLowerCase()] ?? null);
}

/** Why a file can't be attached, before anything is sent: a text key of `chatFiles`, or null. */
export function fileRefusal(file: { name: string; type: string; size: number }): "wrongType" | "tooBig" | null {
  if (!chatFileMime(file)) return "wrongType";
  if (file.size > CHAT_FILE_MAX_BYTES) return "tooBig";
  return null;
}

/** Cache keys ("ns.method[:arg]"). */
export const chatKey = (id: string) => `assistant.chat:${id}`;
export const CHATS_PREFIX = "assistant.chats";
export const chatsKey = (limit: number, q: string, about: string, since: string) => `${CHATS_PREFIX}:${limit}:${about}:${since}:${q}`;
export const filesKey = (chatId: string) => `assistant.files:${chatId}`;
export const TODAY_KEY = "assistant.today";

export interface Sealer {
  /** The file sealed as one piece under a fresh data key, and that key sealed to the master key. */
  seal(plain: Uint8Array, fileId: string, masterPublicKey: string): Promise<{ sealed: Uint8Array; sealedKey: string }>;
}

export interface AssistantChatsDeps {
  client: ServiceClient;
  /** Null where there is no service: a question is then answered "not connected". */
  stream: AssistantStream | null;
  invalidate(prefix: string): void;
  /** The live recording's bounded sync of the words heard so far (Part of the live adapter). */
  sendWordsNow?(recordingId: string, ms: number): Promise<unknown>;
  sealer?: Sealer;
  /** PUTs the sealed file; the default is `fetch`. */
  put?(url: string, headers: Record<string, string>, body: Uint8Array): Promise<Response>;
  /** Counts the bytes a file took up (the traffic meter's `files`). */
  countFiles?(up: number): void;
  /** The undo window's timer; the default is the page's. */
  timers?: Timers;
}

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}
const PAGE_TIMERS: Timers = { set: (run, ms) => setTimeout(run, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };

export type FileProblem =
  | { kind: "refused"; key: "wrongType" | "tooBig" }
  | { kind: "failed"; refusal: Refusal }
  | { kind: "offline" }
  | { kind: "unreadable"; error: "no_text" | "too_long" | "other" };

const STATE_OF: Record<ChatAction["state"], ActionState> = { proposed: "waiting", applying: "working", done: "done", undone: "undone" };

/** A stored action as the screens show it. */
export function storedAction(a: ChatAction): AnswerAction {
  return { id: a.actionId, label: a.label, needsConfirm: a.needsConfirm, state: STATE_OF[a.state] ?? "waiting", ...(a.tool !== undefined ? { tool: a.tool } : {}) };
}

/** A stored message as a turn. */
export function storedTurn(m: ChatMessage): Turn {
  if (m.role === "user") return { id: m.id, role: "user", text: m.text };
  return {
    id: m.id,
    role: "assistant",
    questionId: m.questionId,
    text: m.text,
    steps: m.steps,
    cards: m.cards,
    actions: m.actions.map(storedAction),
    error: m.error,
    errorCode: m.errorCode ?? null,
    state: m.state,
  };
}

/**
 * The turns a chat page shows: the stored ones, with the live question and answer appended when
 * the stored chat doesn't have them yet, the live answer in place of the stored one while it
 * streams, and the action results of `act` laid over the stored states.
 */
export function mergeTurns(stored: readonly ChatMessage[], live: LiveQuestion | null, acted: ReadonlyMap<string, AnswerAction>): Turn[] {
  const turns = stored.map(storedTurn);
  if (live) {
    const at = turns.findIndex((t) => t.role === "assistant" && t.questionId === live.questionId);
    if (at < 0) {
      turns.push({ id: `q-${live.questionId}`, role: "user", text: live.question }, live.answer);
    } else if (live.phase === "streaming" || live.answer.unsent) {
      turns[at] = live.answer;
    }
  }
  return turns.map((t) =>
    t.role === "assistant" && t.actions.some((a) => acted.has(a.id)) ? { ...t, actions: t.actions.map((a) => acted.get(a.id) ?? a) } : t,
  );
}

/** The question's text as sent: trimmed, cut to 8,000 characters (never inside a surrogate pair). */
export function questionText(text: string): string {
  const trimmed = text.trim();
  if (trimmed.length <= ASK_MAX_CHARS) return trimmed;
  let cut = trimmed.slice(0, ASK_MAX_CHARS);
  const last = cut.charCodeAt(cut.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
  return cut.trimEnd();
}

function emptyAnswer(questionId: string): AnswerTurn {
  return { id: `a-${questionId}`, role: "assistant", questionId, text: "", steps: [], cards: [], actions: [], error: null, errorCode: null, state: "working" };
}

const DELETING = Symbol("deleting");
const CONNECT_FAILURES = new Set<string>([STREAM_TEXTS.connect, STREAM_TEXTS.failed]);

export class AssistantChats {
  private readonly deps: AssistantChatsDeps;
  private readonly listeners = new Set<() => void>();
  private readonly liveQuestions = new Map<string, LiveQuestion>();
  private readonly hidden = new Map<string, unknown>();
  private readonly acted = new Map<string, AnswerAction>();
  private readonly files = new Map<string, LocalChatFile[]>();
  private readonly byRecording = new Map<string, string>();
  private readonly removedFiles = new Set<string>();
  private openValue = false;
  private panelChat: string | null = null;
  private count = 0;

  private readonly timers: Timers;

  constructor(deps: AssistantChatsDeps) {
    this.deps = deps;
    this.timers = deps.timers ?? PAGE_TIMERS;
  }

  // ---- the external store ----------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  /** Changes with every change of the store. */
  version = (): number => this.count;
  private changed() {
    this.count++;
    for (const l of [...this.listeners]) l();
  }

  live(chatId: string): LiveQuestion | null {
    return this.liveQuestions.get(chatId) ?? null;
  }
  streaming(chatId: string): boolean {
    return this.liveQuestions.get(chatId)?.phase === "streaming";
  }
  /** Whether the chat waits out its undo window (and is left out of every list). */
  deleted(chatId: string): boolean {
    return this.hidden.has(chatId);
  }
  actionResults(): ReadonlyMap<string, AnswerAction> {
    return this.acted;
  }
  localFiles(chatId: string): readonly LocalChatFile[] {
    return this.files.get(chatId) ?? [];
  }
  /** Whether a listed file was removed here (it stays hidden while the list reloads). */
  fileRemoved(id: string): boolean {
    return this.removedFiles.has(id);
  }
  get open(): boolean {
    return this.openValue;
  }
  setOpen(open: boolean): void {
    if (open === this.openValue) return;
    this.openValue = open;
    this.changed();
  }
  get panelChatId(): string | null {
    return this.panelChat;
  }
  setPanelChatId(id: string | null): void {
    if (id === this.panelChat) return;
    this.panelChat = id;
    this.changed();
  }

  // ---- asking ----------------------------------------------------------------------------------

  /** Asks in `chatId`; false for an empty question or a chat whose answer is still coming. */
  askIn(chatId: string, text: string, options: AskInOptions = {}): boolean {
    const question = questionText(text);
    if (question === "" || this.streaming(chatId)) return false;
    const previous = this.liveQuestions.get(chatId);
    const again = options.again !== undefined && previous?.questionId === options.again ? previous : null;
    const questionId = options.again ?? uuidv7();
    const recipe = options.recipe ?? again?.recipe;
    const live: LiveQuestion = {
      chatId,
      questionId,
      question,
      recordingId: options.recordingId ?? null,
      scope: options.scope,
      recipe,
      answer: emptyAnswer(questionId),
      phase: "streaming",
      controller: new AbortController(),
    };
    this.liveQuestions.set(chatId, live);
    this.changed();
    void this.run(live, options.dictated === true);
    return true;
  }

  /** Asks in the panel's chat (made when there is none; one is remembered per recording). */
  ask(text: string, recordingId?: string, scope?: AskScopeInput, recipe?: Recipe, dictated?: boolean): boolean {
    let chatId = recordingId ? this.byRecording.get(recordingId) : this.panelChat;
    chatId ??= uuidv7();
    if (recordingId) this.byRecording.set(recordingId, chatId);
    const asked = this.askIn(chatId, text, { ...(recordingId ? { recordingId } : {}), ...(scope ? { scope } : {}), ...(recipe ? { recipe } : {}), dictated: dictated === true });
    if (asked) {
      this.panelChat = chatId;
      this.openValue = true;
      this.changed();
    }
    return asked;
  }

  /** Asks in the chat remembered for the recording (made on first use) and opens the panel on it. */
  askAbout(text: string, recordingId: string): boolean {
    return this.ask(text, recordingId);
  }

  /** Asks in a new chat; answers its id. */
  askNew(text: string, options: AskInOptions = {}): string {
    const id = uuidv7();
    this.askIn(id, text, options);
    return id;
  }

  /** A chat id reserved for files attached before the first question. */
  draft(): string {
    return uuidv7();
  }

  /** Stops the chat's answer: the service is told (errors ignored) and the stream aborted. */
  stop(chatId: string): void {
    const live = this.liveQuestions.get(chatId);
    this.deps.client.assistant.stop({ chatId }).catch(() => undefined);
    if (live && live.phase === "streaming") live.controller.abort();
  }

  /** Aborts every stream (the application closes). */
  close(): void {
    for (const live of this.liveQuestions.values()) live.controller.abort();
    for (const timer of this.hidden.values()) this.timers.clear(timer);
  }

  private update(live: LiveQuestion, change: (answer: AnswerTurn) => AnswerTurn) {
    if (this.liveQuestions.get(live.chatId) !== live) return;
    live.answer = change(live.answer);
    this.changed();
  }

  private invalidateChat(chatId: string) {
    this.deps.invalidate(CHATS_PREFIX);
    this.deps.invalidate(chatKey(chatId));
  }

  private async run(live: LiveQuestion, dictated: boolean): Promise<void> {
    const { chatId } = live;
    const signal = live.controller.signal;
    const stream = this.deps.stream;
    if (!stream) return this.fail(live, "not_connected");
    if (live.recordingId && this.deps.sendWordsNow) {
      // The words of a running recording reach the service first, or at least 1.5 s are given to it.
      let timer: ReturnType<typeof setTimeout> | undefined;
      const waited = new Promise((resolve) => (timer = setTimeout(resolve, WORDS_WAIT_MS)));
      try {
        await Promise.race([this.deps.sendWordsNow(live.recordingId, WORDS_WAIT_MS).catch(() => undefined), waited]);
      } finally {
        clearTimeout(timer);
      }
    }
    const request: AskInput = {
      message: live.question,
      recordingId: live.recordingId,
      chatId,
      questionId: live.questionId,
      ...(live.scope ? { scope: live.scope as AskInput["scope"] } : {}),
      history: [],
      citations: true,
      ...(live.recipe ? { recipe: live.recipe } : {}),
      ...(dictated ? { dictated: true } : {}),
    };
    let first = true;
    let failed = false;
    try {
      if (signal.aborted) throw signal.reason;
      for await (const event of stream(request, signal)) {
        if (first) {
          first = false;
          if (event.type === "error" && !event.code && CONNECT_FAILURES.has(event.message)) {
            failed = true;
            break;
          }
          this.invalidateChat(chatId);
        }
        this.apply(live, event);
      }
    } catch {
      if (!signal.aborted) failed = true;
    }
    if (failed) return this.fail(live, "unreachable");
    this.update(live, (a) => ({ ...a, state: signal.aborted ? "stopped" : "done" }));
    live.phase = "ended";
    this.changed();
    this.deps.invalidate(TODAY_KEY);
    this.invalidateChat(chatId);
  }

  private apply(live: LiveQuestion, event: AnswerEvent) {
    this.update(live, (a) => this.applyEvent(a, event));
  }

  private applyEvent(a: AnswerTurn, event: AnswerEvent): AnswerTurn {
    switch (event.type) {
      case "step":
        return { ...a, steps: [...a.steps, event.label] };
      case "text":
        return { ...a, text: a.text + event.text };
      case "card":
        return { ...a, cards: [...a.cards, event.card] };
      case "action":
        return {
          ...a,
          actions: [
            ...a.actions,
            { id: event.actionId, label: event.label, needsConfirm: event.needsConfirm, state: event.needsConfirm ? "waiting" : "done", ...(event.tool !== undefined ? { tool: event.tool } : {}) },
          ],
        };
      case "error":
        if (event.code === "questions") return { ...a, errorCode: "questions", error: null, state: "done" };
        return { ...a, errorCode: event.code ?? null, error: event.message, state: "done" };
      case "done":
        return { ...a, state: "done" };
      default:
        return a;
    }
  }

  private fail(live: LiveQuestion, code: "not_connected" | "unreachable") {
    this.update(live, (a) => ({ ...a, state: "done", errorCode: code, error: null, unsent: true }));
    live.phase = "failed";
    this.changed();
    this.invalidateChat(live.chatId);
  }

  // ---- actions ---------------------------------------------------------------------------------

  /** Carries out a proposed action, or undoes a done one; false when it didn't go through. */
  async act(action: AnswerAction, undo = false): Promise<boolean> {
    const before = action;
    this.acted.set(action.id, { ...action, state: "working" });
    this.changed();
    let note: Refusal | undefined;
    try {
      const answer = undo ? await this.deps.client.assistant.undo({ actionId: action.id }) : await this.deps.client.assistant.confirm({ actionId: action.id });
      if (!isRefusal(answer)) {
        this.acted.set(action.id, { ...before, state: undo ? "undone" : "done" });
        this.changed();
        for (const prefix of ["recordings.", "todos.", "calendar."]) this.deps.invalidate(prefix);
        return true;
      }
      note = answer;
    } catch {
      note = undefined;
    }
    const { note: _old, ...rest } = before;
    this.acted.set(action.id, { ...rest, state: "failed", ...(note ? { note } : {}) });
    this.changed();
    return false;
  }

  // ---- deleting with undo ----------------------------------------------------------------------

  /**
   * Hides the chat at once; only when 7 s pass without `undo` is its answer stopped and the
   * service told. `onFailed` runs when the service refuses or can't be reached (the chat shows again).
   */
  remove(chatId: string, onFailed?: () => void): () => void {
    if (this.hidden.has(chatId)) this.timers.clear(this.hidden.get(chatId));
    const timer = this.timers.set(() => {
      this.hidden.set(chatId, DELETING); // too late to undo
      void this.deleteNow(chatId, onFailed);
    }, DELETE_UNDO_MS);
    this.hidden.set(chatId, timer);
    if (this.panelChat === chatId) this.panelChat = null;
    this.changed();
    return () => {
      if (this.hidden.get(chatId) !== timer) return;
      this.timers.clear(timer);
      this.hidden.delete(chatId);
      this.changed();
    };
  }

  private async deleteNow(chatId: string, onFailed?: () => void) {
    if (this.streaming(chatId)) this.stop(chatId);
    let ok = false;
    try {
      ok = !isRefusal(await this.deps.client.assistant.deleteChat({ id: chatId }));
    } catch {
      ok = false;
    }
    this.hidden.delete(chatId);
    if (ok) {
      this.liveQuestions.delete(chatId);
      for (const [recording, chat] of this.byRecording) if (chat === chatId) this.byRecording.delete(recording);
    } else onFailed?.();
    this.changed();
    this.invalidateChat(chatId);
  }

  // ---- files -----------------------------------------------------------------------------------

  /**
   * Attaches files to the chat. Each is checked before anything is sent; `onProblem` hears every
   * file that can't be attached, and a finished file the service couldn't read.
   */
  attach(chatId: string, picked: readonly File[], onProblem: (name: string, problem: FileProblem) => void): void {
    for (const file of picked) {
      const refusal = fileRefusal(file);
      if (refusal) {
        onProblem(file.name, { kind: "refused", key: refusal });
        continue;
      }
      const id = uuidv7();
      const name = file.name.trim().slice(0, FILE_NAME_MAX) || "File";
      this.setFile(chatId, { id, chatId, name, state: "uploading" });
      void this.upload(chatId, id, name, file, chatFileMime(file)!, onProblem);
    }
  }

  private setFile(chatId: string, file: LocalChatFile | null, id = file?.id) {
    const list = (this.files.get(chatId) ?? []).filter((f) => f.id !== id);
    this.files.set(chatId, file ? [...list, file] : list);
    this.changed();
  }

  private async upload(chatId: string, id: string, name: string, file: File, mime: NonNullable<ReturnType<typeof chatFileMime>>, onProblem: (name: string, problem: FileProblem) => void) {
    const { client } = this.deps;
    let attached = false;
    try {
      const sealer = this.deps.sealer;
      if (!sealer) throw new Error("no sealer");
      const master = await client.keys.current({});
      if (isRefusal(master)) throw new Refused(master);
      const { sealed, sealedKey } = await sealer.seal(new Uint8Array(await file.arrayBuffer()), id, master.publicKey);
      const target = await client.assistant.attach({
        id,
        chatId,
        name,
        mime,
        bytes: file.size,
        sealed: sealed.length,
        sealedKey: { keyVersion: master.version, sealed: sealedKey },
      });
      if (isRefusal(target)) throw new Refused(target);
      attached = true;
      if (!target.url.startsWith("mock:")) {
        const put = this.deps.put ?? ((url, headers, body) => fetch(url, { method: "PUT", headers, body: body as BodyInit }));
        const answer = await put(target.url, target.headers, sealed);
        this.deps.countFiles?.(sealed.length);
        if (!answer.ok) throw new Error(`storage answered ${answer.status}`);
      }
      this.setFile(chatId, { id, chatId, name, state: "reading" });
      const answer = await client.assistant.finishAttach({ id });
      // a file record carries `error` (why it couldn't be read) next to its id: that is data
      if (isRefusal(answer) && !("id" in answer)) throw new Refused(answer);
      const finished = answer as ChatFile;
      this.setFile(chatId, null, id);
      if (finished.state === "failed") {
        const error = finished.error === "no_text" || finished.error === "too_long" ? finished.error : "other";
        onProblem(name, { kind: "unreadable", error });
      }
    } catch (e) {
      this.setFile(chatId, null, id);
      onProblem(name, e instanceof Refused ? { kind: "failed", refusal: e.refusal } : { kind: "offline" });
      if (attached) client.assistant.detach({ id }).catch(() => undefined);
    }
    this.deps.invalidate(filesKey(chatId));
  }

  /** Drops a file at once and tells the service; false (with the reason) when it refused. */
  async detach(chatId: string, id: string): Promise<Refusal | "offline" | null> {
    this.removedFiles.add(id);
    this.setFile(chatId, null, id);
    try {
      const answer = await this.deps.client.assistant.detach({ id });
      if (isRefusal(answer)) {
        this.removedFiles.delete(id);
        return answer;
      }
      return null;
    } catch {
      this.removedFiles.delete(id);
      this.changed();
      return "offline";
    } finally {
      this.deps.invalidate(filesKey(chatId));
    }
  }
}

class Refused extends Error {
  constructor(readonly refusal: Refusal) {
    super(refusal.message ?? refusal.error);
  }
}
