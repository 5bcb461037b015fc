// The assistant's chat store over the loopback fake service: its answer stream (chunks cut
// anywhere), the question as sent, one stream per chat, the error texts' codes, stopping, the
// delayed delete and its undo, actions, and chat files refused before any request or sealed and
// read back by the fake with the file's own key.
import { createAssistantStream, createRpcClient, type ServiceClient } from "@zuvo/api-client";
import type { AnswerEvent } from "@zuvo/contract";
import { startFakeService, type FakeService } from "@zuvo/fake-service";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { chatFileSealer } from "../src/assistant/sealer";
import { askInThread, NO_THREAD, withFileChat, type PageThread } from "../src/assistant/page-thread";
import { AssistantChats, DELETE_UNDO_MS, mergeTurns, type AssistantChatsDeps, type FileProblem, type Timers } from "../src/assistant/store";

vi.setConfig({ testTimeout: 60_000 });
const eventually = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 20_000 });

let fake: FakeService;
let client: ServiceClient;
beforeAll(async () => {
  fake = await startFakeService();
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.log.length = 0;
  fake.problems.length = 0;
  fake.state.chats = [];
  fake.state.actionCalls = [];
  fake.scriptStream({ events: [{ type: "text", text: "Hello" }, { type: "done" }] });
  client = createRpcClient({ baseUrl: fake.url });
});

const CHAT = "0190a6c2-4b1e-7000-8000-0000000c0001";
const OTHER = "0190a6c2-4b1e-7000-8000-0000000c0002";
const REC = "0190a6c2-4b1e-7000-8000-0000000c00aa";
const ACTION = "0190a6c2-4b1e-7000-8000-0000000c00ac";

function makeStore(more: Partial<AssistantChatsDeps> = {}) {
  const invalidated: string[] = [];
  const store = new AssistantChats({
    client,
    stream: createAssistantStream({ baseUrl: fake.url }),
    invalidate: (prefix) => invalidated.push(prefix),
    sealer: chatFileSealer,
    ...more,
  });
  return { store, invalidated };
}

const asks = () => fake.log.filter((r) => r.path === "/assistant/chat").map((r) => r.input as Record<string, unknown>);
const rpcs = (method?: string) => fake.log.filter((r) => r.path.startsWith("/rpc/") && (!method || r.path === `/rpc/${method.replace(".", "/")}`));
const ended = (store: AssistantChats, chat = CHAT) => eventually(() => store.live(chat)?.phase).not.toBe("streaming");

