// Voices of a recording: the merge resolver, labels, talk times, clips, joins and line moves.
import { describe, expect, it } from "vitest";
import {
  applyMoves,
  clipInRuns,
  cutAtWord,
  cutName,
  joinVoices,
  lineKey,
  moodStep,
  moveLines,
  movesPayload,
  resolveVoice,
  searchRunning,
  separateVoice,
  speakerNumbers,
  speakersChanges,
  talkTimes,
  voiceClips,
  voiceLabel,
  withoutSaved,
  type SpeakersDraft,
  type VoiceContext,
} from "../src/speakers";

const seg = (s: number, e: number, sp: number | null, t = "words") => ({ s, e, sp, t });

describe("resolveVoice", () => {
  const chain = (n: number) => Array.from({ length: n }, (_, i) => ({ from: i, into: i + 1 }));
  it.each([
    ["no merge", [], 3, 3],
    ["one step", [{ from: 1, into: 2 }], 1, 2],
    ["A→B then B→C", [{ from: 1, into: 2 }, { from: 2, into: 3 }], 1, 3],
    ["the first merge of a voice wins", [{ from: 1, into: 2 }, { from: 1, into: 5 }], 1, 2],
    ["a two-voice cycle lands on the voice already seen", [{ from: 1, into: 2 }, { from: 2, into: 1 }], 1, 1],
    ["a cycle further on stops where it closes", [{ from: 1, into: 2 }, { from: 2, into: 3 }, { from: 3, into: 2 }], 1, 2],
    ["a self merge", [{ from: 4, into: 4 }], 4, 4],
    ["20 steps are followed", chain(20), 0, 20],
    ["no more than 20 steps", chain(30), 0, 20],
    ["from the middle of a long chain", chain(30), 15, 30],
  ])("%s", (_name, merges, voice, expected) => {
    expect(resolveVoice(merges, voice)).toBe(expected);
  });
});

describe("labels", () => {
  const transcript = [seg(0, 1, 7), seg(1, 2, 3), seg(2, 3, null), seg(3, 4, 5), seg(4, 5, 9), seg(5, 6, 3)];
  it("numbers unnamed voices by first appearance after merges, skipping named voices and the user", () => {
    const naming = { names: { "3": "Dana" }, merges: [{ from: 9, into: 7 }], me: 5 };
    const numbers = speakerNumbers(transcript, naming);
    expect([...numbers]).toEqual([[7, 1]]);
    expect(voiceLabel(9, naming, numbers)).toEqual({ kind: "number", n: 1 });
    expect(voiceLabel(3, naming, numbers)).toEqual({ kind: "name", name: "Dana" });
    expect(voiceLabel(5, naming, numbers)).toEqual({ kind: "you" });
    expect(voiceLabel(null, naming, numbers)).toEqual({ kind: "someone" });
  });
  it("a name of blanks is no name", () => {
    const naming = { names: { "7": "  " }, merges: [], me: null };
    expect(voiceLabel(7, naming, speakerNumbers(transcript, naming))).toEqual({ kind: "number", n: 1 });
  });
});

describe("names and cuts", () => {
  it.each([
    ["  Dana  ", "Dana"],
    ["x".repeat(61), "x".repeat(60)],
    [" " + "y".repeat(59) + "  z", "y".repeat(59)],
  ])("cutName(%j)", (given, kept) => expect(cutName(given)).toBe(kept));

  it("cuts at the last word boundary with an ellipsis, within the limit", () => {
    const text = "one two three four five";
    expect(cutAtWord(text, 48)).toBe(text);
    expect(cutAtWord(text, 12)).toBe("one two…");
    expect(cutAtWord("x".repeat(200), 180)).toBe("x".repeat(179) + "…");
  });
});

describe("talkTimes", () => {
  it("sums talk after merges, shares over speaking segments only, longest first, two longest samples", () => {
    const rows = talkTimes(
      [seg(0, 1000, 1, "a"), seg(1000, 4000, 2, "bbb"), seg(4000, 5000, 3, "cc"), seg(5000, 9000, null, "ignored"), seg(9000, 9500, 1, "dddd"), seg(9500, 9400, 1, "")],
      [{ from: 3, into: 1 }],
    );
    expect(rows.map((r) => [r.voice, r.ms])).toEqual([
      [2, 3000],
      [1, 2500],
    ]);
    expect(rows[0]!.share).toBeCloseTo(3000 / 5500);
    expect(rows[1]!.samples).toEqual(["dddd", "cc"]);
  });
  it.each([
    ["an empty transcript", []],
    ["only unknown speakers", [seg(0, 5000, null)]],
  ])("has no voices for %s", (_n, transcript) => expect(talkTimes(transcript, [])).toEqual([]));
  it("gives a zero share when every segment is empty", () => {
    expect(talkTimes([seg(5, 5, 1)], [])).toEqual([{ voice: 1, ms: 0, share: 0, samples: ["words"] }]);
  });
  it("cuts long samples to 180 characters at a word", () => {
    const [row] = talkTimes([seg(0, 1, 1, "word ".repeat(100))], []);
    expect(row!.samples[0]!.length).toBeLessThanOrEqual(180);
    expect(row!.samples[0]!.endsWith("word…")).toBe(true);
  });
});

