// The live transcript: turns as they are heard, the open turn with its tail muted, following the
// end, naming a speaker, and picking words with the small toolbar above them.
import type { OpenTurn, Turn } from "@zuvo/recorder";
import { StreamingText, cn, showToast } from "@zuvo/ui";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { useAssistantChats } from "../assistant/context";
import { useTranslator } from "../i18n/react";
import type { LiveAdapter, LiveRecordingInfo } from "../platform";
import { askLive } from "./ask";
import { setHeld, setPicked, type PickedWords } from "./picked";
import { cutPicked, type PickedLine } from "./quote";
import { addChatTexts } from "../i18n/catalogs/chats-en";

addChatTexts();

export const PICK_TIP_KEY = "zuvo.pickTip";
const EMPTY_TURNS: readonly Turn[] = [];
const NO_OPEN: OpenTurn = { text: "", mutedFrom: 0 };
const NO_TURNS = () => EMPTY_TURNS;
const NO_TURN = () => NO_OPEN;
/** Height of what covers the scroller's top, plus a gap: a toolbar above a selection this close goes below it. */
const TOP_ROOM = 44 + 8;
const TOUCH_SETTLE_MS = 350;
const CLICK_GRACE_MS = 600;
const DONE_MS = 900;

/** The transcript's heading: "Live transcript", the speakers, the language unless automatic, the note. */
export function transcriptHeading(t: (key: string, ...args: unknown[]) => string, info: LiveRecordingInfo | null): string {
  const parts = [t("live.transcriptHeading")];
  if (info && info.speakerCount > 0) parts.push(t("live.speakers", info.speakerCount));
  if (info && info.language && info.language !== "Auto") parts.push(info.language);
  if (info?.transcriptNote) parts.push(info.transcriptNote);
  return parts.join(" · ");
}

/** The words of `range` within each turn of `container`, turn by turn (the headers left out). */
export function pickedLines(container: HTMLElement, range: Range): PickedLine[] {
  const lines: PickedLine[] = [];
  for (const turn of Array.from(container.querySelectorAll<HTMLElement>("[data-pick-at]"))) {
    const body = turn.querySelector<HTMLElement>("[data-pick-text]");
    if (!body || !range.intersectsNode(body)) continue;
    const startIn = body.contains(range.startContainer);
    const endIn = body.contains(range.endContainer);
    if (!startIn && range.comparePoint(body, 0) > 0) continue;
    if (!endIn && range.comparePoint(body, body.childNodes.length) < 0) continue;
    const part = document.createRange();
    part.selectNodeContents(body);
    if (startIn) part.setStart(range.startContainer, range.startOffset);
    if (endIn) part.setEnd(range.endContainer, range.endOffset);
    const text = part.toString().replace(/\s+/g, " ").trim();
    if (text !== "") lines.push({ at: turn.dataset.pickAt ?? "", who: turn.dataset.pickWho ?? "", text });
  }
  return lines;
}

function markTipSeen(): void {
  try {
    localStorage.setItem(PICK_TIP_KEY, "1");
  } catch {
    // the tip may show again
  }
}

interface Toolbar {
  words: PickedWords;
  x: number;
  y: number;
  below: boolean;
}

export function LiveTranscript({ live, info }: { live: LiveAdapter; info: LiveRecordingInfo | null }) {
  const t = useTranslator();
  const turns = (live.useTranscript ?? NO_TURNS)();
  const open = (live.useTurn ?? NO_TURN)();
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const atEnd = useRef(true);

  // follow the end while the reader is there
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && atEnd.current) el.scrollTop = el.scrollHeight;
  }, [turns, open]);
  const onScroll = () => {
    const el = scroller.current;
    if (el) atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
  };

  const picking = useWordPicking(list, scroller);
  const last = turns.length - 1;
  return (
    <section aria-label={t("live.transcriptHeading")} className="flex min-h-0 flex-1 flex-col">
      <h2 className="m-0 px-6 pt-4 pb-2 text-caption font-medium text-muted" data-transcript-heading="">
        {transcriptHeading(t, info)}
      </h2>
      <div ref={scroller} onScroll={onScroll} className="min-h-0 flex-1 overflow-auto px-6 pb-4">
        <div ref={list} className="mx-auto flex max-w-content flex-col gap-1">
          {turns.length === 0 && open.text === "" ? (
            <p className="m-0 py-8 text-reading text-muted" data-empty-transcript="">
              {info?.emptyTranscript ?? ""}
            </p>
          ) : null}
          {turns.map((turn, i) => (
            <TurnView key={i} turn={turn} open={i === last ? open : null} live={live} />
          ))}
          {turns.length === 0 && open.text !== "" ? (
            <p className="m-0 py-2 text-reading text-fg">
              <OpenWords open={open} />
            </p>
          ) : null}
        </div>
      </div>
      {picking.toolbar ? <PickToolbar toolbar={picking.toolbar} live={live} onClose={picking.close} /> : null}
    </section>
  );
}

