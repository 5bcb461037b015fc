// What a chat's ask box sends: the scope its pickers stand on (a chat's stored one until changed),
// whether the question is tied to the chat's recording, and a recipe's name and reach; and what
// the recording page's ask box sends. Each case goes through the real chat store to the loopback
// fake, which checks the question against the contract.
import { createAssistantStream, createRpcClient } from "@zuvo/api-client";
import { startFakeService, type FakeService } from "@zuvo/fake-service";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { chatAskOptions, recordingAskOptions, scopeChoice, type ChatAskContext, type RecordingAbout } from "../src/assistant/ask-choices";
import { AssistantChats, type AskScopeInput } from "../src/assistant/store";
import { askScope } from "../src/home/logic";

vi.setConfig({ testTimeout: 60_000 });

const REC = "0190a6c2-4b1e-7000-8000-0000000c10aa";
const ORG = "0190a6c2-4b1e-7000-8000-0000000c10bb";
const PLACE = "0190a6c2-4b1e-7000-8000-0000000c10cc";
const CHAT = "0190a6c2-4b1e-7000-8000-0000000c1001";

let fake: FakeService;
beforeAll(async () => {
  fake = await startFakeService();
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.log.length = 0;
  fake.problems.length = 0;
  fake.scriptStream({ events: [{ type: "done" }] });
});

describe("the pickers on a stored scope", () => {
  it.each<[string, AskScopeInput | undefined, { about: string; place: string }]>([
    ["every recording, any place", { organizationId: "all", placeId: null }, { about: "all", place: "any" }],
    ["the personal space", { organizationId: null, placeId: null }, { about: "personal", place: "any" }],
    ["a workspace at a place", { organizationId: ORG, placeId: PLACE }, { about: ORG, place: PLACE }],
    ["no stored scope", undefined, { about: "all", place: "any" }],
  ])("%s", (_name, stored, want) => {
    expect(scopeChoice(stored)).toEqual(want);
    // and back again unchanged
    if (stored) expect(askScope(want.about, want.place)).toEqual(stored);
  });
});

describe("what a question from a chat sends", () => {
  const recipe = (over: "recording" | "recordings") => ({ name: over === "recording" ? "Every decision" : "Brief me", over });
  const about = (tied: boolean, choice: ChatAskContext["choice"] = null): ChatAskContext => ({ recordingId: REC, tied, choice });
  const general = (choice: ChatAskContext["choice"] = null): ChatAskContext => ({ recordingId: null, tied: true, choice });

  it.each<[string, ChatAskContext, ReturnType<typeof recipe> | undefined, Record<string, unknown>]>([
    ["typed, nothing picked or stored: no scope", general(), undefined, { recordingId: null, scope: undefined, recipe: undefined }],
    ["typed, within the personal space at a place", general({ about: "personal", place: PLACE }), undefined, { recordingId: null, scope: { organizationId: null, placeId: PLACE } }],
    ["typed, within a workspace", general({ about: ORG, place: "any" }), undefined, { scope: { organizationId: ORG, placeId: null } }],
    ["typed, tied to the chat's recording", about(true), undefined, { recordingId: REC }],
    ["typed, “Ask about everything”", about(false), undefined, { recordingId: null }],
    ["a recipe on this recording, even untied", about(false, { about: "all", place: "any" }), recipe("recording"), { recordingId: REC, recipe: { name: "Every decision", over: "recording" }, scope: { organizationId: "all", placeId: null } }],
    ["a recipe across recordings, even tied", about(true), recipe("recordings"), { recordingId: null, recipe: { name: "Brief me", over: "recordings" } }],
    ["a recipe across recordings in a chat about none", general({ about: "personal", place: "any" }), recipe("recordings"), { recordingId: null, recipe: { name: "Brief me", over: "recordings" }, scope: { organizationId: null, placeId: null } }],
  ])("%s", async (_name, context, run, want) => {
    const store = new AssistantChats({ client: createRpcClient({ baseUrl: fake.url }), stream: createAssistantStream({ baseUrl: fake.url }), invalidate: () => {} });
    expect(store.askIn(CHAT, run ? "Do the recipe" : "What was decided?", chatAskOptions(context, run))).toBe(true);
    await expect.poll(() => store.live(CHAT)?.phase, { timeout: 20_000 }).toBe("ended");
    const sent = fake.log.filter((r) => r.path === "/assistant/chat").map((r) => r.input as Record<string, unknown>);
    expect(sent).toHaveLength(1);
    for (const [key, value] of Object.entries(want)) expect(sent[0]![key], key).toEqual(value);
    expect(fake.problems).toEqual([]);
  });
});

describe("what a question from a recording page sends", () => {
  const recipe = (over: "recording" | "recordings") => ({ name: over === "recording" ? "Key quotes" : "My week", over });
  const inWorkspace = { id: REC, organizationId: ORG };
  const personal = { id: REC, organizationId: null };
  const HERE = { recordingId: REC, scope: { organizationId: ORG, placeId: null } };
  const ALL = { recordingId: null, scope: { organizationId: "all", placeId: null } };

  it.each<[string, { id: string; organizationId: string | null }, RecordingAbout, ReturnType<typeof recipe> | undefined, Record<string, unknown>]>([
    ["typed about this recording: tied to it, within its workspace", inWorkspace, "this", undefined, { ...HERE, recipe: undefined }],
    ["typed about this recording in the personal space", personal, "this", undefined, { recordingId: REC, scope: { organizationId: null, placeId: null } }],
    ["typed about all recordings: tied to none", inWorkspace, "all", undefined, { ...ALL, recipe: undefined }],
    ["a recipe on this recording, even with all recordings chosen", inWorkspace, "all", recipe("recording"), { ...HERE, recipe: { name: "Key quotes", over: "recording" } }],
    ["a recipe across recordings, even with this one chosen", inWorkspace, "this", recipe("recordings"), { ...ALL, recipe: { name: "My week", over: "recordings" } }],
  ])("%s", async (_name, recording, about, run, want) => {
    const store = new AssistantChats({ client: createRpcClient({ baseUrl: fake.url }), stream: createAssistantStream({ baseUrl: fake.url }), invalidate: () => {} });
    expect(store.askIn(CHAT, run ? "Do the recipe" : "What was decided?", recordingAskOptions(recording, about, false, run))).toBe(true);
    await expect.poll(() => store.live(CHAT)?.phase, { timeout: 20_000 }).toBe("ended");
    const sent = fake.log.filter((r) => r.path === "/assistant/chat").map((r) => r.input as Record<string, unknown>);
    expect(sent).toHaveLength(1);
    for (const [key, value] of Object.entries(want)) expect(sent[0]![key], key).toEqual(value);
    expect(fake.problems).toEqual([]);
  });
});