describe("voiceClips", () => {
  it.each([
    // voice 1 speaks 0–8 s, voice 2 cuts in at 2.5 s: only 2.5 s of voice 1 is clean
    ["a 2.5 s clean stretch has no clip", [seg(0, 8000, 1), seg(2500, 9000, 2)], 1, undefined],
    ["exactly 3 s is enough", [seg(0, 8000, 1), seg(3000, 9000, 2)], 1, { fromMs: 0, toMs: 3000 }],
    ["the stretch starts after an earlier other voice ends", [seg(0, 4000, 2), seg(1000, 9000, 1)], 1, { fromMs: 4000, toMs: 9000 }],
    ["cut to 10 s", [seg(1000, 30_000, 1)], 1, { fromMs: 1000, toMs: 11_000 }],
    ["the longest clean stretch wins", [seg(0, 4000, 1), seg(4000, 5000, 2), seg(5000, 12_000, 1)], 1, { fromMs: 5000, toMs: 12_000 }],
    ["no clean stretch: the longest segment whole", [seg(0, 20_000, 2), seg(1000, 5000, 1), seg(6000, 10_000, 1), seg(6000, 12_000, 1)], 1, { fromMs: 6000, toMs: 12_000 }],
    ["an unknown speaker overlaps too", [seg(0, 8000, 1), seg(1000, 2000, null)], 1, undefined],
    ["a merged voice is the same voice", [seg(0, 5000, 1), seg(2000, 6000, 2)], 1, { fromMs: 0, toMs: 5000 }],
  ])("%s", (name, transcript, voice, clip) => {
    const merges = name.startsWith("a merged") ? [{ from: 2, into: 1 }] : [];
    expect(voiceClips(transcript, merges).get(voice)).toEqual(clip);
  });
});

describe("joining and separating", () => {
  const start: SpeakersDraft = { names: { "1": "Ann" }, merges: [], me: null };
  it("A into B, then B into C, leaves both pointing at C, one step deep", () => {
    const ab = joinVoices(start, 1, 2);
    expect(ab.merges).toEqual([{ from: 1, into: 2 }]);
    expect(ab.names["2"]).toBe("Ann");
    const bc = joinVoices(ab, 2, 3);
    expect(bc.merges).toEqual([
      { from: 1, into: 3 },
      { from: 2, into: 3 },
    ]);
    expect(bc.names["3"]).toBe("Ann");
  });
  it("joining into a voice that resolves back to A changes nothing", () => {
    const ab = joinVoices(start, 1, 2);
    expect(joinVoices(ab, 2, 1)).toBe(ab);
    expect(joinVoices(ab, 2, 2)).toBe(ab);
  });
  it("a named target keeps its name; the user's mark moves with the joined voice", () => {
    const draft: SpeakersDraft = { names: { "1": "Ann", "2": "Bo" }, merges: [{ from: 5, into: 1 }], me: 5 };
    const joined = joinVoices(draft, 1, 2);
    expect(joined.names["2"]).toBe("Bo");
    expect(joined.me).toBe(2);
    expect(joined.merges).toEqual([
      { from: 5, into: 2 },
      { from: 1, into: 2 },
    ]);
  });
  it("separating removes every merge from or into the voice", () => {
    const draft: SpeakersDraft = { names: {}, merges: [{ from: 1, into: 2 }, { from: 3, into: 1 }, { from: 4, into: 2 }], me: null };
    expect(separateVoice(draft, 1).merges).toEqual([{ from: 4, into: 2 }]);
  });
  it("saving sends only the changed names, the whole merge list when it changed, and me when it changed", () => {
    const saved: SpeakersDraft = { names: { "1": "Ann", "2": "Bo" }, merges: [{ from: 3, into: 1 }, { from: 4, into: 1 }], me: null };
    expect(speakersChanges(saved, { ...saved, names: { "1": " Ann ", "2": "Bo" }, merges: [{ from: 4, into: 1 }, { from: 3, into: 1 }] })).toBeNull();
    expect(speakersChanges(saved, { names: { "1": "Ann", "2": "", "5": "Cy" }, merges: [{ from: 3, into: 1 }], me: 2 })).toEqual({
      names: { "2": "", "5": "Cy" },
      merges: [{ from: 3, into: 1 }],
      me: 2,
    });
  });
});

