// The inline level of the dialect. Two passes, both linear: the first cuts the text into tokens
// (text, finished nodes, link edges and emphasis runs); the second pairs emphasis runs of the
// same marker and length, one stack per kind, and builds the tree.

export type Inline =
  | { type: "text"; text: string }
  | { type: "strong"; children: Inline[] }
  | { type: "em"; children: Inline[] }
  | { type: "del"; children: Inline[] }
  | { type: "code"; text: string }
  | { type: "math"; tex: string; display: boolean; source: string }
  | { type: "link"; href: string; children: Inline[] }
  | { type: "cite"; recordingId: string; fromMs: number; toMs: number }
  | { type: "br" };

/** Emphasis and links nest at most this deep; deeper markers stay text. */
export const MAX_INLINE_DEPTH = 32;
/** An inline `$` formula closes within this many characters. */
export const DOLLAR_REACH = 400;
/** While a text arrives, unclosed math this near the end renders as if closed. */
export const OPEN_MATH_REACH = 80;

const ALLOWED_URL = /^(?:https?:\/\/|mailto:)/i;
/** Whether an address may become a link: an allow list of schemes, nothing else. */
export function linkable(href: string): boolean {
  return ALLOWED_URL.test(href) && !/[\u0000-\u0020\u007f-\u009f]/.test(href) && href.length > href.indexOf(":") + 1;
}

