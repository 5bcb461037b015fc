// The block level of the service's Markdown dialect: line by line, linear in the text. Quotes and
// lists nest at most MAX_DEPTH levels; deeper markers stay text. With `arriving` (a streamed
// answer), half-written constructs at the end are held back until they complete.

export type Align = "left" | "right" | "center" | null;

export interface ListItem {
  text: string;
  checked: boolean | null;
  blocks: Block[];
  /** Whether the item's text is the last thing of a still arriving text. */
  tail?: boolean;
}

interface Lines {
  from: number;
  to: number;
}

export type Block = Lines &
  (
    | { type: "p"; text: string; tail?: boolean }
    | { type: "h"; level: number; text: string; tail?: boolean }
    | { type: "hr" }
    | { type: "quote"; blocks: Block[] }
    | { type: "code"; lang: string; text: string }
    | { type: "math"; tex: string; open: boolean }
    | { type: "table"; align: Align[]; head: string[]; rows: string[][]; tail?: boolean }
    | { type: "ul"; items: ListItem[] }
    | { type: "ol"; start: number; items: ListItem[] }
  );

export const MAX_DEPTH = 32;

interface Line {
  text: string;
  no: number;
}

const FENCE = /^( {0,3})(`{3,}|~{3,})[ ]*([^\s`]*)[ ]*$/;
const HEADING = /^ {0,3}(#{1,6})(?: +(.*))?$/;
const RULE = /^ {0,3}([-*_])(?: *\1){2,} *$/;
const QUOTE = /^ {0,3}> ?/;
const LIST = /^( *)([-*+]|\d{1,9}[.)])( +|$)/;
const CHECK = /^\[([ xX])\](?: +|$)/;
const SEPARATOR_CELL = /^ *(:?)-+(:?) *$/;

/** Splits a table row at pipes outside backtick code and inline math; `\|` stays in its cell. */
export function splitCells(row: string): string[] {
  const s = row.trim();
  const cells: string[] = [];
  let start = 0;
  let i = 0;
  if (s.startsWith("|")) start = i = 1;
  while (i < s.length) {
    const c = s[i];
    if (c === "\\") {
      i += 2;
      continue;
    }
    if (c === "`") {
      let n = 1;
      while (s[i + n] === "`") n++;
      const close = s.indexOf("`".repeat(n), i + n);
      if (close >= 0) {
        i = close + n;
        continue;
      }
      i += n;
      continue;
    }
    if (c === "$" && s[i + 1] !== "$" && s[i + 1] !== " " && s[i + 1] !== undefined) {
      const close = s.indexOf("$", i + 1);
      if (close > 0 && close - i <= 401 && s[close - 1] !== " " && !/[0-9]/.test(s[close + 1] ?? "")) {
        i = close + 1;
        continue;
      }
    }
    if (c === "|") {
      cells.push(s.slice(start, i));
      start = i + 1;
    }
    i++;
  }
  const last = s.slice(start);
  if (start < s.length || cells.length === 0) cells.push(last);
  return cells.map((c) => c.trim());
}

/** Whether a row holds a pipe that is not escaped. */
function hasPipe(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "\\") i++;
    else if (text[i] === "|") return true;
  }
  return false;
}

function separator(text: string, width: number): Align[] | null {
  if (!/^[ |:-]+$/.test(text) || !text.includes("-")) return null;
  const cells = splitCells(text);
  if (cells.length !== width) return null;
  const align: Align[] = [];
  for (const cell of cells) {
    const m = SEPARATOR_CELL.exec(cell);
    if (!m) return null;
    align.push(m[1] && m[2] ? "center" : m[1] ? "left" : m[2] ? "right" : null);
  }
  return align;
}

const indentOf = (text: string) => text.length - text.trimStart().length;
const blank = (text: string) => text.trim() === "";
const unindent = (text: string, n: number) => text.slice(Math.min(n, indentOf(text)));

interface Context {
  arriving: boolean;
}

/** Where display math opened on this line closes: the index after the closing marker, or -1. */
function mathClose(text: string, from: number, closer: string): number {
  const at = text.indexOf(closer, from);
  return at < 0 ? -1 : at + closer.length;
}