describe("asking", () => {
  const events = [
    { type: "step", label: "Looking through your recordings" },
    { type: "mystery", what: "a kind this version doesn't know" },
    { type: "text", text: "Sie sagte: „Grüße 👋 سلام" },
    { type: "card", card: { kind: "recording", id: REC, title: "Planning", moments: [{ fromMs: 0, toMs: 1000, who: null, words: "hi" }] } },
    { type: "text", text: "” $x^2$ [[cite:" + REC + ":0-1000]]" },
    { type: "action", actionId: ACTION, label: "Add a to-do", needsConfirm: true },
    { type: "action", actionId: OTHER, label: "Filed it", needsConfirm: false, tool: "file" },
    { type: "done" },
  ];

  it.each([
    ["one byte at a time (inside every character and event)", [1]],
    ["seven-byte chunks", [7]],
    ["a block split after its data line", [3, 41, 200]],
  ])("builds the answer from a stream cut %s, skipping an event of unknown type", async (_name, chunks) => {
    fake.scriptStream({ events, chunks, unchecked: true });
    const { store, invalidated } = makeStore();
    expect(store.askIn(CHAT, "  What did we decide?  ", { scope: { organizationId: "all", placeId: null } })).toBe(true);
    await ended(store);
    const answer = store.live(CHAT)!.answer;
    expect(answer).toMatchObject({
      state: "done",
      error: null,
      steps: ["Looking through your recordings"],
      text: `Sie sagte: „Grüße 👋 سلام” $x^2$ [[cite:${REC}:0-1000]]`,
      actions: [
        { id: ACTION, state: "waiting", needsConfirm: true },
        { id: OTHER, state: "done", tool: "file" },
      ],
    });
    expect(answer.cards).toHaveLength(1);
    expect(store.live(CHAT)!.phase).toBe("ended");
    expect(asks()).toEqual([
      {
        message: "What did we decide?",
        recordingId: null,
        chatId: CHAT,
        questionId: store.live(CHAT)!.questionId,
        scope: { organizationId: "all", placeId: null },
        history: [],
        citations: true,
      },
    ]);
    expect(invalidated).toEqual(expect.arrayContaining(["assistant.chats", `assistant.chat:${CHAT}`, "assistant.today"]));
  });

  it("sends a question trimmed and cut to 8,000 characters, and refuses a blank one", async () => {
    const { store } = makeStore();
    expect(store.askIn(CHAT, " \n\t ")).toBe(false);
    expect(store.askIn(CHAT, `   ${"a".repeat(7_999)}😀${"b".repeat(1_000)}`)).toBe(true);
    await ended(store);
    const [sent] = asks();
    // the cut falls inside the emoji's pair: the lone half goes rather than a broken character
    expect(sent!.message).toBe("a".repeat(7_999));
    expect(store.askIn(OTHER, `  ${"c".repeat(9_000)}  `)).toBe(true);
    await ended(store, OTHER);
    expect((asks()[1]!.message as string).length).toBe(8_000);
    expect(asks()).toHaveLength(2);
  });

  it("refuses a second question while the chat's answer streams; another chat streams beside it", async () => {
    fake.scriptStream({ events: [{ type: "text", text: "slow " }, { type: "text", text: "answer" }, { type: "done" }], chunks: [20], delayMs: 300 });
    const { store } = makeStore();
    expect(store.askIn(CHAT, "first")).toBe(true);
    expect(store.askIn(CHAT, "second")).toBe(false);
    expect(store.askIn(OTHER, "elsewhere")).toBe(true);
    await ended(store);
    await ended(store, OTHER);
    expect(asks().map((a) => a.message).sort()).toEqual(["elsewhere", "first"]);
    // once ended, the chat takes the next question
    expect(store.askIn(CHAT, "second")).toBe(true);
    await ended(store);
    expect(asks()).toHaveLength(3);
  });

  it("lets a running recording send its words first, waiting at most 1.5 s for them", async () => {
    const order: string[] = [];
    const sendWordsNow = vi.fn((_id: string, _ms: number) => {
      order.push(`words, ${asks().length} asked`);
      return new Promise(() => {}); // never settles: the question goes anyway
    });
    const { store } = makeStore({ sendWordsNow });
    store.askIn(CHAT, "What was said just now?", { recordingId: REC, dictated: true });
    await ended(store);
    expect(sendWordsNow).toHaveBeenCalledWith(REC, 1_500);
    expect(order).toEqual(["words, 0 asked"]);
    expect(asks()[0]).toMatchObject({ recordingId: REC, dictated: true });
  });

  const ERRORS: Array<[string, AnswerEvent, Record<string, unknown>]> = [
    ["allowance", { type: "error", message: "allowance used", code: "allowance" }, { errorCode: "allowance", error: "allowance used" }],
    ["rate", { type: "error", message: "slow down", code: "rate" }, { errorCode: "rate" }],
    ["no code", { type: "error", message: "The model is resting." }, { errorCode: null, error: "The model is resting." }],
    ["free questions (no error line)", { type: "error", message: "limit", code: "questions" }, { errorCode: "questions", error: null }],
  ];
  it.each(ERRORS)("ends an answer on an error event: %s", async (_name, error, expected) => {
    fake.scriptStream({ events: [{ type: "text", text: "Part of it" }, error] });
    const { store } = makeStore();
    store.askIn(CHAT, "q");
    await ended(store);
    expect(store.live(CHAT)!.answer).toMatchObject({ text: "Part of it", state: "done", ...expected });
    expect(store.live(CHAT)!.answer.unsent).toBeUndefined();
  });

  it("marks a question that never reached the assistant unsent, and asks it again under the same id", async () => {
    const { store: offline } = makeStore({ stream: null });
    offline.askIn(CHAT, "hello?");
    await eventually(() => offline.live(CHAT)?.phase).toBe("failed");
    expect(offline.live(CHAT)!.answer).toMatchObject({ errorCode: "not_connected", unsent: true, state: "done" });

    const { store } = makeStore({ stream: createAssistantStream({ baseUrl: "http://127.0.0.1:9" }) });
    store.askIn(CHAT, "hello?", { recipe: { name: "Brief", over: "recordings" } });
    await eventually(() => store.live(CHAT)?.phase).toBe("failed");
    expect(store.live(CHAT)!.answer).toMatchObject({ errorCode: "unreachable", unsent: true });

    // "Ask again" keeps the question's id and its recipe
    const { store: again } = makeStore();
    again.askIn(CHAT, "brief me", { recipe: { name: "Brief", over: "recordings" } });
    await ended(again);
    const questionId = again.live(CHAT)!.questionId;
    expect(again.askIn(CHAT, "brief me", { again: questionId })).toBe(true);
    await ended(again);
    expect(asks()[1]).toMatchObject({ questionId, recipe: { name: "Brief", over: "recordings" } });
  });

  it("stops an answer: the service is told and what arrived stays, marked stopped", async () => {
    fake.scriptStream({ events: [{ type: "text", text: "one " }, { type: "text", text: "two " }, { type: "done" }], chunks: [28], delayMs: 2_000 });
    const { store } = makeStore();
    store.askIn(CHAT, "q");
    await eventually(() => store.live(CHAT)?.answer.text).toBe("one ");
    store.stop(CHAT);
    await ended(store);
    expect(store.live(CHAT)!.answer).toMatchObject({ state: "stopped", text: "one " });
    await eventually(() => rpcs("assistant.stop").map((r) => r.input)).toEqual([{ chatId: CHAT }]);
  });

  it("shows the live question after the stored turns until the stored chat has it", () => {
    const { store } = makeStore({ stream: null });
    store.askIn(CHAT, "new question");
    const live = store.live(CHAT)!;
    const at = new Date();
    const stored = [
      { id: OTHER, role: "user" as const, text: "old", recordingId: null, at },
      { id: REC, role: "assistant" as const, questionId: OTHER, text: "old answer", steps: [], cards: [], actions: [{ actionId: ACTION, label: "Do", needsConfirm: true, state: "proposed" as const }], state: "done" as const, error: null, at },
    ];
    const acted = new Map([[ACTION, { id: ACTION, label: "Do", needsConfirm: true, state: "done" as const }]]);
    const turns = mergeTurns(stored, live, acted);
    expect(turns.map((t) => t.text)).toEqual(["old", "old answer", "new question", ""]);
    expect(turns[1]!.role === "assistant" && turns[1]!.actions[0]!.state).toBe("done");
    // once stored, the stored answer shows (the live one was not unsent here, as it ended)
    live.phase = "ended";
    live.answer = { ...live.answer, unsent: false };
    const storedToo = [...stored, { id: CHAT, role: "assistant" as const, questionId: live.questionId, text: "kept", steps: [], cards: [], actions: [], state: "done" as const, error: null, at }];
    expect(mergeTurns(storedToo, live, new Map()).map((t) => t.text)).toEqual(["old", "old answer", "kept"]);
  });
});

