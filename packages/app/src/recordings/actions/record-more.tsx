// "Record more" (where the host records more into a finished recording): refused while another
// recording runs here or until the notes are written; the dialog shows the length so far and the
// same source switch as the start dialog, and confirming starts a new run into this recording.
import { ConfirmDialog, showToast } from "@zuvo/ui";
import { useState } from "react";
import { useTranslator } from "../../i18n/react";
import { SourceSwitch } from "../../live/start-dialog";
import { offersSound, storeMeetingChoice, storedMeetingChoice } from "../../live/source-choice";
import { usePlatform } from "../../platform";
import { lengthText, type RecordingStatus } from "../model";
import { recordMoreRefusal } from "./rules";
import { addActionsTexts } from "../../i18n/catalogs/actions-en";

addActionsTexts();

export const RECORD_MORE_TOAST_ID = "recording-record-more";

/** Shows why recording more can't start now; true when it can. */
export function mayRecordMore(t: (key: string) => string, runningHere: boolean, status: RecordingStatus): boolean {
  const refusal = recordMoreRefusal(runningHere, status);
  if (refusal === null) return true;
  showToast({ id: RECORD_MORE_TOAST_ID, tone: "error", title: t(refusal) });
  return false;
}

export interface RecordMoreDialogProps {
  recording: { id: string; durationMs: number };
  onClose: () => void;
}

export function RecordMoreDialog({ recording, onClose }: RecordMoreDialogProps) {
  const t = useTranslator();
  const platform = usePlatform();
  const live = platform.live;
  const router = platform.useRouter();
  const sound = offersSound(live);
  const [meeting, setMeeting] = useState(() => storedMeetingChoice(live));
  const [busy, setBusy] = useState(false);
  const length = lengthText(recording.durationMs);

  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    try {
      if (!live?.start) throw new Error(t("shell.startNotHere"));
      await live.start({ into: recording.id, meeting: sound && meeting });
    } catch (error) {
      setBusy(false);
      const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
      showToast({ id: RECORD_MORE_TOAST_ID, tone: "error", title: t("recordingActions.recordMoreFailed"), body: message || t("shell.tryAgainSoon") });
      return;
    }
    onClose();
    router.push("/app/record");
  };

  return (
    <ConfirmDialog
      open
      title={t("recordingActions.recordMoreTitle")}
      description={t("recordingActions.recordMoreText")}
      facts={
        <dl className="m-0 flex gap-2" data-record-more-facts="">
          <dt className="text-muted">{t("recordingActions.lengthSoFar")}</dt>
          <dd className="m-0 text-fg">{t(length.key, ...length.args)}</dd>
        </dl>
      }
      confirmLabel={t("recordingActions.recordMore")}
      cancelLabel={t("common.cancel")}
      busy={busy}
      onConfirm={() => void confirm()}
      onCancel={() => !busy && onClose()}
    >
      {sound && live ? (
        <SourceSwitch
          live={live}
          meeting={meeting}
          onChange={(next) => {
            setMeeting(next);
            storeMeetingChoice(next);
          }}
        />
      ) : null}
    </ConfirmDialog>
  );
}