function parseLines(lines: Line[], depth: number, atEnd: boolean, ctx: Context): Block[] {
  const blocks: Block[] = [];
  let para: Line[] = [];
  const flush = () => {
    if (para.length === 0) return;
    blocks.push({ type: "p", text: para.map((l) => l.text.trim()).join(" "), from: para[0]!.no, to: para[para.length - 1]!.no });
    para = [];
  };
  const nested = depth < MAX_DEPTH;
  let i = 0;
  while (i < lines.length) {
    const line = lines[i]!;
    const text = line.text;
    if (blank(text)) {
      flush();
      i++;
      continue;
    }

    const fence = FENCE.exec(text);
    if (fence) {
      flush();
      const indent = fence[1]!.length;
      const mark = fence[2]!;
      const body: string[] = [];
      let j = i + 1;
      let closed = false;
      for (; j < lines.length; j++) {
        const t = lines[j]!.text.trim();
        if (t.length >= mark.length && t[0] === mark[0] && t === mark[0]!.repeat(t.length)) {
          closed = true;
          break;
        }
        body.push(unindent(lines[j]!.text, indent));
      }
      // An open fence at the end of a text still arriving: hold it back whole.
      if (!closed && atEnd && ctx.arriving) return blocks;
      blocks.push({ type: "code", lang: fence[3] ?? "", text: body.join("\n"), from: line.no, to: lines[Math.min(j, lines.length - 1)]!.no });
      i = j + 1;
      continue;
    }

    const trimmed = text.trimStart();
    if (indentOf(text) < 4 && (trimmed.startsWith("$$") || trimmed.startsWith("\\["))) {
      const closer = trimmed.startsWith("$$") ? "$$" : "\\]";
      const first = trimmed.slice(2);
      const end = mathClose(first, 0, closer);
      if (end < 0 || first.slice(end).trim() === "") {
        flush();
        if (end >= 0) {
          blocks.push({ type: "math", tex: first.slice(0, end - closer.length).trim(), open: false, from: line.no, to: line.no });
          i++;
          continue;
        }
        const tex: string[] = [first];
        let j = i + 1;
        let open = true;
        let after = "";
        for (; j < lines.length; j++) {
          const t = lines[j]!.text;
          if (blank(t)) break;
          const e = mathClose(t, 0, closer);
          if (e >= 0) {
            tex.push(t.slice(0, e - closer.length));
            after = t.slice(e).trim();
            open = false;
            break;
          }
          tex.push(t);
        }
        if (open && j >= lines.length && atEnd && ctx.arriving) return blocks;
        const last = Math.min(j, lines.length - 1);
        blocks.push({ type: "math", tex: tex.join("\n").trim(), open, from: line.no, to: lines[last]!.no });
        if (after) blocks.push({ type: "p", text: after, from: lines[last]!.no, to: lines[last]!.no });
        i = open ? j : j + 1;
        continue;
      }
    }

    const heading = HEADING.exec(text);
    if (heading) {
      flush();
      const body = (heading[2] ?? "").replace(/(^|\s+)#+\s*$/, "").trim();
      blocks.push({ type: "h", level: heading[1]!.length, text: body, from: line.no, to: line.no });
      i++;
      continue;
    }

    if (RULE.test(text)) {
      flush();
      blocks.push({ type: "hr", from: line.no, to: line.no });
      i++;
      continue;
    }

    if (nested && QUOTE.test(text)) {
      flush();
      const inner: Line[] = [];
      let j = i;
      for (; j < lines.length && QUOTE.test(lines[j]!.text); j++) inner.push({ text: lines[j]!.text.replace(QUOTE, ""), no: lines[j]!.no });
      blocks.push({ type: "quote", blocks: parseLines(inner, depth + 1, atEnd && j >= lines.length, ctx), from: line.no, to: lines[j - 1]!.no });
      i = j;
      continue;
    }

    if (hasPipe(text) && i + 1 < lines.length) {
      const head = splitCells(text);
      const align = separator(lines[i + 1]!.text, head.length);
      if (align) {
        flush();
        const rows: string[][] = [];
        let j = i + 2;
        for (; j < lines.length && !blank(lines[j]!.text) && hasPipe(lines[j]!.text); j++) {
          const cells = splitCells(lines[j]!.text).slice(0, head.length);
          while (cells.length < head.length) cells.push("");
          rows.push(cells);
        }
        blocks.push({ type: "table", align, head, rows, from: line.no, to: lines[j - 1]!.no });
        i = j;
        continue;
      }
    }

    const marker = nested ? LIST.exec(text) : null;
    if (marker) {
      flush();
      const ordered = /\d/.test(marker[2]![0]!);
      const listIndent = marker[1]!.length;
      const items: ListItem[] = [];
      const from = line.no;
      let j = i;
      let end = line.no;
      let start = 1;
      while (j < lines.length) {
        const m = LIST.exec(lines[j]!.text);
        if (!m || /\d/.test(m[2]![0]!) !== ordered || Math.abs(m[1]!.length - listIndent) > 1) break;
        if (RULE.test(lines[j]!.text)) break;
        if (items.length === 0 && ordered) start = parseInt(m[2]!, 10);
        const markerIndent = m[1]!.length;
        const spaces = m[3]!.length;
        const content = markerIndent + m[2]!.length + (spaces > 4 ? 1 : spaces);
        const body: Line[] = [{ text: lines[j]!.text.slice(markerIndent + m[2]!.length + spaces), no: lines[j]!.no }];
        let k = j + 1;
        for (; k < lines.length; k++) {
          const t = lines[k]!.text;
          if (blank(t)) {
            let n = k;
            while (n < lines.length && blank(lines[n]!.text)) n++;
            if (n < lines.length && indentOf(lines[n]!.text) >= markerIndent + 2) {
              for (; k < n; k++) body.push({ text: "", no: lines[k]!.no });
              k--;
              continue;
            }
            break;
          }
          if (indentOf(t) < markerIndent + 2) break;
          body.push({ text: unindent(t, content), no: lines[k]!.no });
        }
        let checked: boolean | null = null;
        const check = CHECK.exec(body[0]!.text);
        if (check) {
          checked = check[1] !== " ";
          body[0] = { text: body[0]!.text.slice(check[0].length), no: body[0]!.no };
        }
        const inner = parseLines(body, depth + 1, atEnd && k >= lines.length, ctx);
        const first = inner[0];
        const item: ListItem =
          first?.type === "p" && first.from === body[0]!.no
            ? { text: first.text, checked, blocks: inner.slice(1) }
            : { text: "", checked, blocks: inner };
        items.push(item);
        end = lines[k - 1]!.no;
        j = k;
        while (j < lines.length && blank(lines[j]!.text)) j++;
        if (j > k && !(j < lines.length && LIST.test(lines[j]!.text))) {
          j = k;
          break;
        }
      }
      blocks.push(ordered ? { type: "ol", start, items, from, to: end } : { type: "ul", items, from, to: end });
      i = j;
      continue;
    }

    para.push(line);
    i++;
  }
  flush();
  return blocks;
}

/** A last line that holds only the start of a construct: a list marker, `#`s, `>`, `|`, a fence, `$`, `\`. */
const STARTER = /^ *(?:> *)*(?:(?:[-*+]|\d{1,9}[.)]) +)*(?:[-*+]|\d{1,9}[.)]|\[[ xX]?\]?|[-*_] *[-*_]?|#{1,6}|>|\||`+|~+|\$\$?|\\\[?)? *$/;
/** The start of a citation, not yet complete. */
const CITE_START = /\[\[(?:c|ci|cit|cite|cite:[0-9a-fA-F-]{0,36}|cite:[0-9a-fA-F-]{36}:\d*|cite:[0-9a-fA-F-]{36}:\d+-\d*|cite:[0-9a-fA-F-]{36}:\d+-\d+\])?$/;

/** A row that ends in a pipe of its own (not an escaped one). */
const closedRow = (row: string) => /(?:^|[^\\])(?:\\\\)*\|$/.test(row);

/** What of a still arriving text can be shown now (the block-level half of the tolerance). */
export function settleArriving(text: string): string {
  let lines = text.split("\n");
  const last = lines[lines.length - 1]!;
  if (STARTER.test(last)) lines = lines.slice(0, -1);
  // an unfinished table row, or a header whose separator has not arrived
  const end = lines.length - 1;
  if (end >= 0 && !blank(lines[end]!)) {
    const row = lines[end]!.trim();
    const prev = end > 0 ? lines[end - 1]! : "";
    let first = end;
    while (first > 0 && !blank(lines[first - 1]!) && hasPipe(lines[first - 1]!)) first--;
    const width = splitCells(lines[first]!).length;
    if (hasPipe(row) && end >= first + 2 && separator(lines[first + 1]!, width)) {
      // a row of a table: shown once it has all its cells and its closing pipe
      if (!closedRow(row) || splitCells(row).length < width) lines = lines.slice(0, end);
    } else if (/^[ |:-]+$/.test(row) && hasPipe(prev)) lines = lines.slice(0, end - 1);
    else if (hasPipe(row) && (row.startsWith("|") || hasPipe(prev)) && !closedRow(row)) lines = lines.slice(0, end);
    else if (row.startsWith("|") && !hasPipe(prev)) lines = lines.slice(0, end);
  }
  let out = lines.join("\n");
  const cite = CITE_START.exec(out.slice(-90));
  if (cite) out = out.slice(0, out.length - cite[0].length);
  if (/(?:^|[^*])\*$/.test(out)) out = out.slice(0, -1);
  // a strikethrough marker that has nothing after it yet
  out = out.replace(/(^|[^~])~{1,2}$/, "$1");
  const lastBlock = out.slice(out.lastIndexOf("\n\n") + 1);
  const strong = lastBlock.match(/\*\*/g)?.length ?? 0;
  if (strong % 2 === 1) out = /\*\*\s*$/.test(out) ? out.replace(/\*\*\s*$/, "") : out + "**";
  return out;
}

function markTail(blocks: Block[]): void {
  const last = blocks[blocks.length - 1];
  if (!last) return;
  if (last.type === "p" || last.type === "h" || last.type === "table") last.tail = true;
  else if (last.type === "quote") markTail(last.blocks);
  else if (last.type === "ul" || last.type === "ol") {
    const item = last.items[last.items.length - 1];
    if (item && item.blocks.length > 0) markTail(item.blocks);
    else if (item) item.tail = true;
  }
}

/** Parses the dialect into blocks; inline text stays raw (see parseInline). */
export function parseBlocks(text: string, options: { arriving?: boolean } = {}): Block[] {
  const arriving = options.arriving ?? false;
  let source = text.replace(/\r\n?/g, "\n").replace(/\t/g, "    ");
  if (arriving) source = settleArriving(source);
  const lines = source.split("\n").map((t, no) => ({ text: t, no }));
  const blocks = parseLines(lines, 0, true, { arriving });
  if (arriving) markTail(blocks);
  return blocks;
}