describe("line moves", () => {
  const context: VoiceContext = {
    transcript: [seg(0, 1000, 0), seg(1000, 2000, 1), seg(2000, 3000, null), seg(3000, 4000, 2)],
    merges: [{ from: 2, into: 1 }],
    speakerNames: { "4": "Old" },
    me: null,
  };
  const line = (i: number) => context.transcript[i]!;
  it("keys lines by start and original speaker", () => {
    expect([lineKey(line(0)), lineKey(line(2))]).toEqual(["0:0", "2000:null"]);
  });
  it("moving a line back to the voice its speaker resolves to removes the move", () => {
    let draft = moveLines({ moves: {}, added: {} }, [line(0), line(3)], { voice: 0 }, context);
    expect(draft.moves).toEqual({ "3000:2": 0 });
    draft = moveLines(draft, [line(3)], { voice: 1 }, context);
    expect(draft.moves).toEqual({});
  });
  it("someone new takes one more than every number in use and keeps the trimmed name; you makes a new voice the user's once", () => {
    let draft = moveLines({ moves: {}, added: {} }, [line(1)], { newVoice: true, name: "  Kim  " }, context);
    expect(draft).toEqual({ moves: { "1000:1": 5 }, added: { "5": "Kim" } });
    draft = moveLines(draft, [line(2)], { you: true }, context);
    expect(draft.me).toBe(6);
    draft = moveLines(draft, [line(0)], { you: true }, context);
    expect(draft.moves).toEqual({ "1000:1": 5, "2000:null": 6, "0:0": 6 });
    expect(movesPayload(draft)).toEqual({
      moves: [
        { s: 0, from: 0, to: 6 },
        { s: 1000, from: 1, to: 5 },
        { s: 2000, from: null, to: 6 },
      ],
      names: { "5": "Kim", "6": "" },
      me: 6,
    });
  });
  it("you goes to the user's voice when there is one", () => {
    const draft = moveLines({ moves: {}, added: {} }, [line(0)], { you: true }, { ...context, me: 2 });
    expect(draft.moves).toEqual({ "0:0": 1 });
    expect(movesPayload(draft)).toEqual({ moves: [{ s: 0, from: 0, to: 1 }] });
  });
  it("new voices that received no line are left out of the save", () => {
    let draft = moveLines({ moves: {}, added: {} }, [line(1)], { newVoice: true, name: "Kim" }, context);
    draft = moveLines(draft, [line(1)], { voice: 1 }, context);
    expect(movesPayload(draft)).toEqual({ moves: [] });
  });
  it("counts moves whose line is gone", () => {
    const draft = { moves: { "0:0": 1, "999:0": 1, "1000:2": 0 }, added: {} };
    const { segments, missing } = applyMoves(context.transcript, draft);
    expect(missing).toBe(2);
    expect(segments[0]!.sp).toBe(1);
  });
  it("a save keeps the moves made while it ran", () => {
    const sent = { moves: { "0:0": 1, "1000:1": 5 }, added: { "5": "Kim" } };
    const now = { moves: { "0:0": 1, "1000:1": 0, "3000:2": 5 }, added: { "5": "Kim" } };
    expect(withoutSaved(now, sent)).toEqual({ moves: { "1000:1": 0, "3000:2": 5 }, added: { "5": "Kim" } });
  });
});

describe("moodStep", () => {
  it.each([
    [-3, 0],
    [-2, 0],
    [0, 2],
    [2, 4],
    [5, 4],
  ])("tone %i marks step %i", (tone, step) => expect(moodStep(tone)).toBe(step));
});

describe("searchRunning", () => {
  const mark = (seenFinding: boolean) => ({ kind: "names" as const, pressedAt: 1_000_000, seenFinding });
  it.each([
    ["no search", null, false, 0, false],
    ["just pressed, the service not finding yet", mark(false), false, 9_999, true],
    ["10 s without the service ever finding", mark(false), false, 10_000, false],
    ["the service finding, long after the press", mark(true), true, 179_999, true],
    ["the service stopped finding", mark(true), false, 5_000, false],
    ["shown as running for 180 s", mark(true), true, 180_000, false],
  ])("%s", (_n, given, finding, after, running) => {
    expect(searchRunning(given, finding, 1_000_000 + after)).toBe(running);
  });
});

describe("clipInRuns", () => {
  const runs = [{ durationMs: 4000 }, { durationMs: 8000 }];
  it.each([
    ["in the first run", { fromMs: 500, toMs: 3500 }, { index: 0, fromMs: 500, toMs: 3500 }],
    ["crossing into the next run: cut at the run's end", { fromMs: 2000, toMs: 7000 }, { index: 0, fromMs: 2000, toMs: 4000 }],
    ["starting where a run ends", { fromMs: 4000, toMs: 7000 }, { index: 1, fromMs: 0, toMs: 3000 }],
    ["past the audio", { fromMs: 12_000, toMs: 15_000 }, null],
  ])("%s", (_n, clip, where) => expect(clipInRuns(clip, runs)).toEqual(where));
});
