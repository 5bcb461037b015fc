// The barrier between service text and the page: Markdown and math become React elements built
// from the parsed tree and the whitelisted MathML tree; no markup text ever reaches the DOM.
import { Play } from "@zuvo/icons";
import { cn, wordStagger, type Direction } from "@zuvo/ui";
import { createElement, useEffect, useMemo, useSyncExternalStore, type CSSProperties, type ReactNode } from "react";
import { useTranslator } from "../i18n/react";
import { useOptionalPlatform } from "../platform";
import { parseBlocks, type Block, type ListItem } from "./blocks";
import { playCitation } from "./citations";
import { parseInline, type Inline } from "./inline";
import { loadMath, mathLoaded, mayHoldMath, renderFormula, subscribeMath } from "./math";
import type { MathElement, MathNode } from "./mathml";
import { clockText } from "./plain";

export interface MarkdownViewProps {
  text: string;
  /** The recording's language (Arabic script is tagged `ar` when it starts with "ar", else `fa`). */
  language?: string;
  /** The text is still arriving: half-written constructs at its end are held back. */
  arriving?: boolean;
  /** Fade the words in one by one. */
  words?: boolean;
  /** A control to append after each top-level point (an item of a top-level list), numbered from 0. */
  after?: (pointIndex: number) => ReactNode;
}

const HEBREW = /[\u0590-\u05FF\uFB1D-\uFB4F]/;
const ARABIC = /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/;
const LETTER = /\p{L}/u;

interface Script {
  rtl: number;
  other: number;
  hebrew: number;
}

function countScripts(text: string, into: Script = { rtl: 0, other: 0, hebrew: 0 }): Script {
  for (const word of text.split(/\s+/)) {
    if (HEBREW.test(word)) {
      into.rtl++;
      into.hebrew++;
    } else if (ARABIC.test(word)) into.rtl++;
    else if (LETTER.test(word)) into.other++;
  }
  return into;
}

function blockText(block: Block, out: string[] = []): string[] {
  switch (block.type) {
    case "p":
    case "h":
      out.push(block.text);
      break;
    case "quote":
      block.blocks.forEach((b) => blockText(b, out));
      break;
    case "table":
      out.push(...block.head, ...block.rows.flat());
      break;
    case "ul":
    case "ol":
      for (const item of block.items) {
        out.push(item.text);
        item.blocks.forEach((b) => blockText(b, out));
      }
      break;
    default:
      break;
  }
  return out;
}

interface Ctx {
  dir: Direction;
  language?: string;
  words: { on: boolean; n: number; stagger: number };
  after?: (pointIndex: number) => ReactNode;
  points: number;
  math: boolean;
  play: (recordingId: string, fromMs: number, toMs: number) => void;
  open: (href: string) => void;
  playLabel: (time: string) => string;
}

function direction(texts: string[], fallback: Direction, language: string | undefined) {
  const counts = { rtl: 0, other: 0, hebrew: 0 };
  for (const t of texts) countScripts(t, counts);
  const dir: Direction = counts.rtl > counts.other ? "rtl" : counts.rtl < counts.other ? "ltr" : fallback;
  let lang: string | undefined;
  if (counts.rtl > counts.other) lang = counts.hebrew * 2 > counts.rtl ? "he" : language?.toLowerCase().startsWith("ar") ? "ar" : "fa";
  else if (language && !/^(?:ar|fa|he|ur|ps)\b/i.test(language)) lang = language;
  return { dir, lang };
}

function wordsOf(text: string, ctx: Ctx, key: string): ReactNode {
  if (!ctx.words.on) return text;
  const out: ReactNode[] = [];
  text.split(/(\s+)/).forEach((part, i) => {
    if (part === "" || /^\s+$/.test(part)) {
      if (part) out.push(part);
      return;
    }
    const style: CSSProperties = { animationDelay: `${+(ctx.words.n++ * ctx.words.stagger).toFixed(4)}s` };
    out.push(
      <span key={`${key}.${i}`} className="zuvo-word" style={style} data-word="">
        {part}
      </span>,
    );
  });
  return out;
}

const MATH_ATTRS: Record<string, string> = { class: "className" };

function mathElement(node: MathNode, key: number): ReactNode {
  if (typeof node === "string") return node;
  const props: Record<string, unknown> = { key };
  for (const [name, value] of Object.entries(node.attrs)) {
    if (name === "style") {
      // a whitelisted declaration list, set as the attribute (not every engine gives MathML a style object)
      props.ref = (el: Element | null) => el?.setAttribute("style", value);
    } else props[MATH_ATTRS[name] ?? name] = value;
  }
  return createElement(node.name, props, ...node.children.map(mathElement));
}

