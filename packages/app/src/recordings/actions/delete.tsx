// Deleting recordings: the one dialog the list and the recording page share, and the page's own
// deletion of its recording.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { ConfirmDialog, showToast } from "@zuvo/ui";
import { useEffect, useRef, useState } from "react";
import { useTranslator } from "../../i18n/react";
import { usePlatform } from "../../platform";
import { deleteOutcome } from "../model";
import { attempt } from "../../i18n/translator";

export const PAGE_DELETE_TOAST_ID = "recording-delete";

export interface DeleteRecordingsDialogProps {
  open: boolean;
  /** How many recordings go. */
  count: number;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

/** "Delete this recording?" / "Delete <n> recordings?", Cancel focused. */
export function DeleteRecordingsDialog({ open, count, busy, onConfirm, onCancel }: DeleteRecordingsDialogProps) {
  const t = useTranslator();
  return (
    <ConfirmDialog
      open={open}
      title={count === 1 ? t("recordings.deleteOneTitle") : t("recordings.deleteManyTitle", count)}
      description={count === 1 ? t("recordings.deleteOneText") : t("recordings.deleteManyText")}
      confirmLabel={t("recordings.delete")}
      cancelLabel={t("common.cancel")}
      tone="destructive"
      initialFocus="cancel"
      busy={busy}
      onConfirm={onConfirm}
      onCancel={() => !busy && onCancel()}
    />
  );
}

export interface DeleteRecordingDialogProps {
  recording: { id: string; title: string };
  onClose: () => void;
}

/** The page's deletion: after it went through, the list opens unless the page was left meanwhile. */
export function DeleteRecordingDialog({ recording, onClose }: DeleteRecordingDialogProps) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const { push } = usePlatform().useRouter();
  const [busy, setBusy] = useState(false);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    const failure = await attempt(() => client.recordings.delete({ id: recording.id }));
    const outcome = deleteOutcome([failure === null ? { id: recording.id, ok: true } : { id: recording.id, ok: false, reason: failure }]);
    showToast({
      id: PAGE_DELETE_TOAST_ID,
      tone: outcome.tone,
      title: t(outcome.key, ...outcome.args),
      body: outcome.reason ?? (recording.title || t("shared.untitled")),
    });
    invalidate("recordings.");
    if (!shown.current) return;
    setBusy(false);
    onClose();
    if (failure === null) push("/app/recordings");
  };

  return <DeleteRecordingsDialog open count={1} busy={busy} onConfirm={() => void confirm()} onCancel={onClose} />;
}
