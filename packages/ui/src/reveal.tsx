// Text shown word by word: the word reveal (a whole text, once the fonts are ready and, when asked,
// once it is in view) and the streaming text (a text that grows while it is shown: only what is
// added fades in). A word fades in and rises 10px with the 2 s word spring (.zuvo-word in
// base.css); under reduced motion the words appear at once.
import { useEffect, useRef, useState, type CSSProperties, type ElementType, type ReactNode } from "react";
import { cn } from "./cn";
import { prefersReducedMotion, wordStagger } from "./motion";
import { arrangeWords, paragraphDirection, type Direction } from "./words";

const RLM = "\u200F";
/** The longest wait for the fonts before a reveal starts anyway. */
export const FONTS_WAIT_MS = 1500;
/** How much of the element must be inside the view before a reveal that waits for it starts. */
export const IN_VIEW_RATIO = 0.1;

/**
 * Calls `go` once the text may be revealed: the page's fonts are ready (or `FONTS_WAIT_MS` went
 * by), and then, with `inView`, once `IN_VIEW_RATIO` of the element is inside the view. Answers
 * the cancel.
 */
export function whenRevealable(element: Element | null, options: { inView?: boolean }, go: () => void): () => void {
  let over = false;
  let observer: IntersectionObserver | undefined;
  let fontsDone = false;
  const afterFonts = () => {
    if (over || fontsDone) return;
    fontsDone = true;
    clearTimeout(timer);
    if (!options.inView || !element || typeof IntersectionObserver !== "function") {
      over = true;
      go();
      return;
    }
    observer = new IntersectionObserver(
      (entries) => {
        if (over || !entries.some((e) => e.isIntersecting && e.intersectionRatio >= IN_VIEW_RATIO)) return;
        over = true;
        observer?.disconnect();
        go();
      },
      { threshold: IN_VIEW_RATIO },
    );
    observer.observe(element);
  };
  const timer = setTimeout(afterFonts, FONTS_WAIT_MS);
  const fonts = typeof document !== "undefined" ? (document as Document & { fonts?: FontFaceSet }).fonts : undefined;
  if (fonts?.ready) void fonts.ready.then(afterFonts, afterFonts);
  else afterFonts();
  return () => {
    over = true;
    clearTimeout(timer);
    observer?.disconnect();
  };
}

/**
 * The words of `text` as elements that fade in one after another (the first at `delay` seconds),
 * the spaces between them as text (no-break where a run of the other direction must hold
 * together). Characters from `mutedFrom` on (an offset in `text`) carry `mutedClass`.
 */
function Words({ text, dir, mutedFrom = Infinity, mutedClass }: { text: string; dir: Direction; mutedFrom?: number; mutedClass: string }) {
  const { words } = arrangeWords(text, dir);
  const stagger = wordStagger(words.filter((w) => w.text !== "").length);
  const out: ReactNode[] = [];
  let at = 0;
  let n = 0;
  words.forEach((word, i) => {
    if (word.before) out.push(word.before);
    at += word.before.length;
    const start = at;
    at += word.text.length;
    if (word.text === "") return;
    const style: CSSProperties = { animationDelay: `${+(n++ * stagger).toFixed(4)}s` };
    const cut = Math.max(0, Math.min(word.text.length, mutedFrom - start));
    out.push(
      <span key={i} className={cn("zuvo-word", cut === 0 && mutedClass)} style={style} dir={word.dir ?? undefined} data-word="">
        {cut === 0 || cut === word.text.length ? (
          word.text
        ) : (
          <>
            {word.text.slice(0, cut)}
            <span className={mutedClass}>{word.text.slice(cut)}</span>
          </>
        )}
      </span>,
    );
  });
  return <>{out}</>;
}

/** Plain text with the characters from `mutedFrom` on in `mutedClass`. */
function Plain({ text, mutedFrom, mutedClass }: { text: string; mutedFrom: number; mutedClass: string }) {
  const cut = Math.max(0, Math.min(text.length, mutedFrom));
  return (
    <>
      {text.slice(0, cut)}
      {cut < text.length ? <span className={mutedClass}>{text.slice(cut)}</span> : null}
    </>
  );
}

export interface WordRevealProps {
  text: string;
  /** The element to render; a span by default. */
  as?: ElementType;
  /** Wait until the element is 10% inside the view. */
  inView?: boolean;
  /** The paragraph's direction; by default that of its first word that has one. */
  dir?: Direction;
  className?: string;
  id?: string;
  lang?: string;
}

