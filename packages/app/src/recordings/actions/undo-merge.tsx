// "Undo merge": the recordings it was made of come back and this merged one is deleted.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { ConfirmDialog, showToast } from "@zuvo/ui";
import { useState } from "react";
import { useTranslator } from "../../i18n/react";
import { usePlatform } from "../../platform";
import { attempt } from "../../i18n/translator";
import { addActionsTexts } from "../../i18n/catalogs/actions-en";

addActionsTexts();

export const UNMERGE_TOAST_ID = "recording-unmerge";

export interface UndoMergeDialogProps {
  recording: { id: string; mergedFrom?: number };
  onClose: () => void;
}

export function UndoMergeDialog({ recording, onClose }: UndoMergeDialogProps) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const { push } = usePlatform().useRouter();
  const [busy, setBusy] = useState(false);

  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    const failure = await attempt(() => client.recordings.unmerge({ id: recording.id }));
    setBusy(false);
    if (failure !== null) {
      showToast({ id: UNMERGE_TOAST_ID, tone: "error", title: t("recordings.unmergeFailed"), body: failure });
      return;
    }
    invalidate("recordings.");
    showToast({ id: UNMERGE_TOAST_ID, tone: "success", title: t("recordings.unmerged") });
    onClose();
    push("/app/recordings");
  };

  return (
    <ConfirmDialog
      open
      title={t("recordingActions.undoMergeTitle")}
      description={t("recordingActions.undoMergeText", recording.mergedFrom ?? 0)}
      confirmLabel={t("recordingActions.undoMerge")}
      cancelLabel={t("common.cancel")}
      initialFocus="cancel"
      busy={busy}
      onConfirm={() => void confirm()}
      onCancel={() => !busy && onClose()}
    />
  );
}