/** The open turn: what is added fades in word by word, and its part from `mutedFrom` on is muted (not yet final). */
function OpenWords({ open }: { open: OpenTurn }) {
  return <StreamingText text={open.text} mutedFrom={Math.max(0, open.mutedFrom)} data-open-turn="" />;
}

function TurnView({ turn, open, live }: { turn: Turn; open: OpenTurn | null; live: LiveAdapter }) {
  return (
    <article data-pick-at={turn.at} data-pick-who={turn.who.name} className="py-2">
      <header className="flex items-baseline gap-2">
        <SpeakerName turn={turn} live={live} />
        <time className="font-mono text-caption text-muted">{turn.at}</time>
      </header>
      <p data-pick-text="" lang={turn.lang} dir="auto" className="m-0 mt-0.5 select-text text-reading text-fg">
        {/* The open turn is the last turn's words and those still being heard: it stands in
            for the turn's text, not beside it. The last turn stays one streaming text whether
            words are pending or not, so that only new words fade in. */}
        {open ? <OpenWords open={open.text !== "" ? open : { text: turn.text, mutedFrom: turn.text.length }} /> : turn.text}
      </p>
    </article>
  );
}

const NAMEABLE = /^live-\d+$/;

function SpeakerName({ turn, live }: { turn: Turn; live: LiveAdapter }) {
  const t = useTranslator();
  const [editing, setEditing] = useState(false);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (editing) field.current?.focus();
  }, [editing]);
  const nameable = Boolean(live.nameSpeaker) && NAMEABLE.test(turn.speaker);
  if (!nameable) return <span className="text-meta font-medium text-soft">{turn.who.name}</span>;
  if (!editing) {
    return (
      <button
        type="button"
        onClick={() => setEditing(true)}
        aria-label={t("live.nameThem", turn.who.name)}
        title={t("live.nameThem", turn.who.name)}
        className="press -mx-1 rounded-control px-1 text-meta font-medium text-soft hover:bg-hover hover:text-fg"
      >
        {turn.who.name}
      </button>
    );
  }
  const save = async (e: FormEvent) => {
    e.preventDefault();
    const name = field.current?.value.trim() ?? "";
    if (name === "" || busy) {
      setEditing(false);
      return;
    }
    setBusy(true);
    let ok = false;
    try {
      ok = await live.nameSpeaker!(turn.speaker, name);
    } catch {
      ok = false;
    }
    setBusy(false);
    if (ok) setEditing(false);
    else showToast({ tone: "error", title: t("live.nameFailed"), body: t("shared.checkConnection"), lang: t.lang });
  };
  return (
    <form onSubmit={(e) => void save(e)} className="flex items-center gap-1">
      <input
        ref={field}
        defaultValue={turn.who.known ? turn.who.name : ""}
        placeholder={turn.who.name}
        aria-label={t("live.nameThem", turn.who.name)}
        maxLength={60}
        disabled={busy}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            setEditing(false);
          }
        }}
        className="h-7 w-40 rounded-control border border-line bg-field px-2 text-meta text-fg outline-none"
      />
      <button type="submit" disabled={busy} className="press h-7 rounded-pill bg-primary px-3 text-caption font-medium text-on-primary disabled:opacity-50">
        {t("live.nameSave")}
      </button>
    </form>
  );
}

