// Throughput of the segment builder over a five-hour token stream, and the cost of one words
// update to the transcript store with 40 and with 4,000 segments behind it (it should not grow):
// the open segment growing, the same with the turns read after it as the live page reads them
// (the one part that copies, by reference, the list of turns), and a segment settling with a
// change of speaker, which freezes a turn.
import { bench, describe } from "vitest";
import { SegmentBuilder, type SpeechToken } from "../src/segments";
import { LiveTranscriptStore } from "../src/transcript-store";

// About 2.5 words a second for five hours, two speakers taking turns every ~20 s.
const FIVE_HOURS_MS = 5 * 3600 * 1000;
const tokens: SpeechToken[] = [];
for (let at = 0; at < FIVE_HOURS_MS; at += 400) {
  tokens.push({ text: " word", start_ms: at, end_ms: at + 300, speaker: Math.floor(at / 20_000) % 2 ? 2 : 1, is_final: true });
}

describe(`segment builder (${tokens.length} tokens)`, () => {
  bench("five hours of tokens", () => {
    const b = new SegmentBuilder(0, (sp) => (sp === null ? null : 100 + sp));
    for (let i = 0; i < tokens.length; i += 100) {
      b.push(tokens.slice(i, i + 100));
      b.take();
    }
  });
});

function storeWith(segments: number) {
  const ok = async () => ({ stored: 0, ok: true as const, points: [], events: [] });
  const store = new LiveTranscriptStore({
    client: { recordings: { sync: ok, highlight: ok, eventsSoFar: ok, setSpeakers: ok } } as never,
    emit: () => undefined,
    keep: { addSegments: async () => undefined, setStored: async () => undefined },
    mayLook: () => false,
  });
  store.begin({ id: "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b", clock: () => 0, paused: () => false, fromMs: 0, earlier: [] });
  for (let i = 0; i < segments; i++) {
    store.onWords("0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b", { settled: [{ s: i * 5_000, e: i * 5_000 + 4_000, sp: 100 + (i % 2), t: "some words here" }], open: null, pending: "" });
  }
  store.end();
  return store;
}

describe("transcript store: one words update (the open segment grows; the store keeps its size)", () => {
  for (const n of [40, 4_000]) {
    const store = storeWith(n);
    const at = n * 5_000;
    let words = 0;
    bench(`with ${n} segments`, () => {
      words = (words + 1) % 50;
      store.onWords("0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b", { settled: [], open: { s: at, e: at + 300 * words, sp: 100, t: "w ".repeat(words + 1) }, pending: " pend" });
    });
  }
});

describe("transcript store: one words update and the turns read after it, as the live page reads them", () => {
  for (const n of [40, 4_000]) {
    const store = storeWith(n);
    const at = n * 5_000;
    let words = 0;
    bench(`the open segment grows, with ${n} segments`, () => {
      words = (words + 1) % 50;
      store.onWords("0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b", { settled: [], open: { s: at, e: at + 300 * words, sp: 100, t: "w ".repeat(words + 1) }, pending: " pend" });
      if (store.turns.length === 0) throw new Error("no turns");
    });
  }
});

describe("transcript store: a segment settles and the speaker changes (a turn freezes)", () => {
  // A few stores per size, taken in turn, so that the 300 timed updates hardly change the size.
  for (const n of [40, 4_000]) {
    const stores = Array.from({ length: 3 }, () => storeWith(n));
    let i = 0;
    bench(
      `with ${n} segments`,
      () => {
        const store = stores[i % stores.length]!;
        const at = (n + Math.floor(i / stores.length)) * 5_000;
        i++;
        store.onWords("0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b", { settled: [{ s: at, e: at + 4_000, sp: 100 + (i % 2), t: "some words here" }], open: null, pending: "" });
      },
      { iterations: 300, time: 0 },
    );
  }
});
