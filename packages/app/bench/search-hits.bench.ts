// The search results: 30 hits drawn as cards (each snippet about 200 characters with matched
// words), their snippets alone, and 200 such snippets cut into plain and bold parts (happy-dom).
// @vitest-environment happy-dom
import { ServiceProvider, createStandbyClient } from "@zuvo/api-client";
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { bench, describe } from "vitest";
import { AppPlatform, Link, RouterProvider, usePathname, useRouter } from "../src/index";
import { snippetParts, type SearchHitLite } from "../src/search/model";
import { HitList } from "../src/search/search-screen";
import { Snippet } from "../src/search/snippet";

const words = "the budget for the spring term was agreed after a long talk about rooms hires and travel costs".split(" ");
function snippet(n: number): string {
  const out: string[] = [];
  for (let i = 0; out.join(" ").length < 200; i++) {
    const w = words[(i + n) % words.length]!;
    out.push(i % 7 === 3 ? `[[${w}]]` : w);
  }
  return out.join(" ");
}
const SNIPPETS = Array.from({ length: 200 }, (_, i) => snippet(i));
const HITS: SearchHitLite[] = Array.from({ length: 30 }, (_, i) => ({
  source: "recording",
  sourceId: `0190a6c2-4b1e-7000-8000-${String(i).padStart(12, "0")}`,
  title: `Meeting ${i}`,
  day: null,
  recordingId: `0190a6c2-4b1e-7000-8000-${String(i).padStart(12, "0")}`,
  kind: (["transcript", "notes", "summary", "todo", "event"] as const)[i % 5]!,
  startMs: i * 61_000,
  speaker: i % 2 ? "Ana" : null,
  placeName: i % 3 ? null : "Office",
  placeColor: i % 3 ? null : "blue",
  recordedAt: new Date(2026, 11, 1 + (i % 20)),
  snippet: SNIPPETS[i]!,
}));

const client = createStandbyClient();
const useTheme = () => ({ theme: "light", resolvedTheme: "light", setTheme: () => {} }) as const;
const host = document.createElement("div");
document.body.append(host);
const root = createRoot(host);
const tree = (hits: SearchHitLite[]) =>
  createElement(
    RouterProvider,
    { initial: "/app/search" },
    createElement(
      AppPlatform,
      { value: { Link, usePathname, useRouter, useTheme, client } },
      createElement(ServiceProvider, { client, describeRefusal: (r) => r.error, unreachableText: () => "" }, createElement(HitList, { hits })),
    ),
  );

describe("search results", () => {
  bench("30 hits drawn as cards (mount and unmount)", () => {
    flushSync(() => root.render(tree(HITS)));
    flushSync(() => root.render(null));
  });
  bench("their 30 snippets alone (mount and unmount)", () => {
    flushSync(() => root.render(createElement("div", null, HITS.map((h, i) => createElement(Snippet, { key: i, text: h.snippet })))));
    flushSync(() => root.render(null));
  });
  bench("200 snippets of ~200 characters cut into parts", () => {
    for (const s of SNIPPETS) snippetParts(s);
  });
});