export const CITATION = /\[\[cite:([0-9a-fA-F-]{36}):(\d{1,12})-(\d{1,12})\]\]/y;
const AUTOLINK = /<((?:https?:\/\/|mailto:)[^\s<>]+)>/iy;
const BARE_URL = /https?:\/\/[^\s<>]+/iy;
const BR = /<br\s*\/?>/iy;
const ASCII_PUNCT = /[!-/:-@[-`{-~]/;
const SPECIAL = /[\\`$[<*_~hH]/g;
const WORD = /[\p{L}\p{N}]/u;
const SPACE = /\s/;

type Token =
  | { t: "text"; v: string }
  | { t: "node"; node: Inline }
  | { t: "delim"; ch: string; len: number; open: boolean; close: boolean; box: number; pair: number }
  | { t: "lopen"; href: string | null; fallback: string; pair: number }
  | { t: "lclose" };

/** Finds the next occurrence of a needle, remembering the last answer so repeated asks stay linear. */
function finder(s: string, needle: string) {
  let at = -2;
  return (from: number): number => {
    if (at === -1) return -1;
    if (at >= from) return at;
    at = s.indexOf(needle, from);
    return at;
  };
}

/** Runs of one character: for a run at `i`, the next run of exactly the same length. */
function runsOf(s: string, ch: string) {
  const byLength = new Map<number, number[]>();
  for (let i = 0; i < s.length; i++) {
    if (s[i] !== ch) continue;
    let n = 1;
    while (s[i + n] === ch) n++;
    let list = byLength.get(n);
    if (!list) byLength.set(n, (list = []));
    list.push(i);
    i += n - 1;
  }
  const cursor = new Map<number, number>();
  return (from: number, len: number): number => {
    const list = byLength.get(len);
    if (!list) return -1;
    let k = cursor.get(len) ?? 0;
    while (k < list.length && list[k]! < from) k++;
    cursor.set(len, k);
    return k < list.length ? list[k]! : -1;
  };
}

export interface InlineOptions {
  /** The text is still arriving and this is its end: unclosed constructs render as if closed. */
  tail?: boolean;
}

export function parseInline(s: string, options: InlineOptions = {}): Inline[] {
  const tail = options.tail ?? false;
  const tokens: Token[] = [];
  let text = "";
  const pushText = (v: string) => {
    text += v;
  };
  const flushText = () => {
    if (text) tokens.push({ t: "text", v: text });
    text = "";
  };
  const push = (tok: Token) => {
    flushText();
    tokens.push(tok);
  };

  let backticks: ReturnType<typeof runsOf> | null = null;
  const nextParenMath = finder(s, "\\)");
  const nextBracketMath = finder(s, "\\]");
  const nextDisplay = finder(s, "$$");
  const nextClose = finder(s, "]");
  const nextOpen = finder(s, "[");
  const nextGt = finder(s, ">");
  // the link whose label is being read: where its label ends and where the text goes on
  let link: { labelEnd: number; resume: number; box: number } | null = null;
  let boxes = 0;
  const box = () => (link ? link.box : 0);
  const nearEnd = (i: number) => tail && s.length - i <= OPEN_MATH_REACH;

  let i = 0;
  while (i < s.length) {
    if (link && i >= link.labelEnd) {
      push({ t: "lclose" });
      i = link.resume;
      link = null;
      continue;
    }
    const limit = link ? link.labelEnd : s.length;
    SPECIAL.lastIndex = i;
    const m = SPECIAL.exec(s);
    const at = m && m.index < limit ? m.index : limit;
    if (at > i) {
      pushText(s.slice(i, at));
      i = at;
      continue;
    }
    const c = s[i]!;
    const next = s[i + 1];

    if (c === "\\") {
      if (next === "(" || next === "[") {
        const close = next === "(" ? nextParenMath(i + 2) : nextBracketMath(i + 2);
        const display = next === "[";
        if (close >= 0 && close < limit && s.slice(i + 2, close).trim() !== "") {
          push({ t: "node", node: { type: "math", tex: s.slice(i + 2, close).trim(), display, source: s.slice(i, close + 2) } });
          i = close + 2;
          continue;
        }
        if (close < 0 && nearEnd(i) && s.slice(i + 2).trim() !== "") {
          push({ t: "node", node: { type: "math", tex: s.slice(i + 2, limit).trim(), display, source: s.slice(i, limit) } });
          i = limit;
          continue;
        }
      }
      if (next !== undefined && ASCII_PUNCT.test(next)) {
        pushText(next);
        i += 2;
        continue;
      }
      pushText(c);
      i++;
      continue;
    }

    if (c === "`") {
      let n = 1;
      while (s[i + n] === "`") n++;
      backticks ??= runsOf(s, "`");
      const close = backticks(i + n, n);
      if (close >= 0 && close < limit) {
        let code = s.slice(i + n, close);
        if (code.length > 2 && code.startsWith(" ") && code.endsWith(" ")) code = code.slice(1, -1);
        push({ t: "node", node: { type: "code", text: code } });
        i = close + n;
        continue;
      }
      if (tail && close < 0) {
        push({ t: "node", node: { type: "code", text: s.slice(i + n, limit) } });
        i = limit;
        continue;
      }
      pushText(s.slice(i, i + n));
      i += n;
      continue;
    }

    if (c === "$") {
      if (next === "$") {
        const close = nextDisplay(i + 2);
        if (close >= 0 && close < limit && s.slice(i + 2, close).trim() !== "") {
          push({ t: "node", node: { type: "math", tex: s.slice(i + 2, close).trim(), display: true, source: s.slice(i, close + 2) } });
          i = close + 2;
          continue;
        }
        if (close < 0 && nearEnd(i) && s.slice(i + 2, limit).trim() !== "") {
          push({ t: "node", node: { type: "math", tex: s.slice(i + 2, limit).trim(), display: true, source: s.slice(i, limit) } });
          i = limit;
          continue;
        }
        pushText("$$");
        i += 2;
        continue;
      }
      if (next !== undefined && !SPACE.test(next)) {
        let close = s.indexOf("$", i + 1);
        while (close > 0 && s[close - 1] === "\\" && close - i <= DOLLAR_REACH) close = s.indexOf("$", close + 1);
        if (close > 0 && close < limit && close - i <= DOLLAR_REACH && !SPACE.test(s[close - 1]!) && !/[0-9]/.test(s[close + 1] ?? "")) {
          push({ t: "node", node: { type: "math", tex: s.slice(i + 1, close), display: false, source: s.slice(i, close + 1) } });
          i = close + 1;
          continue;
        }
        if (close < 0 && nearEnd(i)) {
          push({ t: "node", node: { type: "math", tex: s.slice(i + 1, limit).trim(), display: false, source: s.slice(i, limit) } });
          i = limit;
          continue;
        }
      }
      pushText("$");
      i++;
      continue;
    }

    if (c === "[") {
      CITATION.lastIndex = i;
      const cite = CITATION.exec(s);
      if (cite && CITATION.lastIndex <= limit) {
        push({ t: "node", node: { type: "cite", recordingId: cite[1]!.toLowerCase(), fromMs: Number(cite[2]), toMs: Number(cite[3]) } });
        i = CITATION.lastIndex;
        continue;
      }
      if (!link) {
        const close = nextClose(i + 1);
        const inner = nextOpen(i + 1);
        if (close >= 0 && (inner < 0 || inner > close) && s[close + 1] === "(") {
          const target = linkTarget(s, close + 2);
          if (target) {
            const label = s.slice(i + 1, close);
            const href = linkable(target.url) ? target.url : null;
            push({ t: "lopen", href, fallback: label.trim() === "" ? target.url : "", pair: -1 });
            link = { labelEnd: close, resume: target.end, box: ++boxes };
            i++;
            continue;
          }
          if (tail && target === null && !s.includes(")", close + 2)) {
            // a link whose address is still arriving: its label alone for now
            push({ t: "lopen", href: null, fallback: "", pair: -1 });
            link = { labelEnd: close, resume: s.length, box: ++boxes };
            i++;
            continue;
          }
        }
        if (tail && close < 0) {
          push({ t: "lopen", href: null, fallback: "", pair: -1 });
          link = { labelEnd: s.length, resume: s.length, box: ++boxes };
          i++;
          continue;
        }
      }
      pushText("[");
      i++;
      continue;
    }

    if (c === "<") {
      BR.lastIndex = i;
      if (BR.test(s) && BR.lastIndex <= limit) {
        push({ t: "node", node: { type: "br" } });
        i = BR.lastIndex;
        continue;
      }
      const gt = nextGt(i + 1);
      if (gt >= 0 && gt < limit) {
        AUTOLINK.lastIndex = i;
        const auto = AUTOLINK.exec(s);
        if (auto && AUTOLINK.lastIndex === gt + 1 && linkable(auto[1]!)) {
          const url = auto[1]!;
          const shown = /^mailto:/i.test(url) ? url.slice(7) : url;
          push({ t: "node", node: { type: "link", href: url, children: [{ type: "text", text: shown }] } });
          i = gt + 1;
          continue;
        }
      }
      pushText("<");
      i++;
      continue;
    }

    if (c === "h" || c === "H") {
      const before = i === 0 ? " " : s[i - 1]!;
      if (SPACE.test(before) || before === "(") {
        BARE_URL.lastIndex = i;
        const bare = BARE_URL.exec(s);
        if (bare) {
          const url = bare[0].slice(0, limit - i).replace(/[.,;:!?'")\]*_~]+$/, "");
          if (/^https?:\/\/./i.test(url) && linkable(url)) {
            push({ t: "node", node: { type: "link", href: url, children: [{ type: "text", text: url }] } });
            i += url.length;
            continue;
          }
        }
      }
      pushText(c);
      i++;
      continue;
    }

    // `*`, `_` and `~`: a run of one marker
    let n = 1;
    while (s[i + n] === c && i + n < limit) n++;
    const prev = i === 0 ? " " : s[i - 1]!;
    const after = i + n >= limit ? " " : s[i + n]!;
    const counts = c === "~" ? n === 2 : n <= 3;
    if (counts) {
      let open = !SPACE.test(after);
      let close = !SPACE.test(prev);
      if (c === "_") {
        open &&= !WORD.test(prev);
        close &&= !WORD.test(after);
      }
      if (open || close) {
        push({ t: "delim", ch: c, len: n, open, close, box: box(), pair: -1 });
        i += n;
        continue;
      }
    }
    pushText(s.slice(i, i + n));
    i += n;
  }
  if (link) push({ t: "lclose" });
  flushText();
  pairRuns(tokens, tail);
  return build(tokens);
}

/** The `(address)` after a link's label: the address and where the text goes on, or null. */
function linkTarget(s: string, from: number): { url: string; end: number } | null {
  let i = from;
  while (s[i] === " ") i++;
  let depth = 0;
  const start = i;
  const stop = Math.min(s.length, from + 2048);
  for (; i < stop; i++) {
    const c = s[i]!;
    if (c === "\\") {
      i++;
      continue;
    }
    // (brackets and angle brackets end it too, which keeps runs of `[a](` linear)
    if (SPACE.test(c) || c === "[" || c === "]" || c === "<" || c === ">") break;
    if (c === "(") depth++;
    else if (c === ")") {
      if (depth === 0) break;
      depth--;
    }
  }
  let url = s.slice(start, i);
  while (s[i] === " ") i++;
  if (s[i] !== ")") return null;
  if (url.startsWith("<") && url.endsWith(">")) url = url.slice(1, -1);
  return { url, end: i + 1 };
}

/** Pairs emphasis runs: the nearest open run of the same marker, length and label; crossing runs are dropped. */
function pairRuns(tokens: Token[], tail: boolean): void {
  const stacks = new Map<string, number[]>();
  const all: number[][] = [];
  const stackOf = (key: string) => {
    let st = stacks.get(key);
    if (!st) {
      stacks.set(key, (st = []));
      all.push(st);
    }
    return st;
  };
  const linkStarts: number[] = [];
  for (let k = 0; k < tokens.length; k++) {
    const tok = tokens[k]!;
    if (tok.t === "lopen") {
      linkStarts.push(k);
      continue;
    }
    if (tok.t === "lclose") {
      // runs left open inside a label never pair with runs outside it
      const start = linkStarts.pop() ?? 0;
      for (const st of all) while (st.length && st[st.length - 1]! > start) st.pop();
      continue;
    }
    if (tok.t !== "delim") continue;
    const st = stackOf(`${tok.ch}${tok.len}`);
    if (tok.close && st.length) {
      const o = st[st.length - 1]!;
      const opener = tokens[o] as Extract<Token, { t: "delim" }>;
      if (opener.box === tok.box) {
        st.pop();
        opener.pair = k;
        tok.pair = o;
        for (const other of all) while (other.length && other[other.length - 1]! > o) other.pop();
        continue;
      }
    }
    if (tok.open) st.push(k);
  }
  if (tail) {
    // still arriving: what is left open closes at the end
    for (const st of all) for (const o of st) (tokens[o] as Extract<Token, { t: "delim" }>).pair = tokens.length;
  }
}

const EMPHASIS: Record<string, Array<"em" | "strong" | "del">> = {
  "*1": ["em"],
  "*2": ["strong"],
  "*3": ["strong", "em"],
  "_1": ["em"],
  "_2": ["strong"],
  "_3": ["strong", "em"],
  "~2": ["del"],
};

interface Frame {
  children: Inline[];
  kinds?: Array<"em" | "strong" | "del">;
  link?: { href: string | null; fallback: string };
}

function build(tokens: Token[]): Inline[] {
  const root: Inline[] = [];
  const stack: Frame[] = [];
  let children = root;
  const tooDeep = new Set<number>();
  const addText = (v: string) => {
    const last = children[children.length - 1];
    if (last?.type === "text") last.text += v;
    else children.push({ type: "text", text: v });
  };
  const add = (node: Inline) => (node.type === "text" ? addText(node.text) : children.push(node));
  const open = (frame: Frame) => {
    stack.push(frame);
    children = frame.children;
  };
  const close = () => {
    const top = stack.pop()!;
    children = stack.length ? stack[stack.length - 1]!.children : root;
    if (top.link) {
      const label = top.children.length ? top.children : top.link.fallback ? [{ type: "text" as const, text: top.link.fallback }] : [];
      if (top.link.href) children.push({ type: "link", href: top.link.href, children: label });
      else label.forEach(add);
      return;
    }
    const kinds = top.kinds!;
    let node: Inline = { type: kinds[kinds.length - 1]!, children: top.children };
    for (let j = kinds.length - 2; j >= 0; j--) node = { type: kinds[j]!, children: [node] };
    children.push(node);
  };
  for (let k = 0; k < tokens.length; k++) {
    const tok = tokens[k]!;
    if (tok.t === "text") addText(tok.v);
    else if (tok.t === "node") children.push(tok.node);
    else if (tok.t === "lopen") open({ children: [], link: { href: tok.href, fallback: tok.fallback } });
    else if (tok.t === "lclose") {
      // emphasis left open inside the label (only while arriving) closes with it
      while (stack.length && !stack[stack.length - 1]!.link) close();
      if (stack.length) close();
    } else if (tok.pair > k) {
      if (stack.length < MAX_INLINE_DEPTH) open({ children: [], kinds: EMPHASIS[`${tok.ch}${tok.len}`]! });
      else {
        tooDeep.add(k);
        addText(tok.ch.repeat(tok.len));
      }
    } else if (tok.pair >= 0 && !tooDeep.has(tok.pair)) close();
    else addText(tok.ch.repeat(tok.len));
  }
  while (stack.length) close();
  return root;
}
