import { afterEach, describe, expect, it, vi } from "vitest";
import {
  addMerge,
  applyMerges,
  applySpeakerMoves,
  chunkNonce,
  cleanSample,
  encryptedSize,
  exportProgress,
  formatDuration,
  mcpAddress,
  overlayTranslation,
  pendingText,
  removeSpeakerMerges,
  resolveSpeaker,
  sameLanguage,
  scopePreset,
  SCOPE_PRESETS,
  speakerCount,
  speakerFromLabel,
  talkShare,
  transcriptionLanguage,
  translationLanguage,
  TRANSCRIPTION_LANGUAGES,
  TRANSLATION_LANGUAGES,
  uuidv7,
  watchFollowUpDelivery,
  type TranscriptSegment,
} from "../src/index";

describe("language tables", () => {
  it("holds 60 and 106 entries, the second sorted by English name", () => {
    expect(TRANSCRIPTION_LANGUAGES).toHaveLength(60);
    expect(TRANSLATION_LANGUAGES).toHaveLength(106);
    const names = TRANSLATION_LANGUAGES.map((l) => l.english);
    expect([...names].sort(new Intl.Collator("en").compare)).toEqual(names);
    expect(new Set(TRANSLATION_LANGUAGES.map((l) => l.code)).size).toBe(106);
    expect(translationLanguage("fa")).toEqual({ code: "fa", english: "Persian", name: "فارسی" });
  });

  it.each([
    ["translation", "PT-br", "pt-BR"],
    ["translation", "  PT-BR ", "pt-BR"],
    ["translation", "de-CH", "de"],
    ["translation", "zh-tw", "zh-TW"],
    ["translation", "zh-Hans", "zh"],
    ["translation", "tlh", undefined],
    ["translation", "", undefined],
    ["transcription", "zh-TW", "zh"],
    ["transcription", "EN-us", "en"],
    ["transcription", "am", undefined],
    ["transcription", "", undefined],
  ])("%s language of %j is %j", (table, code, expected) => {
    const found = table === "translation" ? translationLanguage(code) : transcriptionLanguage(code);
    expect(found?.code).toBe(expected);
  });

  it.each([
    ["en-GB", "en", true],
    ["pt-BR", "pt", false],
    ["xx", "xx", false],
    ["", "", false],
  ])("sameLanguage(%j, %j) is %j", (a, b, same) => {
    expect(sameLanguage(a, b)).toBe(same);
  });
});

