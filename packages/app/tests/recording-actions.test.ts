// The rules behind the recording page's actions: which "More" entries show, when recording more
// is refused, what "Transcribe again" sends, and which files can be added to a recording.
import { describe, expect, it } from "vitest";
import { translatorFor } from "../src/index";
import {
  addFileRefusal,
  checkFile,
  importMime,
  knownLength,
  moreEntries,
  recordMoreRefusal,
  tooLong,
  transcribeAgainInput,
  type ActionRecording,
  type TranscribeReason,
} from "../src/recordings/actions/rules";

const t = translatorFor("en");
const ID = "0190a6c2-4b1e-7000-8000-000000000001";
const recording = (over: Partial<ActionRecording> = {}): ActionRecording => ({ id: ID, title: "Standup", status: "ready", durationMs: 60_000, transcript: [{}], ...over });

describe("the More menu's entries", () => {
  it.each([
    ["a ready recording on the desktop", recording(), { recordsMore: true }, ["rename", "changeWhoSpoke", "transcribeAgain", "followUp", "recordMore", "addRecording", "mergeWith", "delete"]],
    ["a failed one without a transcript", recording({ status: "failed", transcript: [] }), { recordsMore: true }, ["rename", "transcribeAgain", "followUp", "recordMore", "addRecording", "mergeWith", "delete"]],
    ["one still being written", recording({ status: "writing" }), { recordsMore: true }, ["rename", "followUp", "recordMore", "addRecording", "mergeWith", "delete"]],
    ["a translated one", recording(), { recordsMore: true, translated: true }, ["rename", "transcribeAgain", "followUp", "recordMore", "addRecording", "mergeWith", "delete"]],
    ["a host that records no more", recording(), { recordsMore: false }, ["rename", "changeWhoSpoke", "transcribeAgain", "followUp", "addRecording", "mergeWith", "delete"]],
    ["a merged one", recording({ mergedFrom: 3 }), { recordsMore: false }, ["rename", "changeWhoSpoke", "transcribeAgain", "followUp", "addRecording", "mergeWith", "undoMerge", "delete"]],
    ["a merge of none", recording({ mergedFrom: 0 }), { recordsMore: false }, ["rename", "changeWhoSpoke", "transcribeAgain", "followUp", "addRecording", "mergeWith", "delete"]],
    ["a narrow window", recording(), { recordsMore: false, exportInMenu: true }, ["export", "rename", "changeWhoSpoke", "transcribeAgain", "followUp", "addRecording", "mergeWith", "delete"]],
  ] as const)("%s", (_, rec, host, expected) => {
    expect(moreEntries(rec, host)).toEqual(expected);
  });
});

describe("recording more", () => {
  it.each([
    [true, "ready", "Finish the recording that's running first."],
    [true, "writing", "Finish the recording that's running first."],
    [false, "recording", "Wait until its notes are written."],
    [false, "transcribing", "Wait until its notes are written."],
    [false, "speakers", "Wait until its notes are written."],
    [false, "writing", "Wait until its notes are written."],
    [false, "ready", null],
    [false, "failed", null],
  ] as const)("running here %s, status %s: %s", (running, status, text) => {
    const refusal = recordMoreRefusal(running, status);
    expect(refusal === null ? null : t.raw(refusal)).toBe(text);
  });
});

describe("transcribe again", () => {
  const reasons = (...r: TranscribeReason[]) => new Set(r);
  it.each([
    ["no reason", reasons(), "a note", null],
    ["reasons in the listed order, a blank note left out", reasons("other", "speakers"), "   \n ", { id: ID, reasons: ["speakers", "other"] }],
    ["a note trimmed", reasons("words"), "  wrong names  ", { id: ID, reasons: ["words"], note: "wrong names" }],
    ["a note cut to 500 characters", reasons("missing"), `${"x".repeat(499)} yz`, { id: ID, reasons: ["missing"], note: "x".repeat(499) }],
  ] as const)("%s", (_, chosen, note, expected) => {
    expect(transcribeAgainInput(ID, chosen, note)).toEqual(expected);
  });
});

describe("files added to a recording", () => {
  it.each([
    [{ type: "audio/mp3", name: "a" }, "audio/mpeg"],
    [{ type: "Audio/X-M4A", name: "a" }, "audio/mp4"],
    [{ type: "audio/ogg; codecs=opus", name: "a" }, "audio/ogg"],
    [{ type: "audio/opus", name: "a" }, "audio/ogg"],
    [{ type: "audio/x-wav", name: "a" }, "audio/wav"],
    [{ type: "video/quicktime", name: "a" }, "video/mp4"],
    [{ type: "video/webm", name: "a" }, "video/webm"],
    // no or unknown type: the extension
    [{ type: "", name: "talk.M4A" }, "audio/mp4"],
    [{ type: "application/octet-stream", name: "talk.oga" }, "audio/ogg"],
    [{ type: "", name: "clip.mov" }, "video/mp4"],
    [{ type: "", name: "voice.webm" }, "audio/webm"],
    [{ type: "", name: "notes.txt" }, null],
    [{ type: "", name: "mp3" }, null],
    [{ type: "text/plain", name: "song" }, null],
    [{ type: "audio/midi", name: "tune.mid" }, null],
    // a key of the object's prototype is no type
    [{ type: "constructor", name: "x.toString" }, null],
  ] as const)("%o is taken as %s", (file, mime) => {
    expect(importMime(file)).toBe(mime);
  });

  it.each([
    [{ type: "audio/wav", name: "a.wav", size: 1 }, "audio/wav"],
    // the largest file whose sealed size (header, bytes, a tag per 64 KiB) is 600,000,000 bytes
    [{ type: "audio/wav", name: "a.wav", size: 599_853_480 }, "audio/wav"],
    [{ type: "audio/wav", name: "a.wav", size: 599_853_481 }, "That file is too large"],
    [{ type: "audio/wav", name: "a.wav", size: 0 }, "That file is too large"],
    [{ type: "image/png", name: "a.png", size: 10 }, "That file can't be imported"],
  ] as const)("%o: %s", (file, expected) => {
    const check = checkFile(file);
    expect(check.ok ? check.mime : t.raw(check.key)).toBe(expected);
  });

  it.each([
    [Number.NaN, null, false],
    [Number.POSITIVE_INFINITY, null, false],
    [0, null, false],
    [-1, null, false],
    [12.3456, 12_346, false],
    [18_000, 18_000_000, false],
    [18_000.001, 18_000_001, true],
  ])("a read length of %s s is %s ms (too long: %s)", (seconds, ms, long) => {
    expect(knownLength(seconds)).toBe(ms);
    expect(tooLong(knownLength(seconds))).toBe(long);
  });

  it.each([
    [{ error: "limit" }, "It's longer than the minutes you have left this month."],
    [{ error: "invalid", message: "longer than a recording may be (18000000 ms)" }, "Files up to 5 hours long can be imported."],
    [{ error: "invalid", message: "this recording can't take more runs" }, "This recording can't take any more. Start a new one."],
    [{ error: "invalid", message: "its notes are being written" }, "Wait until its notes are written."],
    [{ error: "forbidden", message: "not yours" }, null],
  ])("a refused addFile %o reads %s", (refusal, text) => {
    const known = addFileRefusal(refusal);
    expect(known === null ? null : t.raw(known.key, ...known.args)).toBe(text);
  });
});
