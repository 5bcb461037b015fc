import { describe, expect, it } from "vitest";
import { cleanNote, FeedbackRater, NOTE_MAX, type GiveInput, type Rating } from "../src/feedback/rater";
import { draftStanding } from "../src/recordings/export/follow-up-dialog";
import { shareContent } from "../src/assistant/answer";

const ID = "0190a6c2-4b1e-7000-8000-00000000ab01";

/** A `feedback.give` whose answers the test settles one by one, noting how many calls were open at once. */
function scriptedGive() {
  const calls: GiveInput[] = [];
  const waiting: Array<(answer: unknown) => void> = [];
  let open = 0;
  let peak = 0;
  const give = (input: GiveInput) => {
    calls.push(input);
    open += 1;
    peak = Math.max(peak, open);
    return new Promise<unknown>((resolve) => waiting.push(resolve)).finally(() => (open -= 1));
  };
  const settle = async (answer: unknown) => {
    await expect.poll(() => waiting.length).toBeGreaterThan(0);
    waiting.shift()!(answer);
  };
  return { give, calls, settle, peak: () => peak };
}

function rater(give: (input: GiveInput) => Promise<unknown>) {
  const shown: Array<Rating | null> = [];
  let failures = 0;
  const saved: Array<Rating | null> = [];
  const r = new FeedbackRater(give, "summary", ID, { change: (x) => shown.push(x), failed: () => (failures += 1), saved: (x) => saved.push(x) });
  return { r, shown, saved, failures: () => failures };
}

describe("feedback rater", () => {
  it.each([
    [null, "up", "up"],
    [null, "down", "down"],
    ["up", "up", null],
    ["up", "down", "down"],
    ["down", "down", null],
  ] as const)("with %s shown, pressing %s sends and shows %s", async (before, pressed, after) => {
    const sent: GiveInput[] = [];
    const { r } = rater(async (input) => (sent.push(input), { ok: true }));
    r.load(before);
    await r.press(pressed);
    expect(r.rating).toBe(after);
    expect(sent).toEqual([{ kind: "summary", targetId: ID, rating: after }]);
  });

  it("sends presses one after another, in order, and ends on the last one", async () => {
    const g = scriptedGive();
    const { r, saved } = rater(g.give);
    const first = r.press("up");
    const second = r.press("up");
    const third = r.press("down");
    expect(r.rating).toBe("down");
    // only the first call is out until it is answered
    await expect.poll(() => g.calls.length).toBe(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(g.calls.map((c) => c.rating)).toEqual(["up"]);
    await g.settle({ ok: true });
    await first;
    expect(r.rating).toBe("down");
    await g.settle({ ok: true });
    await g.settle({ ok: true });
    await Promise.all([second, third]);
    expect(g.calls.map((c) => c.rating)).toEqual(["up", null, "down"]);
    expect(g.peak()).toBe(1);
    expect(saved).toEqual(["up", null, "down"]);
    expect(r.rating).toBe("down");
  });

  it.each([
    ["refused", () => Promise.resolve({ error: "unavailable" })],
    ["unreachable", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("puts back the rating the service holds when a call is %s", async (_how, give) => {
    const { r, shown, failures } = rater(give);
    r.load("up");
    expect(await r.press("down")).toBe(false);
    expect(r.rating).toBe("up");
    expect(shown).toEqual(["up", "down", "up"]);
    expect(failures()).toBe(1);
  });

  it("puts back the last rating the service took, not the one before it", async () => {
    const g = scriptedGive();
    const { r } = rater(g.give);
    r.load("down");
    const ok = r.press("up");
    await g.settle({ ok: true });
    expect(await ok).toBe(true);
    const failed = r.press("down");
    await g.settle({ error: "rate" });
    expect(await failed).toBe(false);
    expect(r.rating).toBe("up");
  });

  it("leaves a later press shown when an earlier call fails, and the later answer decides", async () => {
    const g = scriptedGive();
    const { r } = rater(g.give);
    const first = r.press("up");
    const second = r.press("down");
    await g.settle({ error: "unavailable" });
    expect(await first).toBe(false);
    expect(r.rating).toBe("down");
    await g.settle({ ok: true });
    expect(await second).toBe(true);
    expect(r.rating).toBe("down");
  });

  it("ignores an earlier rating that arrives after a press", async () => {
    const { r } = rater(async () => ({ ok: true }));
    await r.press("up");
    r.load("down");
    expect(r.rating).toBe("up");
  });

  it("sends the form as a bad rating with its reasons in a fixed order, the cleaned note and the box", async () => {
    const sent: GiveInput[] = [];
    const { r } = rater(async (input) => (sent.push(input), { ok: true }));
    await r.press("down");
    await r.sendDetails({ reasons: ["tooLong", "wrong"], note: "  It missed the budget.\n", share: true });
    expect(sent).toEqual([
      { kind: "summary", targetId: ID, rating: "down" },
      { kind: "summary", targetId: ID, rating: "down", reasons: ["wrong", "tooLong"], note: "It missed the budget.", share: true },
    ]);
    expect(r.rating).toBe("down");
  });
});

describe("feedback note", () => {
  it.each([
    ["kept as it is", "fine", "fine"],
    ["trimmed", "  padded \n", "padded"],
    ["cut to 2,000", "a".repeat(2_500), "a".repeat(NOTE_MAX)],
    ["cut without a lone half of a pair", `${"a".repeat(NOTE_MAX - 1)}😀b`, "a".repeat(NOTE_MAX - 1)],
    ["trimmed after the cut", `${"a".repeat(NOTE_MAX - 1)} b`, "a".repeat(NOTE_MAX - 1)],
    ["exactly 2,000 once trimmed", ` ${"ب".repeat(NOTE_MAX)} `, "ب".repeat(NOTE_MAX)],
  ])("is %s", (_name, note, expected) => {
    expect(cleanNote(note)).toBe(expected);
  });
});

describe("sharing an answer", () => {
  const cite = `[[cite:${ID}:6000-12000]]`;
  it.each([
    ["the question titles it", "When do we launch?", `In **March** ${cite}.`, { title: "When do we launch?", text: "When do we launch?\n\nIn March (0:06)." }],
    ["without a question the answer's first 60 characters do", null, `${"x".repeat(59)}😀 and more`, { title: `${"x".repeat(59)}😀`, text: `${"x".repeat(59)}😀 and more` }],
    ["a blank question counts as none", "  ", "Short.", { title: "Short.", text: "Short." }],
  ])("%s", (_name, question, answer, expected) => {
    expect(shareContent(question, answer)).toEqual(expected);
  });
});

describe("follow-up draft against the notes", () => {
  const notes = (status: string, summary: string | null, text: string | null = "## Notes") => ({ status, summaryMarkdown: summary, notesMarkdown: text });
  it.each([
    ["the same notes", notes("ready", "A"), notes("ready", "A"), null],
    ["a new summary", notes("ready", "A"), notes("ready", "B"), "changed"],
    ["new notes", notes("ready", "A"), notes("ready", "A", "## Other"), "changed"],
    ["notes being written", notes("ready", "A"), notes("writing", "A"), "rewriting"],
    ["the page knew nothing when it was asked", null, notes("ready", "B"), null],
    ["the page knows nothing now", notes("ready", "A"), null, null],
  ] as const)("%s", (_name, asked, now, expected) => {
    expect(draftStanding(asked, now)).toBe(expected);
  });
});
