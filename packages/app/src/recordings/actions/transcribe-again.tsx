// "Transcribe again": at least one reason must be chosen, with an optional note; the recording's
// length says how many minutes it uses again.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { ConfirmDialog, showToast } from "@zuvo/ui";
import { useId, useState } from "react";
import { useTranslator } from "../../i18n/react";
import { lengthText } from "../model";
import { attempt } from "../../i18n/translator";
import { NOTE_MAX, TRANSCRIBE_REASONS, transcribeAgainInput, type TranscribeReason } from "./rules";
import { addActionsTexts } from "../../i18n/catalogs/actions-en";

addActionsTexts();

export const TRANSCRIBE_TOAST_ID = "recording-transcribe-again";

const REASON_KEYS: Record<TranscribeReason, string> = {
  speakers: "recordingActions.reasonSpeakers",
  words: "recordingActions.reasonWords",
  language: "recordingActions.reasonLanguage",
  missing: "recordingActions.reasonMissing",
  other: "recordingActions.reasonOther",
};

export interface TranscribeAgainDialogProps {
  recording: { id: string; durationMs: number };
  onClose: () => void;
  /** Runs after the service took the request. */
  onDone?: () => void;
}

export function TranscribeAgainDialog({ recording, onClose, onDone }: TranscribeAgainDialogProps) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const why = useId();
  const noteId = useId();
  const [reasons, setReasons] = useState<ReadonlySet<TranscribeReason>>(new Set());
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const input = transcribeAgainInput(recording.id, reasons, note);
  const length = lengthText(recording.durationMs);

  const toggle = (reason: TranscribeReason) =>
    setReasons((before) => {
      const next = new Set(before);
      if (!next.delete(reason)) next.add(reason);
      return next;
    });

  const confirm = async () => {
    if (busy || input === null) return;
    setBusy(true);
    const failure = await attempt(() => client.recordings.transcribeAgain(input));
    setBusy(false);
    if (failure !== null) {
      showToast({ id: TRANSCRIBE_TOAST_ID, tone: "error", title: t("recordingActions.transcribeFailed"), body: failure });
      return;
    }
    invalidate("recordings.");
    showToast({ id: TRANSCRIBE_TOAST_ID, tone: "success", title: t("recordingActions.transcribing") });
    onClose();
    onDone?.();
  };

  return (
    <ConfirmDialog
      open
      title={t("recordingActions.transcribeTitle")}
      description={t("recordingActions.transcribeText", t(length.key, ...length.args))}
      confirmLabel={t("recordingActions.transcribeAgain")}
      cancelLabel={t("common.cancel")}
      busy={busy || input === null}
      onConfirm={() => void confirm()}
      onCancel={() => !busy && onClose()}
    >
      <fieldset className="m-0 flex flex-col gap-1.5 border-0 p-0" aria-describedby={why}>
        <legend id={why} className="mb-1.5 p-0 text-meta font-medium text-soft">
          {t("recordingActions.why")}
        </legend>
        {TRANSCRIBE_REASONS.map((reason) => (
          <label key={reason} className="flex items-center gap-2 text-body text-fg">
            <input
              type="checkbox"
              checked={reasons.has(reason)}
              onChange={() => toggle(reason)}
              className="size-4 accent-[var(--color-primary)]"
              data-reason={reason}
            />
            {t(REASON_KEYS[reason])}
          </label>
        ))}
      </fieldset>
      <label htmlFor={noteId} className="mt-3 mb-1.5 block text-meta font-medium text-soft">
        {t("recordingActions.note")}
      </label>
      <textarea
        id={noteId}
        value={note}
        maxLength={NOTE_MAX}
        rows={3}
        dir="auto"
        onChange={(e) => setNote(e.currentTarget.value)}
        className="w-full resize-none rounded-item border border-line bg-card px-3 py-2 text-body text-fg"
      />
    </ConfirmDialog>
  );
}