/** A whitelisted MathML tree as React elements. */
export function MathTree({ tree }: { tree: MathElement }) {
  return <>{mathElement(tree, 0)}</>;
}

function Formula({ node, ctx }: { node: Extract<Inline, { type: "math" }>; ctx: Ctx }) {
  const tree: MathElement | null = ctx.math ? renderFormula(node.tex, node.display) : null;
  if (!tree) {
    return (
      <code className="rounded-control bg-chip px-1 font-mono text-[0.9em]" dir="ltr" data-math-source="">
        {node.source}
      </code>
    );
  }
  return (
    <span dir="ltr" className={node.display ? "my-2 block overflow-x-auto" : undefined} data-math="">
      {mathElement(tree, 0)}
    </span>
  );
}

function Citation({ node, ctx }: { node: Extract<Inline, { type: "cite" }>; ctx: Ctx }) {
  const time = clockText(node.fromMs);
  return (
    <button
      type="button"
      className="press mx-0.5 inline-flex items-center gap-1 rounded-pill bg-chip px-1.5 align-baseline text-caption font-medium text-soft hover:bg-hover hover:text-fg"
      aria-label={ctx.playLabel(time)}
      title={ctx.playLabel(time)}
      data-cite={`${node.recordingId}:${node.fromMs}-${node.toMs}`}
      onClick={() => ctx.play(node.recordingId, node.fromMs, node.toMs)}
    >
      <Play size={11} weight="fill" aria-hidden />
      <span dir="ltr">{time}</span>
    </button>
  );
}

function inlines(nodes: Inline[], ctx: Ctx, key = ""): ReactNode[] {
  return nodes.map((node, i) => {
    const k = `${key}${i}`;
    switch (node.type) {
      case "text":
        return <span key={k}>{wordsOf(node.text, ctx, k)}</span>;
      case "strong":
        return <strong key={k}>{inlines(node.children, ctx, `${k}.`)}</strong>;
      case "em":
        return <em key={k}>{inlines(node.children, ctx, `${k}.`)}</em>;
      case "del":
        return <del key={k}>{inlines(node.children, ctx, `${k}.`)}</del>;
      case "code":
        return (
          <code key={k} className="rounded-control bg-chip px-1 font-mono text-[0.9em]" dir="ltr">
            {node.text}
          </code>
        );
      case "math":
        return <Formula key={k} node={node} ctx={ctx} />;
      case "cite":
        return <Citation key={k} node={node} ctx={ctx} />;
      case "br":
        return <br key={k} />;
      case "link":
        return (
          <a
            key={k}
            href={node.href}
            target="_blank"
            rel="noopener noreferrer"
            className="text-primary underline underline-offset-2"
            onClick={(e) => {
              e.preventDefault();
              ctx.open(node.href);
            }}
          >
            {inlines(node.children, ctx, `${k}.`)}
          </a>
        );
    }
  });
}

const inline = (text: string, ctx: Ctx, tail?: boolean) => inlines(parseInline(text, { tail }), ctx);

function Item({ item, ctx, point }: { item: ListItem; ctx: Ctx; point: number }) {
  const { dir, lang } = direction(blockText({ type: "ul", items: [item], from: 0, to: 0 }), ctx.dir, ctx.language);
  return (
    <li dir={dir} lang={lang} className={cn("my-1", item.checked !== null && "flex list-none items-start gap-2")}>
      {item.checked !== null && (
        <input type="checkbox" checked={item.checked} readOnly disabled className="mt-1.5 shrink-0" aria-checked={item.checked} />
      )}
      <div className={item.checked !== null ? "min-w-0 flex-1" : undefined}>
        {item.text && <span>{inline(item.text, ctx, item.tail)}</span>}
        {renderBlocks(item.blocks, { ...ctx, dir }, false, true)}
      </div>
      {point >= 0 && ctx.after?.(point)}
    </li>
  );
}

