// "Rename": the title field (at most 200 characters, runs of white space made single); Enter
// saves unless an input method is composing; an unchanged title just closes.
import { ConfirmDialog } from "@zuvo/ui";
import { useId, useState } from "react";
import { useTranslator } from "../../i18n/react";
import { TITLE_MAX } from "../model";
import { useRename } from "../page-data";
import { addActionsTexts } from "../../i18n/catalogs/actions-en";

addActionsTexts();

export interface RenameDialogProps {
  recording: { id: string; title: string };
  onClose: () => void;
}

export function RenameDialog({ recording, onClose }: RenameDialogProps) {
  const t = useTranslator();
  const field = useId();
  const [text, setText] = useState(recording.title);
  const { rename, pending } = useRename(recording.id, recording.title);
  const save = async () => {
    if (pending) return;
    if ((await rename(text)) !== "failed") onClose();
  };
  return (
    <ConfirmDialog
      open
      title={t("recordingActions.renameTitle")}
      confirmLabel={t("recordingActions.save")}
      cancelLabel={t("common.cancel")}
      initialFocus="field"
      busy={pending}
      onConfirm={() => void save()}
      onCancel={() => !pending && onClose()}
    >
      <label htmlFor={field} className="mb-1.5 block text-meta font-medium text-soft">
        {t("recordingActions.titleField")}
      </label>
      <input
        id={field}
        value={text}
        maxLength={TITLE_MAX}
        dir="auto"
        onChange={(e) => setText(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
          e.preventDefault();
          void save();
        }}
        className="h-10 w-full rounded-item border border-line bg-card px-3 text-body text-fg"
        data-rename-field=""
      />
    </ConfirmDialog>
  );
}
