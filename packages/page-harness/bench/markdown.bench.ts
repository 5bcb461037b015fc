// The Markdown parser and view: parse (Node) and parse + render (Chromium, the view under the
// program's policy) of a transcript-style text at 100 kB and 1 MB, runs of 10^5 of each marker,
// and a 20 kB answer re-parsed as it arrives in 20-character steps. Prints the figures; asserts
// only that the runs finish.
//   npx vitest run -c vitest.bench.config.ts bench/markdown.bench.ts
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import { parseBlocks, parseInline, type Block } from "../../app/src/index";
import { startPageRig } from "../src/index";

const ID = "018bcfe5-6800-745c-b58c-edad021b883d";
const WHO = ["Ana", "Ben", "Cyrus", "Dana"];

/** A transcript-style text of about `bytes` characters: headings, speakers, citations, lists, a little math. */
function transcript(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const at = i * 4000;
    let part: string;
    if (i % 50 === 0) part = `## Part ${i / 50 + 1}\n`;
    else if (i % 17 === 0) part = `- [ ] ${WHO[i % 4]} checks the **numbers** for week ${i} [[cite:${ID}:${at}-${at + 3500}]]\n- [x] the budget grows by $x_${i}^2$ percent`;
    else
      part = `**${WHO[i % 4]}** (${Math.floor(at / 60000)}:${String(Math.floor(at / 1000) % 60).padStart(2, "0")}): we agreed to move the *release* to Thursday and to check \`report-${i}.csv\` again, see https://example.com/r/${i} [[cite:${ID}:${at}-${at + 3500}]].`;
    parts.push(part);
    size += part.length + 2;
  }
  return parts.join("\n\n");
}

/** The whole parse, inline level included, as the view does it. */
function parseAll(text: string, arriving = false): number {
  let nodes = 0;
  const walk = (blocks: Block[]) => {
    for (const b of blocks) {
      if (b.type === "p" || b.type === "h") nodes += parseInline(b.text, { tail: b.tail }).length;
      else if (b.type === "quote") walk(b.blocks);
      else if (b.type === "table") for (const cell of [...b.head, ...b.rows.flat()]) nodes += parseInline(cell).length;
      else if (b.type === "ul" || b.type === "ol")
        for (const item of b.items) {
          nodes += parseInline(item.text, { tail: item.tail }).length;
          walk(item.blocks);
        }
    }
  };
  walk(parseBlocks(text, { arriving }));
  return nodes;
}

function best(run: () => void, rounds: number): number {
  run();
  let min = Infinity;
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    run();
    min = Math.min(min, performance.now() - start);
  }
  return min;
}

it("parses in linear time", () => {
  const small = transcript(100_000);
  const large = transcript(1_000_000);
  const a = best(() => parseAll(small), 5);
  const b = best(() => parseAll(large), 3);
  console.log(`parse: 100 kB ${a.toFixed(1)} ms, 1 MB ${b.toFixed(1)} ms, ratio ${(b / a).toFixed(1)} (goal: within 12)`);

  for (const marker of ["[", "*", "_", "`", "$", ">", "- "]) {
    const one = marker.repeat(10_000);
    const ten = marker.repeat(100_000);
    const lines = Array.from({ length: 100_000 }, () => marker).join("\n");
    const x = best(() => parseAll(one), 3);
    const y = best(() => parseAll(ten), 3);
    const z = best(() => parseAll(lines), 3);
    console.log(
      `parse: ${JSON.stringify(marker)} ×10^4 ${x.toFixed(1)} ms, ×10^5 on one line ${y.toFixed(1)} ms (ratio ${(y / x).toFixed(1)}), ×10^5 on lines ${z.toFixed(1)} ms`,
    );
  }

  const answer = transcript(20_000);
  const streamed = best(() => {
    for (let n = 20; n < answer.length + 20; n += 20) parseAll(answer.slice(0, n), true);
  }, 3);
  console.log(`parse: 20 kB answer arriving in 20-character steps (${Math.ceil(answer.length / 20)} parses): ${streamed.toFixed(1)} ms total`);
  expect(streamed).toBeGreaterThan(0);
}, 600_000);

it("parses and renders in Chromium", async () => {
  const fixture = fileURLToPath(new URL("../fixtures/markdown", import.meta.url));
  // a production build, as the program ships it (under the test runner React would build for development)
  const mode = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  const rig = await startPageRig(fixture, { markdown: `${fixture}/markdown.html` }).finally(() => {
    process.env.NODE_ENV = mode;
  });
  try {
    const page = await rig.browser.page();
    await page.goto(`${rig.origin}/markdown.html`);
    await page.waitForSelector("#out");
    await page.evaluate(() => window.md.math());
    const render = (text: string) =>
      page.evaluate(async (t) => {
        window.md.show("");
        await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok)));
        const start = performance.now();
        window.md.show(t);
        // committed, laid out and painted
        await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok)));
        return performance.now() - start;
      }, text);
    const figures: Record<string, number> = {};
    for (const [name, text] of [
      ["100 kB", transcript(100_000)],
      ["1 MB", transcript(1_000_000)],
      ...["[", "*", "_", "`", "$", ">", "- "].map((m) => [`${JSON.stringify(m)} ×10^5`, m.repeat(100_000)]),
    ] as Array<[string, string]>) {
      let min = Infinity;
      for (let i = 0; i < 3; i++) min = Math.min(min, await render(text));
      figures[name] = min;
      console.log(`Chromium parse + render: ${name} ${min.toFixed(1)} ms`);
    }
    console.log(`Chromium parse + render: ratio 1 MB / 100 kB ${(figures["1 MB"]! / figures["100 kB"]!).toFixed(1)} (goal: within 12)`);
  } finally {
    await rig.close();
  }
}, 600_000);