describe("uuidv7", () => {
  it("writes time 0 as zeros, version 7 and the variant", () => {
    const id = uuidv7(0);
    expect(id).toMatch(/^00000000-0000-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("makes 10,000 unique ids, ordered across milliseconds", () => {
    const ids: string[] = [];
    for (let i = 0; i < 10_000; i++) ids.push(uuidv7(1_765_000_000_000 + Math.floor(i / 7)));
    expect(new Set(ids).size).toBe(10_000);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    for (let i = 7; i < ids.length; i += 7) expect(ids[i - 1]! < ids[i]!).toBe(true);
    expect(uuidv7(0x0123456789ab).slice(0, 13)).toBe("01234567-89ab");
  });
});

describe("follow-up delivery", () => {
  afterEach(() => vi.useRealTimers());

  async function watch(answers: (() => Promise<unknown>)[], stopAt?: number) {
    vi.useFakeTimers({ now: 0 });
    const looks: number[] = [];
    const stop = new AbortController();
    if (stopAt !== undefined) setTimeout(() => stop.abort(), stopAt);
    const result = watchFollowUpDelivery(
      () => {
        looks.push(Date.now());
        return (answers[looks.length - 1] ?? (() => Promise.resolve({ state: "pending", reason: null })))();
      },
      { stop: stop.signal },
    );
    await vi.advanceTimersByTimeAsync(60_000);
    return { result: await result, looks };
  }
  const never = () => new Promise<never>(() => {});
  const delivered = () => Promise.resolve({ state: "delivered", reason: null });

  it("looks at 4, 12 and 30 s and ends pending", async () => {
    const { result, looks } = await watch([]);
    expect(looks).toEqual([4000, 12_000, 30_000]);
    expect(result).toEqual({ state: "pending", reason: null });
  });

  it("gives up on a look after 8 s without moving the next one", async () => {
    const { result, looks } = await watch([never, delivered]);
    expect(looks).toEqual([4000, 12_000]);
    expect(result.state).toBe("delivered");
  });

  it("takes a look hanging past the next one's time as no answer", async () => {
    const slow = () => new Promise((r) => setTimeout(() => r({ state: "failed", reason: "bounced" }), 9000));
    const { result, looks } = await watch([slow, () => Promise.reject(new Error("x")), () => Promise.resolve({ error: "rate" })]);
    expect(looks).toEqual([4000, 12_000, 30_000]);
    expect(result).toEqual({ state: "pending", reason: null });
  });

  it("stops when told", async () => {
    const { result, looks } = await watch([], 5000);
    expect(looks).toEqual([4000]);
    expect(result.state).toBe("pending");
  });
});

describe("speaker helpers", () => {
  const seg = (s: number, e: number, sp: number | null, t = ""): TranscriptSegment => ({ s, e, sp, t });

  it("follows, adds and removes merges", () => {
    const merges = [
      { from: 2, into: 1 },
      { from: 1, into: 0 },
    ];
    expect(resolveSpeaker(merges, 2)).toBe(0);
    expect(resolveSpeaker([{ from: 0, into: 1 }, { from: 1, into: 0 }], 0)).toBe(0);
    expect(applyMerges([seg(0, 1, 2), seg(1, 2, null)], merges).map((s) => s.sp)).toEqual([0, null]);
    // Merging 3 into 2 lands on 2's target; merging into itself changes nothing.
    expect(addMerge(merges, 3, 2)).toEqual([...merges, { from: 3, into: 0 }]);
    expect(addMerge(merges, 0, 2)).toEqual(merges);
    // Entries into `from` follow it; an older entry from `from` goes.
    expect(addMerge([{ from: 4, into: 5 }, { from: 5, into: 6 }], 5, 7)).toEqual([
      { from: 4, into: 7 },
      { from: 5, into: 7 },
    ]);
    expect(removeSpeakerMerges(merges, 1)).toEqual([]);
  });

  it("counts speakers from segments, merges, names and me", () => {
    expect(speakerCount({ transcript: [seg(0, 1, 1)] })).toBe(2);
    expect(speakerCount({ transcript: [], merges: [{ from: 4, into: 0 }], speakerNames: { "6": "Ana", x: "?" }, me: 2 })).toBe(7);
    expect(speakerCount({ transcript: [seg(0, 1, null)] })).toBe(0);
  });

  it("shares talk time with the longest samples cut at a word", () => {
    const long = "word ".repeat(50).trim();
    const rows = talkShare([seg(0, 1000, 0, "a"), seg(1000, 4000, 1, long), seg(5000, 4000, 0, "b"), seg(4000, 5000, 0, "c")]);
    expect(rows.map((r) => [r.speaker, r.ms, r.share])).toEqual([
      [1, 3000, 0.6],
      [0, 2000, 0.4],
    ]);
    expect(rows[0]!.samples[0]).toBe("word ".repeat(36).trim() + "…");
    expect(rows[1]!.samples).toHaveLength(3);
  });

  it("picks the cleanest stretch of a speaker, at most 10 s", () => {
    const segments = [seg(0, 5000, 0), seg(4000, 30_000, 1), seg(29_000, 31_000, 0), seg(31_000, 31_000, 2)];
    expect(cleanSample(segments, 1)).toEqual({ s: 5000, e: 15_000 });
    expect(cleanSample(segments, 0)).toEqual({ s: 0, e: 4000 });
    // Fully overlapped: the longest segment whole.
    expect(cleanSample([seg(0, 10, 1), seg(2, 8, 0)], 0)).toEqual({ s: 2, e: 8 });
    expect(cleanSample(segments, 2)).toBeNull();
  });

  it("applies moves and counts the missing", () => {
    const { segments, missing, changed } = applySpeakerMoves(
      [seg(0, 1, 0), seg(5, 6, 1), seg(5, 7, 0)],
      [
        { s: 5, from: 1, to: 0 },
        { s: 9, from: 0, to: 1 },
        { s: 0, from: 0, to: -1 },
        { s: 5, from: 0, to: 0 },
      ],
    );
    expect(segments.map((s) => s.sp)).toEqual([0, 0, 0]);
    expect([missing, changed]).toEqual([2, 1]);
  });

  it.each([
    [0, "0:00"],
    [59_999, "0:59"],
    [61_000, "1:01"],
    [3_600_000, "1:00:00"],
    [3_725_500, "1:02:05"],
  ])("writes %i ms as %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    [1, 0],
    ["3", 2],
    [0, null],
    ["0", null],
    [-1, null],
    [1.5, null],
    ["1a", null],
    [null, null],
  ])("reads speaker label %j as %j", (label, sp) => expect(speakerFromLabel(label)).toBe(sp));

  it("keeps only the pending words", () => {
    expect(pendingText([{ text: "Hi", is_final: true }, { text: " there" }, { text: "<end>" }, { text: "<fin>", is_final: false }, { text: "!" }])).toBe(" there!");
  });
});

describe("other helpers", () => {
  it("estimates progress per phase", () => {
    expect(exportProgress(-5, "translating")).toBeCloseTo(0.03);
    expect(exportProgress(0, "making", true)).toBeCloseTo(0.38);
    expect(exportProgress(0, "making")).toBeCloseTo(0.05);
    expect(exportProgress(5000, "making")).toBeCloseTo(0.05 + 0.85 * (1 - Math.exp(-1)));
    expect(exportProgress(1e9, "uploading")).toBeCloseTo(0.99);
  });

  it("overlays a translation where it has text", () => {
    const recording = {
      language: "en",
      summaryMarkdown: "sum",
      notesMarkdown: "notes",
      actionItems: [{ text: "a", who: null, todoId: null }, { text: "b", who: "x", todoId: null }],
      transcript: [{ s: 0, e: 1, sp: 0, t: "hi" }],
    };
    const translated = overlayTranslation(recording, {
      language: "de",
      summaryMarkdown: " ",
      notesMarkdown: "Notizen",
      actionItems: [{ text: "A", who: null }, { text: "", who: null }],
      transcript: [],
    });
    expect(translated).toEqual({ ...recording, language: "de", notesMarkdown: "Notizen", actionItems: [{ text: "A", who: null, todoId: null }, recording.actionItems[1]] });
    const fewer = overlayTranslation(recording, { ...translated, actionItems: [{ text: "A", who: null }] });
    expect(fewer.actionItems).toBe(recording.actionItems);
  });

  it.each([
    ["https://api.zuvo.app/", "https://mcp.zuvo.app"],
    [" http://127.0.0.1:8080// ", "http://127.0.0.1:8080/mcp"],
  ])("MCP address of %j is %j", (base, address) => expect(mcpAddress(base)).toBe(address));

  it("names scope presets by their sets", () => {
    expect(scopePreset([...SCOPE_PRESETS.read].reverse())).toBe("read");
    expect(scopePreset(SCOPE_PRESETS.everything)).toBe("everything");
    expect(scopePreset(["ask"])).toBeNull();
  });

  it("makes chunk nonces and sealed sizes", () => {
    expect([...chunkNonce(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]), 0x01020304)]).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4]);
    expect([...chunkNonce(new Uint8Array(8), -1).slice(8)]).toEqual([255, 255, 255, 255]);
    expect(chunkNonce(new Uint8Array(8), 2 ** 32 + 1)).toEqual(chunkNonce(new Uint8Array(8), 1));
    expect(() => chunkNonce(new Uint8Array(7), 0)).toThrow("salt must be 8 bytes");
    expect([encryptedSize(0), encryptedSize(65_536), encryptedSize(65_537)]).toEqual([72, 65_608, 65_625]);
  });
});
