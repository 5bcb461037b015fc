// The Markdown dialect's parser and plain text: tables of cases over the pure functions.
import { describe, expect, it } from "vitest";
import { MAX_DEPTH, linkable, parseBlocks, parseInline, plainText, playRequest, type Block, type Inline } from "../src/index";

const ID = "018bcfe5-6800-745c-b58c-edad021b883d";

/** The inline tree written compactly: text as itself, elements as tag(children). */
function show(nodes: Inline[]): string {
  return nodes
    .map((n) => {
      switch (n.type) {
        case "text":
          return n.text;
        case "code":
          return `code(${n.text})`;
        case "math":
          return `${n.display ? "dmath" : "math"}(${n.tex})`;
        case "cite":
          return `cite(${n.recordingId}:${n.fromMs}-${n.toMs})`;
        case "br":
          return "br";
        case "link":
          return `link(${n.href}|${show(n.children)})`;
        default:
          return `${n.type}(${show(n.children)})`;
      }
    })
    .join("");
}
const inline = (s: string, tail = false) => show(parseInline(s, { tail }));

describe("inline", () => {
  it.each([
    // math and its `$` rules
    ["two dollar amounts: $5 and $10 today", "two dollar amounts: $5 and $10 today"],
    ["$5$ is math by the rules", "math(5) is math by the rules"],
    ["$x^2$ and $$\\sum_i i$$", "math(x^2) and dmath(\\sum_i i)"],
    ["$ x$ opens no math", "$ x$ opens no math"],
    ["$x $ closes after a space: no math", "$x $ closes after a space: no math"],
    ["$x$5 is followed by a digit", "$x$5 is followed by a digit"],
    [`$${"a".repeat(398)}$ just within reach`, `math(${"a".repeat(398)}) just within reach`],
    [`$${"a".repeat(400)}$ out of reach`, `$${"a".repeat(400)}$ out of reach`],
    ["\\(a+b\\) and \\[c\\] and \\( \\)", "math(a+b) and dmath(c) and ( )"],
    ["escaped \\$5\\$ and \\*star\\*", "escaped $5$ and *star*"],
    // code spans
    ["`a` and `` b`c `` and ` d `", "code(a) and code(b`c) and code(d)"],
    ["unclosed `code stays", "unclosed `code stays"],
    ["*in `*` code* and `$x$`", "em(in code(*) code) and code($x$)"],
    // emphasis
    ["*em* _em_ **strong** __strong__ ***both*** ~~gone~~", "em(em) em(em) strong(strong) strong(strong) strong(em(both)) del(gone)"],
    ["snake_case_name and 2*3*4", "snake_case_name and 2em(3)4"],
    ["* not open* and **a **", "* not open* and **a **"],
    ["*a _b* c_", "em(a _b) c_"],
    ["~single~ ~~~triple~~~ ****four****", "~single~ ~~~triple~~~ ****four****"],
    // citations
    [`at [[cite:${ID}:61000-75000]].`, `at cite(${ID}:61000-75000).`],
    [`[[cite:${ID.toUpperCase()}:1-2]]`, `cite(${ID}:1-2)`],
    [`[[cite:${ID.slice(1)}:1-2]] stays`, `[[cite:${ID.slice(1)}:1-2]] stays`],
    [`[[cite:${ID.replace("e", "g")}:1-2]] stays`, `[[cite:${ID.replace("e", "g")}:1-2]] stays`],
    // links
    ["[site](https://example.com/a_(b)) and [mail](mailto:a@b.c)", "link(https://example.com/a_(b)|site) and link(mailto:a@b.c|mail)"],
    ["[](https://example.com)", "link(https://example.com|https://example.com)"],
    ["<https://example.com/x> <mailto:a@b.c>", "link(https://example.com/x|https://example.com/x) link(mailto:a@b.c|a@b.c)"],
    ["see https://example.com/x. (https://e.org/y) and xhttps://no", "see link(https://example.com/x|https://example.com/x). (link(https://e.org/y|https://e.org/y)) and xhttps://no"],
    ["[*bold* link](https://e.org) *after*", "link(https://e.org|em(bold) link) em(after)"],
    ["*a [b* c](https://e.org)", "*a link(https://e.org|b* c)"],
    ["line<br>break <br/> <b>raw</b> <script>x</script>", "linebrbreak br <b>raw</b> <script>x</script>"],
  ])("%s", (source, want) => {
    expect(inline(source)).toBe(want);
  });

  it.each([
    ["javascript:alert(1)"],
    ["JAVASCRIPT:alert(1)"],
    [" javascript:alert(1)"],
    ["java\tscript:alert(1)"],
    ["data:text/html,<b>x</b>"],
    ["vbscript:msgbox"],
    ["//evil.example/x"],
    ["/app/settings"],
    ["https:"],
  ])("a link to %j shows only its label", (href) => {
    expect(linkable(href)).toBe(false);
    expect(inline(`[label](${href})`)).not.toContain("link(");
  });

  it("keeps markers of an autolink to another scheme as text", () => {
    expect(inline("<javascript:alert(1)>")).toBe("<javascript:alert(1)>");
  });

  it.each([
    ["**bold so fa", "strong(bold so fa)"],
    ["see `code so fa", "see code(code so fa)"],
    ["see [the lab", "see the lab"],
    ["see [the label](https://exam", "see the label"],
    ["cost $x^", "cost math(x^)"],
    [`${"x".repeat(100)} $x^`, `${"x".repeat(100)} math(x^)`],
    [`$x^ ${"x".repeat(100)}`, `$x^ ${"x".repeat(100)}`],
  ])("while arriving, %j renders as if closed", (source, want) => {
    expect(inline(source, true)).toBe(want);
  });

  it("stays shallow on runs of every marker", () => {
    for (const marker of ["[", "*", "_", "`", "$", "*a", "_a ", "[a](", "\\(", "<", "~~a", "`a``"]) {
      const text = marker.repeat(20_000);
      const nodes = parseInline(text);
      let depth = 0;
      for (let n: Inline | undefined = nodes[0]; n && "children" in n; n = n.children[0]) depth++;
      expect(depth, marker).toBeLessThanOrEqual(32);
    }
  }, 60_000);
});