/** A text shown word by word, once the fonts are ready and, with `inView`, once it is in view. */
export function WordReveal({ text, as: Tag = "span", inView = false, dir, className, id, lang }: WordRevealProps) {
  const element = useRef<HTMLElement>(null);
  const [revealed, setRevealed] = useState(prefersReducedMotion);
  useEffect(() => {
    if (revealed) return;
    return whenRevealable(element.current, { inView }, () => setRevealed(true));
  }, [revealed, inView]);
  const direction = dir ?? paragraphDirection(text);
  return (
    <Tag ref={element} id={id} lang={lang} className={className} dir={dir} data-revealed={revealed ? "" : undefined}>
      {revealed ? (
        <span key={text}>
          {direction === "rtl" ? RLM : null}
          <Words text={text} dir={direction} mutedClass="" />
        </span>
      ) : (
        // held back, but already taking its place
        <span style={{ opacity: 0 }}>{text}</span>
      )}
    </Tag>
  );
}

export interface StreamSegment {
  /** A React key: a segment keeps it while it stands. */
  key: number;
  /** Where the segment begins in the text. */
  start: number;
  text: string;
  /** Its words fade in (an appended part); a replaced or merged text is plain. */
  animate: boolean;
}

export interface StreamState {
  text: string;
  segments: readonly StreamSegment[];
  nextKey: number;
}

export const EMPTY_STREAM: StreamState = Object.freeze({ text: "", segments: Object.freeze([]) as readonly StreamSegment[], nextKey: 0 });
/** From this many segments on, all but the last `STREAM_KEEP` merge into one plain segment. */
export const STREAM_MERGE_AT = 24;
export const STREAM_KEEP = 4;

/**
 * The segments after the text became `text`: a text that begins with the one shown appends the
 * added part as a new segment that fades in; any other change replaces the whole text, plain.
 * With `STREAM_MERGE_AT` or more segments, when the fourth-last begins no later than `mutedFrom`,
 * all segments before the last four merge into one plain segment. Answers `previous` itself when
 * nothing changes.
 */
export function advanceStream(previous: StreamState, text: string, mutedFrom = Infinity): StreamState {
  let next = previous;
  if (text !== previous.text) {
    const key = previous.nextKey;
    if (text.startsWith(previous.text)) {
      const added: StreamSegment = { key, start: previous.text.length, text: text.slice(previous.text.length), animate: true };
      next = { text, segments: [...previous.segments, added], nextKey: key + 1 };
    } else {
      next = { text, segments: text === "" ? [] : [{ key, start: 0, text, animate: false }], nextKey: key + 1 };
    }
  }
  const count = next.segments.length;
  if (count < STREAM_MERGE_AT) return next;
  const kept = next.segments.slice(count - STREAM_KEEP);
  if (kept[0]!.start > mutedFrom) return next;
  const merged: StreamSegment = { key: next.segments[0]!.key, start: 0, text: next.text.slice(0, kept[0]!.start), animate: false };
  return { ...next, segments: [merged, ...kept] };
}

export interface StreamingTextProps {
  text: string;
  /** Characters from here on are shown muted (not yet final); by default none. */
  mutedFrom?: number;
  /** The paragraph's direction; by default that of its first word that has one. */
  dir?: Direction;
  className?: string;
  /** The class of the muted characters; `text-muted` by default. */
  mutedClassName?: string;
  [data: `data-${string}`]: string | undefined;
}

/** A text that grows while it is shown: what is added fades in word by word, the rest stands. */
export function StreamingText({ text, mutedFrom = Infinity, dir, className, mutedClassName = "text-muted", ...data }: StreamingTextProps) {
  const [stream, setStream] = useState(EMPTY_STREAM);
  let shown = stream;
  const next = advanceStream(stream, text, mutedFrom);
  if (next !== stream) {
    // (adjusting state while rendering: React renders again at once, before anything is drawn)
    setStream(next);
    shown = next;
  }
  const direction = dir ?? paragraphDirection(text);
  return (
    <span className={className} {...data}>
      {direction === "rtl" && shown.text !== "" ? RLM : null}
      {shown.segments.map((segment) =>
        segment.animate ? (
          <span key={segment.key} data-segment="">
            <Words text={segment.text} dir={direction} mutedFrom={mutedFrom - segment.start} mutedClass={mutedClassName} />
          </span>
        ) : (
          <span key={segment.key} data-segment="plain">
            <Plain text={segment.text} mutedFrom={mutedFrom - segment.start} mutedClass={mutedClassName} />
          </span>
        ),
      )}
    </span>
  );
}
