// The speakers panel's work over a long recording: talk times and the clip of every voice over
// 20,000 segments (about 28 hours of talk), eight voices with overlaps and a few joined, and, for
// scale, the same over 2,000 segments (the cost should grow about tenfold, not a hundredfold).
import { bench, describe } from "vitest";
import { talkTimes, voiceClips } from "../src/speakers";

function transcript(count: number) {
  const out: { s: number; e: number; sp: number | null; t: string }[] = [];
  let at = 0;
  for (let i = 0; i < count; i++) {
    const length = 2_000 + ((i * 7919) % 9_000);
    // every third line overlaps the one before a little; every 50th has no known speaker
    const s = i % 3 === 0 ? Math.max(0, at - 800) : at;
    out.push({ s, e: s + length, sp: i % 50 === 49 ? null : (i * 31) % 8, t: "word ".repeat(5 + (i % 40)) });
    at = s + length;
  }
  return out;
}
const merges = [
  { from: 6, into: 1 },
  { from: 7, into: 2 },
];

for (const count of [2_000, 20_000]) {
  const lines = transcript(count);
  describe(`${count} segments`, () => {
    bench("talk times", () => {
      talkTimes(lines, merges);
    });
    bench("clips of every voice", () => {
      voiceClips(lines, merges);
    });
  });
}