/** Blocks written compactly, for comparing with a table. */
function outline(blocks: Block[]): unknown[] {
  return blocks.map((b) => {
    switch (b.type) {
      case "p":
        return ["p", b.text];
      case "h":
        return ["h", b.level, b.text];
      case "hr":
        return ["hr"];
      case "quote":
        return ["quote", outline(b.blocks)];
      case "code":
        return ["code", b.lang, b.text];
      case "math":
        return ["math", b.tex, b.open];
      case "table":
        return ["table", b.align, b.head, b.rows];
      case "ul":
      case "ol":
        return [b.type, ...(b.type === "ol" ? [b.start] : []), b.items.map((i) => [i.text, i.checked, outline(i.blocks)])];
    }
  });
}
const blocks = (text: string, arriving = false) => outline(parseBlocks(text, { arriving }));

describe("blocks", () => {
  it.each<[string, string, unknown[]]>([
    ["headings", "# One #\n### Three ###\n####### seven\n#tag", [["h", 1, "One"], ["h", 3, "Three"], ["p", "####### seven #tag"]]],
    ["paragraph lines join; a blank line ends them", "a\nb\n\nc", [["p", "a b"], ["p", "c"]]],
    ["rules", "---\n* * *\n  ___", [["hr"], ["hr"], ["hr"]]],
    ["a fence with its language", "```ts\nlet a = 1;\n\n  b\n```", [["code", "ts", "let a = 1;\n\n  b"]]],
    ["a tilde fence holds a shorter one; indentation removed", "  ~~~~\n  ```\n  x\n~~~~~", [["code", "", "```\nx"]]],
    ["an unclosed fence runs to the end", "```\ncode", [["code", "", "code"]]],
    ["display math on one line", "$$ x^2 $$\n\\[y\\]", [["math", "x^2", false], ["math", "y", false]]],
    ["display math over lines, text after it", "$$\na\n+b\n$$ then", [["math", "a\n+b", false], ["p", "then"]]],
    ["display math left open by a blank line", "$$\na\n\nnext", [["math", "a", true], ["p", "next"]]],
    ["$$ with text after on one line is inline", "$$a$$ and more", [["p", "$$a$$ and more"]]],
    [
      "a table: alignment, escaped pipe, pipes in code and math, padding and cutting",
      "| a | b | c | d |\n|:--|--:|:-:|---|\n| x \\| y | `p|q` | $r|s$ |\n| 1 | 2 | 3 | 4 | 5 |",
      [["table", ["left", "right", "center", null], ["a", "b", "c", "d"], [["x \\| y", "`p|q`", "$r|s$", ""], ["1", "2", "3", "4"]]]],
    ],
    ["a table without outer pipes, ended by a blank line", "a | b\n--|--\n1 | 2\n\nafter", [["table", [null, null], ["a", "b"], [["1", "2"]]], ["p", "after"]]],
    ["a separator of another width is a paragraph", "| a | b |\n|---|---|---|\n| 1 | 2 |", [["p", "| a | b | |---|---|---| | 1 | 2 |"]]],
    ["bullets with check items and a nested list", "- a\n- [x] done\n- [ ] open\n  - inner\n    more", [["ul", [["a", null, []], ["done", true, []], ["open", false, [["ul", [["inner more", null, []]]]]]]]]],
    ["numbered lists keep their start; ) and . both count", "3. c\n4) d", [["ol", 3, [["c", null, []], ["d", null, []]]]]],
    ["a change of marker kind starts a new list", "- a\n1. b", [["ul", [["a", null, []]]], ["ol", 1, [["b", null, []]]]]],
    ["an item goes on over an indented line after a blank", "- a\n\n  more\n- b\n\nafter", [["ul", [["a", null, [["p", "more"]]], ["b", null, []]]], ["p", "after"]]],
    ["an item starting with a fence has no text", "- ```\n  x\n  ```", [["ul", [["", null, [["code", "", "x"]]]]]]],
    ["quotes nest and hold blocks", "> a\n> > b\n> - c", [["quote", [["p", "a"], ["quote", [["p", "b"]]], ["ul", [["c", null, []]]]]]]],
    ["tabs count as four spaces", "-\tx\n\t- y", [["ul", [["x", null, [["ul", [["y", null, []]]]]]]]]],
  ])("%s", (_, text, want) => {
    expect(blocks(text)).toEqual(want);
  });

  it("nests quotes and lists at most 32 deep; deeper markers are text", () => {
    // (a line of dashes alone is a rule, so the list's line ends in a word)
    for (const [marker, kind, end] of [[">", "quote", ""], ["- ", "ul", "x"], ["1. ", "ol", "x"]] as const) {
      const text = marker.repeat(100_000) + end;
      let level: Block[] = parseBlocks(text);
      let depth = 0;
      for (;;) {
        const b = level[0]!;
        if (b.type !== kind) break;
        depth++;
        level = b.type === "quote" ? b.blocks : b.type === "ul" || b.type === "ol" ? [...b.items[0]!.blocks, ...(b.items[0]!.text ? [{ type: "p", text: b.items[0]!.text, from: 0, to: 0 } as Block] : [])] : [];
      }
      expect(depth, marker).toBe(MAX_DEPTH);
      const rest = level[0]!;
      expect(rest.type, marker).toBe("p");
      expect((rest as { text: string }).text.startsWith(marker.trim()), marker).toBe(true);
    }
  }, 60_000);
});