function renderBlock(block: Block, ctx: Ctx, top: boolean, nestedList: boolean, key: number): ReactNode {
  const { dir, lang } = direction(blockText(block), ctx.dir, ctx.language);
  const common = { key, dir, lang, "data-from": block.from, "data-to": block.to };
  switch (block.type) {
    case "p":
      return (
        <p {...common} className="my-2 text-reading text-fg">
          {inline(block.text, ctx, block.tail)}
        </p>
      );
    case "h":
      return createElement(
        `h${Math.min(6, block.level + 1)}`,
        { ...common, className: block.level <= 2 ? "mt-5 mb-2 text-summary font-semibold text-fg" : "mt-4 mb-1 text-ui font-semibold text-fg" },
        inline(block.text, ctx, block.tail),
      );
    case "hr":
      return <hr key={key} className="my-4 border-line" />;
    case "quote":
      return (
        <blockquote {...common} className="my-2 border-s-4 border-line ps-3 text-soft">
          {renderBlocks(block.blocks, { ...ctx, dir }, false, false)}
        </blockquote>
      );
    case "code":
      return (
        <div key={key} className="my-3 overflow-hidden rounded-card border border-line bg-chip" dir="ltr" data-from={block.from}>
          {block.lang && <div className="border-b border-line px-3 py-1 font-mono text-caption text-muted">{block.lang}</div>}
          <pre className="m-0 overflow-x-auto p-3 font-mono text-meta text-fg">
            <code>{block.text}</code>
          </pre>
        </div>
      );
    case "math":
      return (
        <div {...common} dir="ltr" className="my-3 overflow-x-auto text-center" data-math-block={block.open ? "open" : ""}>
          <Formula node={{ type: "math", tex: block.tex, display: true, source: block.open ? `$$${block.tex}` : `$$${block.tex}$$` }} ctx={ctx} />
        </div>
      );
    case "table": {
      const last = block.rows.length - 1;
      const align = (i: number) => block.align[i] ?? undefined;
      return (
        <div {...common} className="my-3 overflow-x-auto">
          <table className="border-collapse text-meta text-fg">
            <thead>
              <tr className="bg-chip">
                {block.head.map((cell, i) => (
                  <th key={i} style={{ textAlign: align(i) }} className="border border-line px-3 py-1.5 font-semibold">
                    {inline(cell, ctx)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r}>
                  {row.map((cell, i) => (
                    <td key={i} style={{ textAlign: align(i) }} className="border border-line px-3 py-1.5">
                      {inline(cell, ctx, block.tail && r === last && i === row.length - 1)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    }
    case "ul":
    case "ol": {
      // points are numbered here, as the blocks are laid out: an item's own render may run twice
      const items = block.items.map((item, i) => <Item key={i} item={item} ctx={ctx} point={top ? ctx.points++ : -1} />);
      return block.type === "ol" ? (
        <ol {...common} start={block.start} className="my-2 list-decimal ps-6">
          {items}
        </ol>
      ) : (
        <ul {...common} className={cn("my-2 ps-6", nestedList ? "list-[circle]" : "list-disc")}>
          {items}
        </ul>
      );
    }
  }
}

function renderBlocks(blocks: Block[], ctx: Ctx, top: boolean, inList: boolean): ReactNode[] {
  return blocks.map((block, i) => renderBlock(block, ctx, top, inList, i));
}

function countWords(blocks: Block[]): number {
  return blockText({ type: "quote", blocks, from: 0, to: 0 })
    .join(" ")
    .split(/\s+/)
    .filter(Boolean).length;
}

/** Markdown with math and citations, rendered as the application's components. */
export function MarkdownView({ text, language, arriving = false, words = false, after }: MarkdownViewProps) {
  const t = useTranslator();
  const platform = useOptionalPlatform();
  const router = platform?.useRouter() ?? null;
  const blocks = useMemo(() => parseBlocks(text, { arriving }), [text, arriving]);
  const math = useSyncExternalStore(subscribeMath, mathLoaded, mathLoaded);
  const wantsMath = mayHoldMath(text);
  useEffect(() => {
    if (wantsMath && !mathLoaded()) loadMath().catch(() => undefined);
  }, [wantsMath]);

  const whole = direction(blocks.flatMap((b) => blockText(b)), t.dir, language);
  const ctx: Ctx = {
    dir: whole.dir,
    language,
    words: { on: words, n: 0, stagger: words ? wordStagger(countWords(blocks)) : 0 },
    after,
    points: 0,
    math,
    play: (id, fromMs, toMs) => playCitation(router, id, fromMs, toMs),
    open: (href) => {
      if (platform?.openExternal) platform.openExternal(href);
      else window.open(href, "_blank", "noopener,noreferrer");
    },
    playLabel: (time) => t.raw("citations.playFrom", time),
  };
  return (
    <div dir={whole.dir} lang={whole.lang} className="min-w-0 break-words" data-markdown="">
      {renderBlocks(blocks, ctx, true, false)}
    </div>
  );
}
