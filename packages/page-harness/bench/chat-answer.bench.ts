// A 50 kB answer arriving in 10-byte chunks on the chat page in Chromium, over the real chat
// store and answer stream (the page feeds the stream itself, so no network time is counted):
// for each chunk, the time from handing it over until the page has rendered what it completed,
// its 95th percentile, and the total. Prints the figures; asserts only that the answer arrived.
//   npx vitest run -c vitest.bench.config.ts bench/chat-answer.bench.ts
import { expect, it } from "vitest";
import type { Chat } from "@zuvo/contract";
import { startFixtureRig } from "../tests/fixture-rig";

const CHAT = "0190a6c2-4b1e-7000-8000-00000000c501";
const REC = "018bcfe5-6800-745c-b58c-edad021b883d";

/** About `bytes` of server-sent events: text pieces with bold, lists, citations and a little math. */
function answerEvents(bytes: number): string {
  const out: string[] = ['data: {"type":"step","label":"Reading your recordings"}\n\n'];
  let size = out[0]!.length;
  for (let i = 0; size < bytes; i++) {
    const at = i * 4000;
    const piece =
      i % 9 === 0
        ? `\n\n## Part ${i}\n\n- **Ana** moves the release [[cite:${REC}:${at}-${at + 3000}]]\n- the budget grows by $x_${i}^2$ percent\n\n`
        : `We agreed to check report-${i}.csv again and to send the numbers on Thursday [[cite:${REC}:${at}-${at + 3000}]]. `;
    const block = `data: ${JSON.stringify({ type: "text", text: piece })}\n\n`;
    out.push(block);
    size += block.length;
  }
  out.push('data: {"type":"done"}\n\n');
  return out.join("");
}

it("renders a 50 kB answer arriving in 10-byte chunks", async () => {
  const started = await startFixtureRig("chats");
  try {
    const { rig, fake } = started;
    const chat: Chat = {
      id: CHAT,
      title: "Benchmark",
      recordingId: null,
      scope: { organizationId: "all", placeId: null },
      answering: false,
      createdAt: new Date(),
      updatedAt: new Date(),
      messages: [],
    };
    fake.state.chats = [chat];
    const page = await rig.browser.page();
    await page.goto(`${rig.origin}/chats.html?local=1&service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(`/app/chats/${CHAT}`)}`);
    await page.getByRole("heading", { name: "Benchmark" }).waitFor();
    await page.getByRole("textbox").fill("Summarise everything");
    await page.keyboard.press("Enter");
    const body = answerEvents(50_000);
    const times = await page.evaluate(async (text) => {
      const bytes = new TextEncoder().encode(text);
      // a macrotask without timer clamping: the stream's read, the store and React's render all run before it
      const channel = new MessageChannel();
      const settle = () => new Promise<void>((resolve) => ((channel.port1.onmessage = () => resolve()), channel.port2.postMessage(0)));
      // the stream is opened once the question leaves the box
      while (!document.querySelector("[data-answer-status]")) await new Promise((r) => setTimeout(r, 10));
      const each: number[] = [];
      for (let at = 0; at < bytes.length; at += 10) {
        const start = performance.now();
        window.feed(bytes.subarray(at, at + 10));
        await settle();
        await settle();
        each.push(performance.now() - start);
      }
      window.feed(null);
      return each;
    }, body);
    await page.locator("[data-answer-state=done]").waitFor();
    const text = await page.locator("[data-answer-text]").textContent();
    expect(text?.length ?? 0).toBeGreaterThan(20_000);
    const sorted = [...times].sort((a, b) => a - b);
    const p = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
    const total = times.reduce((a, b) => a + b, 0);
    console.log(
      `chat answer: ${body.length} B in ${times.length} chunks of 10 B: per chunk median ${p(0.5).toFixed(2)} ms, p95 ${p(0.95).toFixed(2)} ms, max ${sorted.at(-1)!.toFixed(1)} ms; total ${(total / 1000).toFixed(2)} s`,
    );
  } finally {
    await started.close();
  }
}, 600_000);