describe("deleting with undo", () => {
  function manualTimers(): Timers & { fire(): void; pending: number } {
    const queue = new Map<number, { run: () => void; ms: number }>();
    let next = 0;
    return {
      set(run, ms) {
        queue.set(++next, { run, ms });
        return next;
      },
      clear(handle) {
        queue.delete(handle as number);
      },
      fire() {
        for (const [id, t] of [...queue]) {
          queue.delete(id);
          expect(t.ms).toBe(DELETE_UNDO_MS);
          t.run();
        }
      },
      get pending() {
        return queue.size;
      },
    };
  }

  it("hides the chat at once; undo within the window sends nothing, letting it pass deletes it", async () => {
    const timers = manualTimers();
    const { store } = makeStore({ timers });
    const undo = store.remove(CHAT);
    expect(store.deleted(CHAT)).toBe(true);
    undo();
    expect(store.deleted(CHAT)).toBe(false);
    expect(timers.pending).toBe(0);
    timers.fire();

    store.remove(OTHER);
    timers.fire();
    await eventually(() => rpcs("assistant.deleteChat").map((r) => r.input)).toEqual([{ id: OTHER }]);
    expect(rpcs().filter((r) => r.path.endsWith("/deleteChat"))).toHaveLength(1);
  });

  it("shows the chat again when the service refuses the delete", async () => {
    const timers = manualTimers();
    const { store } = makeStore({ timers });
    const failed = vi.fn();
    store.remove(CHAT, failed); // the fake has no such chat: not_found
    timers.fire();
    await eventually(() => failed.mock.calls.length).toBe(1);
    expect(store.deleted(CHAT)).toBe(false);
  });
});

describe("actions", () => {
  it("carries out and undoes an action, refreshing what it may have changed; a refusal is `failed`", async () => {
    const { store, invalidated } = makeStore();
    const action = { id: ACTION, label: "Add a to-do", needsConfirm: true, state: "waiting" as const };
    expect(await store.act(action)).toBe(true);
    expect(store.actionResults().get(ACTION)!.state).toBe("done");
    expect(invalidated).toEqual(["recordings.", "todos.", "calendar."]);
    expect(await store.act(store.actionResults().get(ACTION)!, true)).toBe(true);
    expect(store.actionResults().get(ACTION)!.state).toBe("undone");
    expect(fake.state.actionCalls).toEqual([
      { actionId: ACTION, undo: false },
      { actionId: ACTION, undo: true },
    ]);

    fake.refuse("assistant.confirm", { error: "forbidden", message: "It was already done elsewhere." });
    try {
      expect(await store.act(action)).toBe(false);
      expect(store.actionResults().get(ACTION)).toMatchObject({ state: "failed", note: { message: "It was already done elsewhere." } });
    } finally {
      fake.refuse("assistant.confirm", null);
    }
  });
});

