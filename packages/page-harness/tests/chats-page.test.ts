// The assistant's chats in Debian's Chromium over the real chat store and answer stream, against
// the loopback fake service, which checks every call, the question and each streamed event
// against the contract: a streamed answer with steps, text with math and a citation, a card and
// an action done and undone; the chat list and its delayed delete; a missing chat.
import type { Chat } from "@zuvo/contract";
import type { FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PageRig } from "../src/index";
import { useFixtureRig } from "./fixture-rig";
import { eventually, plain, rpcInputs } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
const CHAT = "0190a6c2-4b1e-7000-8000-00000000c401";
const REC = "0190a6c2-4b1e-7000-8000-00000000c4aa";
const ACTION = "0190a6c2-4b1e-7000-8000-00000000c4ac";
let rig: PageRig;
let fake: FakeService;
useFixtureRig("chats", (started) => ({ rig, fake } = started));
beforeEach(() => {
  fake.state.chats = [];
  fake.state.actionCalls = [];
  fake.state.places = [];
  fake.state.recipes = [];
});

const at = new Date("2026-12-15T09:30:00Z");
function chat(more: Partial<Chat> = {}): Chat {
  return {
    id: CHAT,
    title: "Budget questions",
    recordingId: null,
    recordingTitle: null,
    scope: { organizationId: "all", placeId: null },
    answering: false,
    createdAt: at,
    updatedAt: at,
    messages: [],
    ...more,
  };
}

async function open(path: string): Promise<Page> {
  const page = await rig.browser.page();
  await page.goto(`${rig.origin}/chats.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(path)}`);
  await page.locator("[data-path]").waitFor();
  return page;
}

/** Polls until the assertion holds; the page waits on the fake and on a machine that may be busy. */
const calls = (method: string) => rpcInputs(fake, method);