/** Every prefix of a rich text: nothing half-built shows, and what shows stays when the rest arrives. */
describe("a streamed text", () => {
  const whole = [
    "## Decisions",
    "",
    "We agreed on **three** things [[cite:" + ID + ":61000-75000]] and ~~one~~ more:",
    "",
    "- Move the *release* to `Thursday`",
    "- [x] Check the numbers with $x^2 + 1$",
    "  1. first",
    "",
    "> A quote with a [link](https://example.com/a).",
    "",
    "| who | what |",
    "|:----|-----:|",
    "| Ana | $5 |",
    "| Ben | \\| pipes |",
    "",
    "```python",
    "print('**not bold**')",
    "```",
    "",
    "$$",
    "\\frac{a}{b}",
    "$$",
    "",
    "The end.",
  ].join("\n");
  const final = parseBlocks(whole);
  const finalCode = JSON.stringify(final.filter((b) => b.type === "code"));

  function visit(blocks: Block[], seen: (b: Block | { item: true; text: string; blocks: Block[] }) => void) {
    for (const b of blocks) {
      seen(b);
      if (b.type === "quote") visit(b.blocks, seen);
      if (b.type === "ul" || b.type === "ol")
        for (const i of b.items) {
          seen({ item: true, text: i.text, blocks: i.blocks });
          visit(i.blocks, seen);
        }
    }
  }
  function texts(nodes: Inline[], out: string[] = []): string[] {
    for (const n of nodes) {
      if (n.type === "text") out.push(n.text);
      if ("children" in n) texts(n.children, out);
    }
    return out;
  }

  it("shows no half-built construct at any prefix", () => {
    for (let n = 1; n <= whole.length; n++) {
      const prefix = whole.slice(0, n);
      const got = parseBlocks(prefix, { arriving: true });
      const where = JSON.stringify(prefix.slice(-30));
      visit(got, (b) => {
        if ("item" in b) {
          expect(b.text !== "" || b.blocks.length > 0, `empty item at ${where}`).toBe(true);
          for (const t of texts(parseInline(b.text, { tail: true }))) expect(t, where).not.toMatch(/\*\*|\[\[|`/);
          return;
        }
        if (b.type === "code") expect(finalCode, where).toContain(JSON.stringify(b.text));
        if (b.type === "math") expect(b.open, where).toBe(false);
        if (b.type === "p" || b.type === "h") {
          expect(b.text, where).not.toMatch(/^(?:\||```|\$\$|#|>|[-*+]$|\d+\.$)/);
          for (const t of texts(parseInline(b.text, { tail: b.tail }))) expect(t, where).not.toMatch(/\*\*|\[\[|`|~~/);
        }
        if (b.type === "table") {
          const table = final.find((f) => f.type === "table")!;
          for (const row of b.rows) expect((table as { rows: string[][] }).rows.map((r) => r.join("|")), where).toContain(row.join("|"));
        }
      });
    }
  });

  it("shows no bullet for a streamed line break, dash and space", () => {
    expect(blocks("Points:\n- ", true)).toEqual([["p", "Points:"]]);
    expect(blocks("Points:\n- a\n- ", true)).toEqual([["p", "Points:"], ["ul", [["a", null, []]]]]);
    expect(blocks("Points:\n- a", true)).toEqual([["p", "Points:"], ["ul", [["a", null, []]]]]);
  });

  it("ends where the whole text ends", () => {
    expect(parseBlocks(whole, { arriving: true }).map((b) => b.type)).toEqual(final.map((b) => b.type));
  });
});

describe("plainText", () => {
  it.each([
    [`At [[cite:${ID}:61000-75000]] and [[cite:${ID}:3725000-3726000]].`, "At (1:01) and (62:05)."],
    ["## Title ##\n**bold** and ~~gone~~, *kept*", "Title\nbold and gone, *kept*"],
    ["# A\n#not a heading", "A\n#not a heading"],
    // the blank line after a heading stays
    ["## Budget\n\nIt is **big**.\n\n### Next ##  \n\n- Ask", "Budget\n\nIt is big.\n\nNext\n\n- Ask"],
    [`[[cite:bad:1-2]] stays`, "[[cite:bad:1-2]] stays"],
  ])("%j", (markdown, want) => {
    expect(plainText(markdown)).toBe(want);
  });
});

describe("play= in an address", () => {
  it.each([
    ["/app/recordings/x?play=1000-5000", { address: "/app/recordings/x", range: { fromMs: 1000, toMs: 5000 } }],
    ["/app/recordings/x?tab=notes&play=0-1#t", { address: "/app/recordings/x?tab=notes#t", range: { fromMs: 0, toMs: 1 } }],
    ["/app/recordings/x?play=5000-1000", { address: "/app/recordings/x", range: null }],
    ["/app/recordings/x?play=5-5", { address: "/app/recordings/x", range: null }],
    ["/app/recordings/x?play=1.5-3", { address: "/app/recordings/x", range: null }],
    ["/app/recordings/x?play=-1-3", { address: "/app/recordings/x", range: null }],
    ["/app/recordings/x?play=", { address: "/app/recordings/x", range: null }],
    ["/app/recordings/x?tab=notes", null],
    ["/app/recordings/x", null],
  ])("%s", (address, want) => {
    expect(playRequest(address)).toEqual(want);
  });
});
