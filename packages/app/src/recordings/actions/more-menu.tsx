// The recording page's "More" menu and the dialogs its entries open.
import { ArrowClockwise, ArrowCounterClockwise, DotsThree, Envelope, Export, FileAudio, Microphone, PencilSimple, Stack, Trash, Users } from "@zuvo/icons";
import { PillButton, cn } from "@zuvo/ui";
import { useId, useRef, useState, type ReactNode } from "react";
import { useFrame } from "../../frame/overlays";
import { useTranslator } from "../../i18n/react";
import { usePlatform, useRecordingActive } from "../../platform";
import { startLineSelection } from "../../speakers/selection";
import { handRecordingToMerge } from "../handoff";
import { useDismiss } from "../dismiss";
import { ExportDialog, type ExportRecording } from "../export/export-dialog";
import { useNarrowHeader } from "../export/export-button";
import { FollowUpDialog } from "../export/follow-up-dialog";
import { useAddFile } from "./add-file";
import { DeleteRecordingDialog } from "./delete";
import { RecordMoreDialog, mayRecordMore } from "./record-more";
import { RenameDialog } from "./rename";
import { mayDraftFollowUp, moreEntries, type ActionRecording, type MoreEntry } from "./rules";
import { TranscribeAgainDialog } from "./transcribe-again";
import { UndoMergeDialog } from "./undo-merge";
import { addActionsTexts } from "../../i18n/catalogs/actions-en";
import { addExportTexts } from "../../i18n/catalogs/export-en";

addActionsTexts();
addExportTexts();

/** The recording as `recordings.get` answers it; these are the fields the menu reads. */
export interface MoreMenuRecording extends ActionRecording, Omit<ExportRecording, "transcript"> {
  /** The recording's workspace (null: the personal space). */
  organizationId: string | null;
}

export interface RecordingMoreMenuProps {
  recording: MoreMenuRecording;
  /** Reads the recording again (after it was transcribed again or a file was added). */
  reload?: () => void;
  /** A translation is shown: "Change who spoke" is left out. */
  translated?: boolean;
  /** Runs before the transcript is asked to start picking lines ("Change who spoke"): the page shows its Transcript tab. */
  onChangeWhoSpoke?: () => void;
}

type Dialog = "export" | "rename" | "transcribeAgain" | "followUp" | "recordMore" | "undoMerge" | "delete" | null;

const ICONS: Record<MoreEntry, ReactNode> = {
  export: <Export />,
  rename: <PencilSimple />,
  changeWhoSpoke: <Users />,
  transcribeAgain: <ArrowClockwise />,
  followUp: <Envelope />,
  recordMore: <Microphone />,
  addRecording: <FileAudio />,
  mergeWith: <Stack />,
  undoMerge: <ArrowCounterClockwise />,
  delete: <Trash />,
};

const LABELS: Record<MoreEntry, string> = {
  export: "recordingExport.export",
  rename: "recordingActions.rename",
  changeWhoSpoke: "recordingActions.changeWhoSpoke",
  transcribeAgain: "recordingActions.transcribeAgain",
  followUp: "recordingExport.followUp",
  recordMore: "recordingActions.recordMore",
  addRecording: "recordingActions.addRecording",
  mergeWith: "recordingActions.mergeWith",
  undoMerge: "recordingActions.undoMerge",
  delete: "recordingActions.deleteRecording",
};

/**
 * "More": export (when the header has no room for it), rename, change who spoke, transcribe again,
 * follow-up email, record more (where the host records), add a recording, merge with…, undo merge
 * and delete. Entries whose work the application does
 * not have yet are not listed.
 */
export function RecordingMoreMenu({ recording, reload, translated, onChangeWhoSpoke }: RecordingMoreMenuProps) {
  const t = useTranslator();
  const platform = usePlatform();
  const frame = useFrame();
  const { push } = platform.useRouter();
  const runningHere = useRecordingActive();
  const recordsMore = Boolean(platform.live?.recordsMore && platform.live.start);
  const addFile = useAddFile(recording.id, reload);
  const [open, setOpen] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const box = useRef<HTMLDivElement>(null);
  const menuId = useId();
  const finished = recording.status === "ready" || recording.status === "failed";
  const exportInMenu = useNarrowHeader();
  const drafts = mayDraftFollowUp(recording);

  useDismiss(open, box, () => setOpen(false));

  const choose = (entry: MoreEntry) => {
    setOpen(false);
    switch (entry) {
      case "changeWhoSpoke":
        onChangeWhoSpoke?.();
        startLineSelection(recording.id);
        return;
      case "recordMore":
        if (mayRecordMore(t, runningHere, recording.status)) setDialog("recordMore");
        return;
      case "followUp":
        if (drafts) setDialog("followUp");
        return;
      case "addRecording":
        addFile.pick();
        return;
      case "mergeWith":
        frame?.setWorkspaceId(recording.organizationId ?? "personal");
        handRecordingToMerge(recording.id);
        push("/app/recordings");
        return;
      default:
        setDialog(entry);
    }
  };

  const close = () => setDialog(null);
  return (
    <div ref={box} className="relative" data-more-menu="">
      <PillButton
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        aria-label={t("recordingActions.more")}
        title={t("recordingActions.more")}
        onClick={() => setOpen((o) => !o)}
      >
        <DotsThree weight="bold" />
      </PillButton>
      {open ? (
        <div id={menuId} role="menu" aria-label={t("recordingActions.more")} className="absolute end-0 z-20 mt-1 min-w-[14rem] rounded-card bg-card p-1 shadow-card">
          {moreEntries(recording, { recordsMore, translated, exportInMenu }).map((entry) => {
            const dimmed = (entry === "recordMore" && !finished) || (entry === "addRecording" && addFile.busy) || (entry === "followUp" && !drafts);
            const hint = entry === "followUp" && !drafts ? t("recordingExport.followUpLater") : undefined;
            return (
              <button
                key={entry}
                type="button"
                role="menuitem"
                aria-disabled={dimmed || undefined}
                title={hint}
                aria-description={hint}
                onClick={() => choose(entry)}
                className={cn(
                  "press flex w-full items-center gap-2 rounded-item px-3 py-1.5 text-start text-body hover:bg-hover",
                  entry === "delete" ? "text-record" : "text-fg",
                  dimmed && "opacity-50",
                )}
                data-more-entry={entry}
              >
                <span aria-hidden="true" className="flex shrink-0">
                  {ICONS[entry]}
                </span>
                <span className="flex-1">{t(LABELS[entry])}</span>
              </button>
            );
          })}
        </div>
      ) : null}
      {addFile.input}
      {dialog === "export" ? <ExportDialog recording={recording} onClose={close} /> : null}
      {dialog === "followUp" ? <FollowUpDialog recordingId={recording.id} onClose={close} /> : null}
      {dialog === "rename" ? <RenameDialog recording={recording} onClose={close} /> : null}
      {dialog === "transcribeAgain" ? <TranscribeAgainDialog recording={recording} onClose={close} onDone={reload} /> : null}
      {dialog === "recordMore" ? <RecordMoreDialog recording={recording} onClose={close} /> : null}
      {dialog === "undoMerge" ? <UndoMergeDialog recording={recording} onClose={close} /> : null}
      {dialog === "delete" ? <DeleteRecordingDialog recording={recording} onClose={close} /> : null}
    </div>
  );
}
