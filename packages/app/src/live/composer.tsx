// The composer at the transcript's foot: a note stamped with the recording's time, a marked
// moment, or a question for the assistant about what was said so far (with the words held from
// the transcript); the word-picking tip, or the words held, above it.
import { X } from "@zuvo/icons";
import { cn, showToast, useFramesLater } from "@zuvo/ui";
import { useEffect, useId, useLayoutEffect, useRef, useState, type FormEvent, type KeyboardEvent, type RefObject } from "react";
import { useAssistantChats } from "../assistant/context";
import { useTranslator } from "../i18n/react";
import type { LiveAdapter } from "../platform";
import { askLive, askPlaceholderKey } from "./ask";
import { clockText } from "./clock";
import { currentHeld, setHeld, useHeld, usePicked, type PickedWords } from "./picked";
import { PICK_TIP_KEY } from "./transcript";
import { addChatTexts } from "../i18n/catalogs/chats-en";

addChatTexts();

const ZERO = () => 0;
const NO_ID = () => null;

function tipClosed(): boolean {
  try {
    return localStorage.getItem(PICK_TIP_KEY) === "1";
  } catch {
    return false;
  }
}

/** "Select any words to ask about them", until closed or words were picked, once there is a turn. */
export function PickTip({ turns }: { turns: number }) {
  const t = useTranslator();
  const picked = usePicked();
  const held = useHeld();
  const [closed, setClosed] = useState(tipClosed);
  if (closed || picked || held || turns === 0 || tipClosed()) return null;
  const close = () => {
    try {
      localStorage.setItem(PICK_TIP_KEY, "1");
    } catch {
      // shown again next time
    }
    setClosed(true);
  };
  return (
    <div className="mx-auto flex w-full max-w-composer items-center gap-2 px-3 pb-1 text-meta text-muted" data-pick-tip="">
      <span className="min-w-0 flex-1">{t("live.tip")}</span>
      <button type="button" onClick={close} aria-label={t("live.closeTip")} title={t("live.closeTip")} className="press flex size-6 items-center justify-center rounded-control hover:bg-hover hover:text-fg">
        <X />
      </button>
    </div>
  );
}

/** "Asking about": the held words with their speaker and time, and the button that lets them go. */
function HeldWords({ words }: { words: PickedWords }) {
  const t = useTranslator();
  const first = words.lines[0]!;
  const when = words.from === words.to ? words.from : `${words.from}–${words.to}`;
  return (
    <div className="mb-2 flex items-start gap-2 rounded-card bg-card p-3 shadow-quiet" data-held-words="">
      <div className="min-w-0 flex-1">
        <p className="m-0 text-caption font-medium text-muted">
          {t("liveAsk.askingAbout")} · <span dir="auto">{first.who}</span> · <span className="font-mono">{when}</span>
        </p>
        <p className="m-0 mt-1 line-clamp-2 text-meta text-fg" dir="auto">
          {words.lines.map((l) => l.text).join(" ")}
        </p>
      </div>
      <button
        type="button"
        onClick={() => setHeld(null)}
        aria-label={t("liveAsk.dropWords")}
        title={t("liveAsk.dropWords")}
        className="press flex size-6 shrink-0 items-center justify-center rounded-control text-muted hover:bg-hover hover:text-fg"
      >
        <X />
      </button>
    </div>
  );
}

type Mode = "note" | "ask";

/**
 * The field, whose placeholder carries the recording's time: it alone renders when the second
 * changes, and keeps the second it shows in `now` for the note saved or the moment marked.
 */
function NoteField({
  live,
  field,
  now,
  askPlaceholder,
  label,
  value,
  onChange,
  onKeyDown,
}: {
  live: LiveAdapter;
  field: RefObject<HTMLTextAreaElement | null>;
  now: { current: number };
  /** The placeholder while asking; the note's placeholder with the time otherwise. */
  askPlaceholder: string | null;
  label: string;
  value: string;
  onChange(value: string): void;
  onKeyDown(e: KeyboardEvent<HTMLTextAreaElement>): void;
}) {
  const t = useTranslator();
  const seconds = (live.useSeconds ?? ZERO)();
  useLayoutEffect(() => {
    now.current = seconds;
  }, [now, seconds]);
  // drawn after the clocks (header, then sidebar), so the three are not repainted as one box
  const placeholderTime = useFramesLater(clockText(seconds, t.lang), 3);
  return (
    <textarea
      ref={field}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onKeyDown}
      rows={1}
      dir="auto"
      aria-label={label}
      placeholder={askPlaceholder ?? t("live.notePlaceholder", placeholderTime)}
      // one line high, and sized apart from its text: the placeholder changes every second and
      // would otherwise lay out and repaint the page around the field
      className="h-[calc(1lh+1rem)] min-h-9 flex-1 resize-none bg-transparent px-2 py-2 text-input text-fg outline-none [contain:strict] placeholder:text-muted"
    />
  );
}

