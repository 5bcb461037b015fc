// The composer at the transcript's foot: a note stamped with the recording's time, a marked
// moment, and the word-picking tip above it.
import { X } from "@zuvo/icons";
import { showToast } from "@zuvo/ui";
import { useId, useState, type FormEvent } from "react";
import { useTranslator } from "../i18n/react";
import type { LiveAdapter } from "../platform";
import { clockText } from "./clock";
import { usePicked } from "./picked";
import { PICK_TIP_KEY } from "./transcript";

const ZERO = () => 0;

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
  const [closed, setClosed] = useState(tipClosed);
  if (closed || picked || turns === 0 || tipClosed()) return null;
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

export function Composer({ live, wide }: { live: LiveAdapter; wide: boolean }) {
  const t = useTranslator();
  const seconds = (live.useSeconds ?? ZERO)();
  const [text, setText] = useState("");
  const [announcement, setAnnouncement] = useState("");
  const label = useId();
  const time = clockText(seconds, t.lang);

  const keep = (note: string, announce: string): boolean => {
    if (!live.addNote) {
      showToast({ title: t("live.notesNotHere"), lang: t.lang });
      return false;
    }
    live.addNote(note);
    setAnnouncement(announce);
    return true;
  };
  const save = (e: FormEvent) => {
    e.preventDefault();
    const clean = text.replace(/\s+/g, " ").trim();
    if (clean === "") return;
    if (keep(`${time} ${clean}`, t("live.noteSaved", time))) setText("");
  };
  // the note is data kept with the recording: without the no-break joins of shown texts
  const mark = () => keep(`${time} ${t.raw("live.markedText")}`, t("live.momentMarked", time));

  return (
    <form onSubmit={save} className="mx-auto w-full max-w-composer px-3 pb-3" aria-labelledby={label}>
      <span id={label} className="sr-only">
        {t("live.composerLabel")}
      </span>
      <div className="flex items-end gap-2 rounded-composer bg-field p-2 shadow-quiet">
        <textarea
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) save(e);
          }}
          rows={1}
          aria-label={t("live.composerLabel")}
          placeholder={t("live.notePlaceholder", time)}
          className="max-h-40 min-h-9 flex-1 resize-none bg-transparent px-2 py-2 text-input text-fg outline-none placeholder:text-muted"
        />
        {wide ? (
          <button type="button" onClick={mark} className="press h-9 shrink-0 rounded-pill border border-line px-3 text-meta text-soft hover:bg-hover hover:text-fg">
            {t("live.markMoment")}
          </button>
        ) : null}
        <button type="submit" disabled={text.trim() === ""} className="press h-9 shrink-0 rounded-pill bg-primary px-4 text-label font-medium text-on-primary shadow-primary disabled:opacity-50">
          {t("live.saveNote")}
        </button>
      </div>
      <p role="status" aria-live="polite" className="sr-only" data-composer-status="">
        {announcement}
      </p>
    </form>
  );
}