/** Opens the toolbar for the words selected in `list`, and closes it again. */
function useWordPicking(list: React.RefObject<HTMLDivElement | null>, scroller: React.RefObject<HTMLDivElement | null>) {
  const t = useTranslator();
  const [toolbar, setToolbar] = useState<Toolbar | null>(null);
  const lastAction = useRef(0);
  const lastCut = useRef("");
  const texts = useRef(t);
  texts.current = t;

  const close = useCallback((clearSelection: boolean) => {
    setToolbar(null);
    setPicked(null);
    if (clearSelection) window.getSelection()?.removeAllRanges();
  }, []);

  const pick = useCallback((touch: boolean) => {
    const container = list.current;
    const selection = window.getSelection();
    if (!container || !selection || selection.isCollapsed || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    if (!container.contains(range.commonAncestorContainer) && !range.intersectsNode(container)) return;
    const all = pickedLines(container, range);
    if (all.length === 0) return;
    const { lines, cut } = cutPicked(all);
    const signature = all.map((l) => `${l.at}\u0000${l.text}`).join("\u0001");
    if (cut && lastCut.current !== signature) {
      lastCut.current = signature;
      showToast({ title: texts.current("pick.cut"), lang: texts.current.lang });
    }
    markTipSeen();
    const words: PickedWords = { lines, from: lines[0]!.at, to: lines[lines.length - 1]!.at };
    setPicked(words);
    const rect = range.getBoundingClientRect();
    const top = scroller.current?.getBoundingClientRect().top ?? 0;
    const below = touch || rect.top - top < TOP_ROOM;
    setToolbar({
      words,
      x: rect.left + rect.width / 2,
      y: below ? rect.bottom + (touch ? 22 : 8) : rect.top - 8,
      below,
    });
  }, [list, scroller]);

  useEffect(() => {
    const container = list.current;
    if (!container) return;
    let touchTimer: ReturnType<typeof setTimeout> | undefined;
    let touching = false;
    const stamp = () => (lastAction.current = Date.now());
    const onMouseUp = () => {
      stamp();
      setTimeout(() => pick(false));
    };
    const onKeyUp = (e: KeyboardEvent) => {
      stamp();
      if (e.shiftKey || e.key === "Shift" || ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a")) pick(false);
    };
    const onTouchStart = () => {
      touching = true;
      stamp();
    };
    const onSelection = () => {
      if (!touching) return;
      clearTimeout(touchTimer);
      touchTimer = setTimeout(() => {
        touching = false;
        pick(true);
      }, TOUCH_SETTLE_MS);
    };
    container.addEventListener("mouseup", onMouseUp);
    container.addEventListener("keyup", onKeyUp);
    container.addEventListener("touchstart", onTouchStart, { passive: true });
    document.addEventListener("selectionchange", onSelection);
    return () => {
      clearTimeout(touchTimer);
      container.removeEventListener("mouseup", onMouseUp);
      container.removeEventListener("keyup", onKeyUp);
      container.removeEventListener("touchstart", onTouchStart);
      document.removeEventListener("selectionchange", onSelection);
    };
  }, [list, pick]);

  useEffect(() => {
    if (!toolbar) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close(true);
      else lastAction.current = Date.now();
    };
    const onClick = (e: MouseEvent) => {
      if ((e.target as Element | null)?.closest?.("[data-pick-toolbar]")) return;
      if (Date.now() - lastAction.current < CLICK_GRACE_MS) return;
      close(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("click", onClick);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("click", onClick);
    };
  }, [toolbar, close]);

  useEffect(() => () => setPicked(null), []);
  return { toolbar, close: () => close(true) };
}

const NO_ID = () => null;

function PickToolbar({ toolbar, live, onClose }: { toolbar: Toolbar; live: LiveAdapter; onClose: () => void }) {
  const t = useTranslator();
  const store = useAssistantChats();
  const recordingId = (live.useRecordingId ?? NO_ID)();
  const [done, setDone] = useState<"notes" | "copied" | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const finishWith = (what: "notes" | "copied") => {
    setDone(what);
    clearTimeout(timer.current);
    timer.current = setTimeout(onClose, DONE_MS);
  };
  const { lines } = toolbar.words;
  const addToNotes = () => {
    if (!live.addNote) {
      showToast({ title: t("live.notesNotHere"), lang: t.lang });
      return;
    }
    live.addNote(`${lines[0]!.at} “${lines.map((l) => l.text).join(" ")}”`);
    finishWith("notes");
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(lines.map((l) => l.text).join("\n"));
      finishWith("copied");
    } catch {
      showToast({ tone: "error", title: t("pick.copyFailed"), lang: t.lang });
    }
  };
  const askNow = () => {
    if (!store) return;
    const words = toolbar.words;
    onClose();
    if (askLive(store, "", words, recordingId)) return;
    setHeld(words);
    showToast({ title: t("liveAsk.stillAnswering"), lang: t.lang });
  };
  const askAbout = () => {
    const words = toolbar.words;
    onClose();
    setHeld(words);
  };
  const button = "press h-8 rounded-pill px-3 text-meta font-medium text-fg hover:bg-hover disabled:opacity-60";
  return (
    <div
      role="toolbar"
      aria-label={t("pick.toolbar")}
      data-pick-toolbar=""
      style={{ left: toolbar.x, top: toolbar.y, transform: toolbar.below ? "translateX(-50%)" : "translate(-50%, -100%)" }}
      className="zuvo-fade fixed z-[2147470000] flex items-center gap-1 rounded-pill bg-card p-1 shadow-card"
    >
      {store ? (
        <>
          <button type="button" className={button} disabled={done !== null} onClick={askNow}>
            {t("liveAsk.ask")}
          </button>
          <button type="button" className={button} disabled={done !== null} onClick={askAbout}>
            {t("liveAsk.askAboutIt")}
          </button>
        </>
      ) : null}
      <button type="button" className={button} disabled={done !== null} onClick={addToNotes}>
        {done === "notes" ? t("pick.inNotes") : t("pick.addToNotes")}
      </button>
      <button type="button" className={cn(button)} disabled={done !== null} onClick={() => void copy()}>
        {done === "copied" ? t("pick.copied") : t("pick.copy")}
      </button>
    </div>
  );
}