describe("a streamed answer", () => {
  it("shows steps while it works, then math, a citation, a card and an action done and undone", async () => {
    fake.state.chats = [chat()];
    const text = `The budget is $\\frac{3}{4}$ of last year's [[cite:${REC}:65000-70000]], agreed by **Ana**.`;
    fake.scriptStream({
      events: [
        { type: "step", label: "Looking through your recordings" },
        { type: "step", label: "Reading Planning" },
        { type: "text", text: text.slice(0, 20) },
        { type: "text", text: text.slice(20) },
        { type: "card", card: { kind: "recording", id: REC, title: "Planning", moments: [{ fromMs: 65_000, toMs: 70_000, who: "Ana", words: "three quarters" }, { fromMs: 5_000, toMs: 9_000, who: null, words: "hello" }] } },
        { type: "card", card: { kind: "recording", id: REC, title: "Planning", moments: [{ fromMs: 5_000, toMs: 9_000, who: null, words: "hello" }] } },
        { type: "action", actionId: ACTION, label: "Add “Send the budget” to your to-dos", needsConfirm: true, tool: "add_todo" },
        { type: "done" },
      ],
      // cut inside events and characters, slowly enough to see the steps
      chunks: [9],
      delayMs: 40,
    });
    const page = await open(`/app/chats/${CHAT}`);
    try {
      await page.getByRole("heading", { name: "Budget questions" }).waitFor();
      await page.getByRole("textbox", { name: "Ask the assistant" }).fill("  How big is the budget?  ");
      await page.keyboard.press("Enter");

      // the steps rotate in the status line before any text, and "Stop" stands in for send
      await eventually(() => page.locator("[data-answer-status]").textContent()).toMatch(/Looking through your recordings|Reading Planning/);
      expect(await page.getByRole("button", { name: "Stop" }).count()).toBe(1);
      expect(await page.getByRole("textbox", { name: "Ask the assistant" }).getAttribute("placeholder")).toBe("Answering…");

      const answer = page.locator("[data-answer-state=done]");
      await answer.waitFor({ timeout: 30_000 });
      expect(await page.locator("[data-turn=user]").textContent()).toBe("How big is the budget?");
      // math as MathML, the citation as a play control, bold as strong: no markup text left
      expect(await answer.locator("math").count()).toBe(1);
      expect(plain(await answer.locator("[data-answer-text]").textContent())).not.toMatch(/\$|\[\[|\*\*/);
      expect(await answer.locator("[data-answer-text] strong").textContent()).toBe("Ana");
      expect(await answer.locator("[data-answer-text] [data-cite]").count()).toBe(1);
      // the two cards of one recording are one, its moments unique and in order of time
      const card = answer.locator("[data-card=recording]");
      expect(await card.count()).toBe(1);
      const labels = await card.getByRole("button").evaluateAll((b) => b.map((x) => x.getAttribute("aria-label")));
      expect(labels.map(plain)).toEqual(["Play from 0:05", "Play from 1:05"]);

      const action = answer.locator(`[data-action="${ACTION}"]`);
      await action.getByRole("button", { name: "Do it" }).click();
      await eventually(() => action.getAttribute("data-action-state")).toBe("done");
      if (shots) await page.screenshot({ path: `${shots}/chat-answer.png`, fullPage: true });
      await action.getByRole("button", { name: "Undo" }).click();
      await eventually(() => action.getAttribute("data-action-state")).toBe("undone");
      expect(plain(await action.textContent())).toContain("Undone");
      expect(fake.state.actionCalls).toEqual([
        { actionId: ACTION, undo: false },
        { actionId: ACTION, undo: true },
      ]);

      const asked = fake.log.filter((r) => r.method === "POST" && r.path === "/assistant/chat").map((r) => r.input as Record<string, unknown>);
      expect(asked).toHaveLength(1);
      expect(asked[0]).toMatchObject({ message: "How big is the budget?", chatId: CHAT, citations: true, history: [], scope: { organizationId: "all", placeId: null } });
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("shows a failed action as not gone through, and the free-question limit with the plans offer", async () => {
    fake.state.chats = [chat()];
    fake.scriptStream({
      events: [
        { type: "text", text: "Partly answered." },
        { type: "action", actionId: ACTION, label: "Move the meeting", needsConfirm: true },
        { type: "error", message: "limit", code: "questions" },
      ],
    });
    // the service fails outright (a browser would send a dropped POST again on a fresh connection)
    fake.script("assistant.confirm", { status: 503, body: "{}" });
    const page = await open(`/app/chats/${CHAT}`);
    try {
      await page.getByRole("textbox", { name: "Ask the assistant" }).fill("Move it?");
      await page.getByRole("button", { name: "Send" }).click();
      const answer = page.locator("[data-answer-state=done]");
      await answer.waitFor();
      expect(plain(await answer.locator("[data-questions-used] p").textContent())).toBe("You've used today's free questions. Your free questions come back tomorrow.");
      expect(await answer.getByRole("button", { name: "See plans" }).count()).toBe(1);
      expect(await answer.locator("[data-answer-error]").count()).toBe(0);
      await answer.getByRole("button", { name: "Do it" }).click();
      await eventually(() => answer.locator("[data-action]").getAttribute("data-action-state")).toBe("failed");
      expect(plain(await answer.locator("[data-action]").textContent())).toContain("Didn't go through");
    } finally {
      await page.close();
    }
  });
});

describe("the chat list", () => {
  it("lists chats, and a delete undone within 7 s sends nothing while the row comes back", async () => {
    fake.state.chats = [
      chat({ recordingId: REC, recordingTitle: "Planning" }),
      chat({ id: "0190a6c2-4b1e-7000-8000-00000000c402", title: "Trip ideas", updatedAt: new Date(at.getTime() - 3_600_000) }),
    ];
    const page = await open("/app/chats");
    try {
      const rows = page.locator("[data-chat-row]");
      await eventually(() => rows.count()).toBe(2);
      expect(plain(await rows.first().textContent())).toContain("About Planning");
      expect(calls("assistant.chats")[0]).toEqual({ limit: 30, cursor: null, q: "" });

      expect(await rows.first().getByRole("link").getAttribute("href")).toBe(`/app/chats/${CHAT}`);

      await page.getByRole("searchbox", { name: "Find a chat" }).fill("nothing like it");
      await eventually(async () => plain(await page.locator("[data-chats-empty] p").textContent())).toBe("No chats match “nothing like it”.");
      await page.getByRole("button", { name: "Show every chat" }).click();
      await eventually(() => rows.count()).toBe(2);

      await page.getByRole("button", { name: "Delete Trip ideas" }).click();
      await eventually(() => rows.count()).toBe(1);
      expect(plain(await page.locator("[data-toast-id]").textContent())).toContain("Chat deleted");
      await page.getByRole("button", { name: "Undo" }).click();
      await eventually(() => rows.count()).toBe(2);
      // a later delete left alone goes out after its window; the undone one, due first, never does
      await page.getByRole("button", { name: "Delete Budget questions" }).click();
      await eventually(() => calls("assistant.deleteChat")).toEqual([{ id: CHAT }]);
      await eventually(() => rows.count()).toBe(1);
      expect(plain(await rows.first().textContent())).toContain("Trip ideas");
    } finally {
      await page.close();
    }
  });

  it("says when a chat isn't there", async () => {
    const page = await open(`/app/chats/${CHAT}`);
    try {
      await page.getByText("This chat isn't here").waitFor();
      expect(await page.getByText("It may have been deleted.").count()).toBe(1);
      await page.getByRole("link", { name: "Back to Home" }).click();
      await eventually(() => page.locator("[data-path]").getAttribute("data-path")).toBe("/app");
    } finally {
      await page.close();
    }
  });
});

describe("under a finished answer", () => {
  const Q = "0190a6c2-4b1e-7000-8000-00000000c411";
  const A = "0190a6c2-4b1e-7000-8000-00000000c412";
  const answerText = `## Budget\n\nIt is **three quarters** of last year's [[cite:${REC}:65000-70000]].`;
  const stored = () =>
    chat({
      messages: [
        { id: Q, role: "user", text: "How big is the budget?", recordingId: null, at },
        { id: A, role: "assistant", questionId: Q, text: answerText, steps: [], cards: [], actions: [], state: "done", error: null, at },
      ],
    });
  const answer = (page: Page) => page.locator(`[data-answer="${Q}"]`);
  const clipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText());
  const toast = async (page: Page, id: string) => plain(await page.locator(`[data-toast-id="${id}"]`).textContent());
  async function openWithClipboard(): Promise<Page> {
    const page = await open(`/app/chats/${CHAT}`);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: rig.origin });
    return page;
  }
  beforeEach(() => fake.state.ratings.clear());

  it("copies the text without citation marks, and shares question and answer by copying when there is no share sheet", async () => {
    fake.state.chats = [stored()];
    const page = await openWithClipboard();
    try {
      await answer(page).locator("[data-answer-foot]").waitFor();
      await answer(page).getByRole("button", { name: "Copy" }).click();
      await answer(page).getByRole("status").getByText("Copied").waitFor();
      expect(await clipboard(page)).toBe("Budget\n\nIt is three quarters of last year's (1:05).");

      expect(await page.evaluate(() => "share" in navigator)).toBe(false);
      await answer(page).getByRole("button", { name: "Share" }).click();
      await eventually(() => toast(page, "answer-share")).toContain("Copied");
      expect(await clipboard(page)).toBe("How big is the budget?\n\nBudget\n\nIt is three quarters of last year's (1:05).");
    } finally {
      await page.close();
    }
  });

  it("hands the share sheet the question as title and question and answer as text, and says when copying is refused", async () => {
    fake.state.chats = [stored()];
    const page = await rig.browser.page();
    await page.addInitScript(() => {
      const shared: unknown[] = [];
      Object.assign(window, { shared });
      Object.defineProperty(Navigator.prototype, "share", { configurable: true, value: async (data: unknown) => void shared.push(data) });
    });
    try {
      await page.goto(`${rig.origin}/chats.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(`/app/chats/${CHAT}`)}`);
      await answer(page).getByRole("button", { name: "Share" }).click();
      await eventually(() => page.evaluate(() => (window as unknown as { shared: unknown[] }).shared)).toEqual([
        { title: "How big is the budget?", text: "How big is the budget?\n\nBudget\n\nIt is three quarters of last year's (1:05)." },
      ]);
    } finally {
      await page.close();
    }

    // no share sheet and a clipboard that refuses
    const refused = await rig.browser.page();
    await refused.addInitScript(() => {
      Object.defineProperty(Clipboard.prototype, "writeText", { configurable: true, value: () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")) });
    });
    try {
      await refused.goto(`${rig.origin}/chats.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(`/app/chats/${CHAT}`)}`);
      await answer(refused).getByRole("button", { name: "Share" }).click();
      await eventually(() => toast(refused, "answer-share")).toContain("Couldn't share");
      expect(await toast(refused, "answer-share")).toContain("Copying isn't allowed here. Try again.");
    } finally {
      await refused.close();
    }
  });

  it("reads the earlier rating, sends a bad one with the form's reasons, note and box, and closes the form with Escape", async () => {
    fake.state.chats = [stored()];
    fake.state.ratings.set(`answer:${A}`, "up");
    const page = await open(`/app/chats/${CHAT}`);
    try {
      const good = answer(page).getByRole("button", { name: "Good answer" });
      const bad = answer(page).getByRole("button", { name: "Bad answer" });
      await eventually(() => good.getAttribute("aria-pressed")).toBe("true");
      expect(calls("feedback.of")).toContainEqual({ kind: "answer", targetIds: [A] });

      // Escape closes the form; the bad rating stands
      await bad.click();
      const form = answer(page).locator("[data-feedback-form]");
      await form.getByRole("heading", { name: "What went wrong?" }).waitFor();
      expect((await form.getByRole("checkbox").evaluateAll((boxes) => boxes.map((b) => b.parentElement!.textContent))).map(plain)).toEqual([
        "Wrong",
        "Missed something",
        "Not from my recordings",
        "Too long",
        "Too short",
        "Something else",
        "Include this answer so the team can see what went wrong",
      ]);
      await form.getByLabel("Tell us more (optional)").fill("draft");
      await page.keyboard.press("Escape");
      await form.waitFor({ state: "detached" });
      expect(await page.locator("[data-chat-turns]").count()).toBe(1);
      expect(plain(await page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null))).toBe("Bad answer");
      await eventually(() => fake.state.ratings.get(`answer:${A}`)).toBe("down");

      // pressing it again takes it back; pressing once more opens the form to send
      await bad.click();
      await eventually(() => fake.state.ratings.has(`answer:${A}`)).toBe(false);
      await bad.click();
      // the choices are chips: their labels take the click
      await form.getByText("Not from my recordings", { exact: true }).click();
      await form.getByText("Wrong", { exact: true }).click();
      expect(await form.getByRole("checkbox", { name: "Wrong", exact: true }).isChecked()).toBe(true);
      await form.getByLabel("Tell us more (optional)").fill("It used another meeting.");
      await form.getByRole("button", { name: "Send feedback" }).click();
      await eventually(() => toast(page, "answer-feedback")).toContain("Thanks. This helps us make it better.");
      await form.waitFor({ state: "detached" });
      expect(calls("feedback.give")).toEqual([
        { kind: "answer", targetId: A, rating: "down", reasons: [], note: "", share: false },
        { kind: "answer", targetId: A, rating: null, reasons: [], note: "", share: false },
        { kind: "answer", targetId: A, rating: "down", reasons: [], note: "", share: false },
        { kind: "answer", targetId: A, rating: "down", reasons: ["wrong", "notMine"], note: "It used another meeting.", share: false },
      ]);
      expect(await bad.getAttribute("aria-pressed")).toBe("true");
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("puts a refused rating back with 'Couldn't save your feedback. Try again.'", async () => {
    fake.state.chats = [stored()];
    const page = await open(`/app/chats/${CHAT}`);
    try {
      fake.script("feedback.give", { answer: { error: "unavailable" } });
      const good = answer(page).getByRole("button", { name: "Good answer" });
      await good.click();
      await eventually(() => toast(page, "answer-feedback")).toContain("Couldn't save your feedback. Try again.");
      await eventually(() => good.getAttribute("aria-pressed")).toBe("false");
      expect(fake.state.ratings.size).toBe(0);
    } finally {
      await page.close();
    }
  });
});

describe("the ask box's scope and recipes", () => {
  const ORG = "0190a6c2-4b1e-7000-8000-00000000c4b0";
  const PLACE = "0190a6c2-4b1e-7000-8000-00000000c4b1";

  it("asks within the chosen scope, and runs recipes on this recording or across all, keeping the typed text", async () => {
    fake.state.chats = [chat({ recordingId: REC, recordingTitle: "Planning", scope: { organizationId: null, placeId: PLACE } })];
    fake.state.workspaces = [
      { organizationId: null, name: "Personal", role: null, seat: false, active: true },
      { organizationId: ORG, name: "Acme Works", role: "member", seat: true, active: false },
    ];
    fake.state.places = [{ id: PLACE, name: "Campus", color: "#22aa66", tags: [], lat: 35.7, lng: 51.4, radiusM: 300, organizationId: null }];
    fake.state.recipes = [
      { id: "0190a6c2-4b1e-7000-8000-00000000c4b2", name: "Weekly brief", prompt: "List every decision, with who made it.", over: "recording", organizationId: null, editable: true, updatedAt: at },
    ];
    fake.scriptStream({ events: [{ type: "text", text: "Noted." }, { type: "done" }] });
    const page = await open(`/app/chats/${CHAT}`);
    const sent = () => fake.log.filter((r) => r.method === "POST" && r.path === "/assistant/chat").map((r) => r.input as Record<string, unknown>);
    const field = page.getByRole("textbox", { name: "Ask the assistant" });
    // (the fake keeps no asked messages: the chat shows the latest question's answer)
    const answered = async (n: number) => {
      await eventually(() => sent().length).toBe(n);
      await eventually(() => page.getByRole("button", { name: "Stop" }).count()).toBe(0);
    };
    try {
      // the chat's stored scope shows as chips, each with its remove button
      const chips = page.locator("[data-scope-chip]");
      await eventually(() => chips.allTextContents().then((t) => t.map(plain))).toEqual(["Ask about: Personal", "Recorded at: Campus"]);
      await page.getByRole("button", { name: "Remove Ask about: Personal" }).click();
      await eventually(() => chips.count()).toBe(1);

      // "More" offers the file and both pickers, a check mark on each current value
      await page.getByRole("button", { name: "More" }).click();
      const menu = page.getByRole("menu", { name: "More" });
      expect(await menu.getByRole("menuitem", { name: "Attach a file" }).count()).toBe(1);
      const aboutGroup = menu.getByRole("group", { name: "Ask about" });
      expect((await aboutGroup.getByRole("menuitemradio").allTextContents()).map(plain)).toEqual(["All recordings", "Personal", "Acme Works"]);
      expect(await aboutGroup.getByRole("menuitemradio", { name: "All recordings" }).getAttribute("aria-checked")).toBe("true");
      expect(await menu.getByRole("group", { name: "Recorded at" }).getByRole("menuitemradio", { name: "Campus" }).getAttribute("aria-checked")).toBe("true");
      if (shots) await page.screenshot({ path: `${shots}/chat-more-menu.png` });
      await aboutGroup.getByRole("menuitemradio", { name: "Acme Works" }).click();
      await eventually(() => chips.allTextContents().then((t) => t.map(plain))).toEqual(["Ask about: Acme Works", "Recorded at: Campus"]);

      await field.fill("What did we decide?");
      await page.keyboard.press("Enter");
      await answered(1);
      expect(sent()[0]).toMatchObject({ message: "What did we decide?", recordingId: REC, scope: { organizationId: ORG, placeId: PLACE } });
      expect(sent()[0]!.recipe).toBeUndefined();

      // the recipes: this recording's first (saved, then built in), then those across recordings
      await field.fill("a draft of mine");
      await page.getByRole("button", { name: "Recipes" }).click();
      const recipes = page.getByRole("menu", { name: "Recipes" });
      const groups = await recipes.getByRole("group").evaluateAll((gs) => gs.map((g) => [g.getAttribute("aria-label"), Array.from(g.querySelectorAll("[role=menuitem]")).map((i) => i.textContent)] as const));
      expect(groups.map(([label, items]) => [plain(label), items.map(plain)])).toEqual([
        ["On this recording", ["Weekly brief", "Follow-up email", "Every decision", "To-dos by person", "Open questions", "Key quotes"]],
        ["Across your recordings", ["Brief me", "My week", "Every open to-do", "Recurring themes"]],
      ]);
      if (shots) await page.screenshot({ path: `${shots}/chat-recipes-menu.png` });
      await recipes.getByRole("menuitem", { name: "Weekly brief" }).click();
      await answered(2);
      expect(sent()[1]).toMatchObject({
        message: "List every decision, with who made it.",
        recordingId: REC,
        recipe: { name: "Weekly brief", over: "recording" },
        scope: { organizationId: ORG, placeId: PLACE },
      });
      expect(await field.inputValue()).toBe("a draft of mine");

      // across the recordings: not tied to this one, even while the chat is
      await page.getByRole("button", { name: "Recipes" }).click();
      await page.getByRole("menu", { name: "Recipes" }).getByRole("menuitem", { name: "Brief me" }).click();
      await answered(3);
      expect(sent()[2]).toMatchObject({
        message: "Brief me on these recordings: the main topics, what was decided, and what's still open. Keep it short.",
        recordingId: null,
        recipe: { name: "Brief me", over: "recordings" },
      });
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