describe("chat files", () => {
  const pick = (name: string, type: string, bytes: Uint8Array | number) =>
    typeof bytes === "number" ? new File([new Uint8Array(bytes)], name, { type }) : new File([bytes as BlobPart], name, { type });

  it.each([
    ["20,000,001 bytes", pick("big.pdf", "application/pdf", 20_000_001), "tooBig"],
    ["a picture", pick("photo.png", "image/png", 10), "wrongType"],
  ])("refuses %s before any request", async (_name, file, key) => {
    const problems: Array<[string, FileProblem]> = [];
    const { store } = makeStore();
    store.attach(CHAT, [file], (name, problem) => problems.push([name, problem]));
    expect(problems).toEqual([[file.name, { kind: "refused", key }]]);
    expect(store.localFiles(CHAT)).toEqual([]);
    await new Promise((r) => setTimeout(r, 50));
    expect(fake.log).toEqual([]);
  });

  it("seals a file under its own key, PUTs it, and the service opens it with that key", async () => {
    const text = new TextEncoder().encode("# Notes\nThe budget is 40k.\n");
    const problems: Array<[string, FileProblem]> = [];
    const { store, invalidated } = makeStore();
    // an extension names the type when the system gives none; a long name is cut to 200
    store.attach(CHAT, [pick(`${"n".repeat(210)}.md`, "", text), pick("empty.txt", "text/plain", new TextEncoder().encode("  \n"))], (n, p) => problems.push([n, p]));
    expect(store.localFiles(CHAT).map((f) => [f.name.length, f.state])).toEqual([
      [200, "uploading"],
      ["empty.txt".length, "uploading"],
    ]);
    await eventually(() => store.localFiles(CHAT).length).toBe(0);
    const files = [...fake.state.chatFiles.values()];
    expect(files.map((f) => [f.file.mime, f.file.state, f.plain?.toString("utf8")])).toEqual([
      ["text/markdown", "ready", "# Notes\nThe budget is 40k.\n"],
      ["text/plain", "failed", "  \n"],
    ]);
    expect(problems).toEqual([["empty.txt", { kind: "unreadable", error: "no_text" }]]);
    expect(fake.problems).toEqual([]);
    expect(invalidated).toContain(`assistant.files:${CHAT}`);
  });
});

describe("a recording page's chat", () => {
  const about = { recordingId: REC, scope: { organizationId: null, placeId: null } };

  it("reserves a chat for files picked before the first question, which then asks in it, as do later ones", async () => {
    const { store } = makeStore();
    let thread: PageThread = withFileChat(NO_THREAD, store);
    const reserved = thread.chatId!;
    expect(thread.asked).toBe(false);
    store.attach(reserved, [new File(["The budget is 40k."], "budget.txt", { type: "text/plain" })], () => undefined);
    // a second file goes to the same chat
    expect(withFileChat(thread, store).chatId).toBe(reserved);
    const filesOf = (chatId: string) => [...fake.state.chatFiles.values()].filter((f) => f.file.chatId === chatId).map((f) => [f.file.name, f.file.state]);
    await eventually(() => filesOf(reserved)).toEqual([["budget.txt", "ready"]]);

    thread = askInThread(thread, store, "What is the budget?", about)!;
    expect(thread).toEqual({ chatId: reserved, asked: true });
    await ended(store, reserved);
    thread = askInThread(thread, store, "And who set it?", about)!;
    await ended(store, reserved);
    expect(asks().map((a) => [a.chatId, a.message])).toEqual([
      [reserved, "What is the budget?"],
      [reserved, "And who set it?"],
    ]);
    expect(fake.problems).toEqual([]);
  });

  it("makes a new chat for a first question without files, takes no blank question, and refuses one while the chat still answers", async () => {
    const { store } = makeStore();
    expect(askInThread(NO_THREAD, store, "   ", about)).toBeNull();
    const thread = askInThread(NO_THREAD, store, "What did we decide?", about)!;
    expect(thread.asked).toBe(true);
    expect(thread.chatId).toMatch(/^[0-9a-f-]{36}$/);
    expect(store.streaming(thread.chatId!)).toBe(true);
    expect(askInThread(thread, store, "Anything else?", about)).toBeNull();
    await ended(store, thread.chatId!);
    expect(asks().map((a) => [a.chatId, a.message])).toEqual([[thread.chatId, "What did we decide?"]]);
  });
});