export function Composer({ live, wide }: { live: LiveAdapter; wide: boolean }) {
  const t = useTranslator();
  const now = useRef(0);
  const recordingId = (live.useRecordingId ?? NO_ID)();
  const store = useAssistantChats();
  const held = useHeld();
  const [mode, setMode] = useState<Mode>("note");
  const [text, setText] = useState("");
  const [announcement, setAnnouncement] = useState("");
  const field = useRef<HTMLTextAreaElement>(null);
  const label = useId();
  const modeLabel = useId();
  const asking = mode === "ask" && store !== null;

  // words held stay with this page: a later recording starts without them
  useEffect(() => () => setHeld(null), []);
  // words held from the transcript turn the composer to asking about them
  useEffect(() => {
    if (!held || !store) return;
    setMode("ask");
    field.current?.focus();
  }, [held, store]);

  const keep = (note: string, announce: string): boolean => {
    if (!live.addNote) {
      showToast({ title: t("live.notesNotHere"), lang: t.lang });
      return false;
    }
    live.addNote(note);
    setAnnouncement(announce);
    return true;
  };
  const ask = () => {
    if (!store) return;
    const words = currentHeld();
    if (text.trim() === "" && !words) return;
    const typed = text;
    setText("");
    setHeld(null);
    if (askLive(store, typed, words, recordingId)) return;
    // not taken (an answer still comes): the question and its words wait here
    setText(typed);
    setHeld(words);
  };
  const save = (e: FormEvent) => {
    e.preventDefault();
    if (asking) return ask();
    const clean = text.replace(/\s+/g, " ").trim();
    if (clean === "") return;
    const time = clockText(now.current, t.lang);
    if (keep(`${time} ${clean}`, t("live.noteSaved", time))) setText("");
  };
  // the note is data kept with the recording: without the no-break joins of shown texts
  const mark = () => {
    const time = clockText(now.current, t.lang);
    keep(`${time} ${t.raw("live.markedText")}`, t("live.momentMarked", time));
  };
  const canSend = text.trim() !== "" || (asking && held !== null);

  return (
    <form onSubmit={save} className="mx-auto w-full max-w-composer px-3 pb-3" aria-labelledby={label} data-live-composer={mode}>
      <span id={label} className="sr-only">
        {t("live.composerLabel")}
      </span>
      {asking && held ? <HeldWords words={held} /> : null}
      <div className="flex items-end gap-2 rounded-composer bg-field p-2 shadow-quiet">
        {store ? (
          <div role="radiogroup" aria-labelledby={modeLabel} className="flex shrink-0 self-center rounded-pill bg-chip p-[3px]">
            <span id={modeLabel} className="sr-only">
              {t("liveAsk.mode")}
            </span>
            {(["note", "ask"] as const).map((m) => (
              <button
                key={m}
                type="button"
                role="radio"
                aria-checked={mode === m}
                onClick={() => setMode(m)}
                className={cn("press h-7 rounded-pill px-3 text-meta", mode === m ? "bg-card font-medium text-fg shadow-quiet" : "text-soft hover:text-fg")}
              >
                {t(m === "note" ? "liveAsk.note" : "liveAsk.ask")}
              </button>
            ))}
          </div>
        ) : null}
        <NoteField
          live={live}
          field={field}
          now={now}
          askPlaceholder={asking ? t(`liveAsk.${askPlaceholderKey(held !== null, recordingId)}`) : null}
          label={t("live.composerLabel")}
          value={text}
          onChange={setText}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) save(e);
          }}
        />
        {wide ? (
          <button type="button" onClick={mark} className="press h-9 shrink-0 rounded-pill border border-line px-3 text-meta text-soft hover:bg-hover hover:text-fg">
            {t("live.markMoment")}
          </button>
        ) : null}
        <button type="submit" disabled={!canSend} className="press h-9 shrink-0 rounded-pill bg-primary px-4 text-label font-medium text-on-primary shadow-primary disabled:opacity-50">
          {asking ? t("liveAsk.ask") : t("live.saveNote")}
        </button>
      </div>
      <p role="status" aria-live="polite" className="sr-only" data-composer-status="">
        {announcement}
      </p>
    </form>
  );
}
