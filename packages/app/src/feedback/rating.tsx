// The rating buttons of an answer or a summary and, under a bad rating, the form "What went
// wrong?": its reasons, a note, whether to include the rated text, and "Send feedback".
import { useClient } from "@zuvo/api-client";
import { ThumbsDown, ThumbsUp } from "@zuvo/icons";
import { cn, showToast } from "@zuvo/ui";
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { useTranslator } from "../i18n/react";
import { FEEDBACK_REASONS, FeedbackRater, NOTE_MAX, type FeedbackDetails, type FeedbackKind, type FeedbackReason, type Give, type Rating } from "./rater";
import { addChatTexts } from "../i18n/catalogs/chats-en";

addChatTexts();

export interface FeedbackRatingProps {
  kind: FeedbackKind;
  targetId: string;
  /** The earlier rating read with `feedback.of` (undefined: not known yet). */
  loaded: Rating | null | undefined;
  /** The buttons' names: "Good answer" / "Bad answer" or "Good summary" / "Poor summary". */
  labels: { up: string; down: string };
  /** The id of the toasts this rating shows. */
  toastId: string;
  /** A data attribute's name marking the buttons, holding the shown rating. */
  mark: string;
  /** The service took a rating (to keep the cached ratings in step). */
  onSaved?: (rating: Rating | null) => void;
}

export function FeedbackRating({ kind, targetId, loaded, labels, toastId, mark, onSaved }: FeedbackRatingProps) {
  const t = useTranslator();
  const client = useClient();
  const [rating, setRating] = useState<Rating | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const downButton = useRef<HTMLButtonElement>(null);
  const latest = useRef({ t, toastId, onSaved });
  latest.current = { t, toastId, onSaved };
  const rater = useMemo(
    () =>
      new FeedbackRater(client.feedback.give as Give, kind, targetId, {
        change: setRating,
        failed: () => showToast({ id: latest.current.toastId, tone: "error", title: latest.current.t("feedback.failed") }),
        saved: (r) => latest.current.onSaved?.(r),
      }),
    [client, kind, targetId],
  );
  useEffect(() => {
    if (loaded !== undefined) rater.load(loaded);
  }, [rater, loaded]);

  const press = (value: Rating) => {
    const clearing = rater.rating === value;
    setFormOpen(value === "down" && !clearing);
    void rater.press(value);
  };
  const send = async (details: FeedbackDetails) => {
    const ok = await rater.sendDetails(details);
    if (ok) {
      setFormOpen(false);
      showToast({ id: toastId, tone: "success", title: t("feedback.thanks") });
    }
    return ok;
  };

  return (
    <>
      <div className="flex items-center gap-0.5" {...{ [`data-${mark}`]: rating ?? "" }}>
        {(["up", "down"] as const).map((value) => {
          const on = rating === value;
          const Icon = value === "up" ? ThumbsUp : ThumbsDown;
          return (
            <button
              key={value}
              ref={value === "down" ? downButton : undefined}
              type="button"
              aria-pressed={on}
              aria-expanded={value === "down" ? formOpen : undefined}
              aria-label={labels[value]}
              title={labels[value]}
              className={cn("press flex size-8 items-center justify-center rounded-full hover:bg-hover", on ? "bg-chip text-fg" : "text-soft hover:text-fg")}
              onClick={() => press(value)}
            >
              <Icon size={16} weight={on ? "fill" : "regular"} aria-hidden="true" />
            </button>
          );
        })}
      </div>
      {formOpen ? <WhatWentWrong
          kind={kind}
          onSend={send}
          onClose={() => {
            setFormOpen(false);
            downButton.current?.focus();
          }}
        /> : null}
    </>
  );
}

const REASON_KEYS: Record<FeedbackReason, string> = {
  wrong: "feedback.wrong",
  missed: "feedback.missed",
  notMine: "feedback.notMine",
  tooLong: "feedback.tooLong",
  tooShort: "feedback.tooShort",
  other: "feedback.other",
};

/** "What went wrong?": reasons, a note of at most 2,000 characters and the check box; Escape closes it. */
export function WhatWentWrong({ kind, onSend, onClose }: { kind: FeedbackKind; onSend: (details: FeedbackDetails) => Promise<boolean>; onClose: () => void }) {
  const t = useTranslator();
  const [reasons, setReasons] = useState<FeedbackReason[]>([]);
  const [note, setNote] = useState("");
  const [share, setShare] = useState(false);
  const [sending, setSending] = useState(false);
  const box = useRef<HTMLFormElement>(null);
  const ids = { title: useId(), note: useId() };
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const form = box.current;
    if (!form) return;
    form.querySelector<HTMLElement>("input")?.focus();
    // a native listener: it runs before those of the panels around the form, which Escape would close
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close.current();
    };
    form.addEventListener("keydown", onKey);
    return () => form.removeEventListener("keydown", onKey);
  }, []);
  const toggle = (reason: FeedbackReason) => setReasons((now) => (now.includes(reason) ? now.filter((r) => r !== reason) : [...now, reason]));
  return (
    <form
      ref={box}
      aria-labelledby={ids.title}
      data-feedback-form=""
      className="flex basis-full flex-col gap-3 rounded-card bg-chip p-4"
      onSubmit={(e) => {
        e.preventDefault();
        if (sending) return;
        setSending(true);
        void onSend({ reasons, note, share }).finally(() => setSending(false));
      }}
    >
      <h3 id={ids.title} className="m-0 text-ui font-semibold">
        {t("feedback.whatWentWrong")}
      </h3>
      <div className="flex flex-wrap gap-2">
        {FEEDBACK_REASONS.map((reason) => (
          <label
            key={reason}
            className={cn(
              "press flex cursor-pointer items-center gap-1.5 rounded-pill border px-3 py-1 text-meta has-[:focus-visible]:ring-2",
              reasons.includes(reason) ? "border-primary bg-card text-fg" : "border-line text-soft hover:text-fg",
            )}
          >
            <input type="checkbox" className="sr-only" checked={reasons.includes(reason)} onChange={() => toggle(reason)} />
            {t(REASON_KEYS[reason])}
          </label>
        ))}
      </div>
      <div>
        <label htmlFor={ids.note} className="mb-1.5 block text-meta font-medium text-soft">
          {t("feedback.note")}
        </label>
        <textarea
          id={ids.note}
          value={note}
          rows={3}
          maxLength={NOTE_MAX}
          dir="auto"
          onChange={(e) => setNote(e.currentTarget.value.slice(0, NOTE_MAX))}
          className="w-full resize-y rounded-item border border-line bg-card px-3 py-2 text-body text-fg"
        />
      </div>
      <label className="flex items-start gap-2 text-meta">
        <input type="checkbox" checked={share} onChange={(e) => setShare(e.currentTarget.checked)} className="mt-0.5" />
        <span>{t(kind === "answer" ? "feedback.shareAnswer" : "feedback.shareSummary")}</span>
      </label>
      <div className="flex justify-end">
        <button type="submit" disabled={sending} className="press h-9 rounded-pill bg-primary px-4 text-label font-medium text-on-primary disabled:opacity-50">
          {t("feedback.send")}
        </button>
      </div>
    </form>
  );
}
