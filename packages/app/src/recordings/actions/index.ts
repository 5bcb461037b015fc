export { RecordingComposer, type RecordingComposerProps } from "./composer";
export { RecordingMoreMenu, type MoreMenuRecording, type RecordingMoreMenuProps } from "./more-menu";
export { WorkspaceBanner, useMoveFromMenu, useMoveRecording, type BannerRecording } from "./workspace-banner";
export { useAddFile, readMediaLength, type AddFileAction } from "./add-file";
export { DeleteRecordingsDialog, DeleteRecordingDialog } from "./delete";
export { RenameDialog } from "./rename";
export { TranscribeAgainDialog } from "./transcribe-again";
export { RecordMoreDialog } from "./record-more";
export { UndoMergeDialog } from "./undo-merge";
export {
  FILE_MAX_MS,
  FILE_MAX_SEALED_BYTES,
  IMPORT_ACCEPT,
  TRANSCRIBE_REASONS,
  addFileRefusal,
  checkFile,
  importMime,
  knownLength,
  moreEntries,
  recordMoreRefusal,
  tooLong,
  transcribeAgainInput,
  type ActionRecording,
  type MoreEntry,
  type TranscribeReason,
} from "./rules";
