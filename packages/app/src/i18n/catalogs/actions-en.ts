// English texts of the recording page's "More" menu, its dialogs and the workspace banner.
import type { Catalog } from "../catalog";
import { addTexts } from "../translator";
import { plural } from "../format";

const hours = (n: number) => plural("en", n, { one: "# hour", other: "# hours" });

export const actionsEn = {
  more: "More",
  rename: "Rename",
  renameTitle: "Rename",
  titleField: "Title",
  save: "Save",
  changeWhoSpoke: "Change who spoke",
  transcribeAgain: "Transcribe again",
  transcribeTitle: "Transcribe this recording again?",
  transcribeText: (length: string) =>
    `Zuvo hears the whole recording again, which can tell the voices apart differently. It uses ${length} of your minutes again; the notes are written again and the current ones kept as a version.`,
  why: "Why? It helps us fix what went wrong.",
  reasonSpeakers: "Wrong number of people",
  reasonWords: "Words heard wrong",
  reasonLanguage: "Wrong language",
  reasonMissing: "Parts missing",
  reasonOther: "Something else",
  note: "Anything else (optional)",
  transcribing: "Transcribing it again",
  transcribeFailed: "Couldn't transcribe it again",
  recordMore: "Record more",
  recordMoreTitle: "Record more?",
  recordMoreText:
    "It goes on from where this recording ends. When you finish, only the new part is transcribed, and the notes and summary are written again for the whole recording.",
  lengthSoFar: "Length so far",
  finishRunningFirst: "Finish the recording that's running first.",
  waitForNotes: "Wait until its notes are written.",
  recordMoreFailed: "Couldn't record more",
  addRecording: "Add a recording",
  cantImport: "That file can't be imported",
  tooLarge: "That file is too large",
  noMinutes: "It's longer than the minutes you have left this month.",
  tooLong: (n: number) => `Files up to ${hours(n)} long can be imported.`,
  cantTakeMore: "This recording can't take any more. Start a new one.",
  adding: "Adding the recording",
  added: "Added. Only the new part is transcribed, then the notes are written again.",
  addFailed: "Couldn't add it",
  mergeWith: "Merge with…",
  undoMerge: "Undo merge",
  undoMergeTitle: "Undo the merge?",
  undoMergeText: (n: number) =>
    `The ${n} recordings it was made of come back as they were. This merged one is deleted, with anything changed on it since.`,
  deleteRecording: "Delete recording",
  suggestionAt: (current: string, suggested: string, place: string) =>
    `Recorded in <b>${current}</b>. It looks like a <b>${suggested}</b> meeting: it was recorded at ${place}.`,
  suggestionWhen: (current: string, suggested: string) =>
    `Recorded in <b>${current}</b>. It looks like a <b>${suggested}</b> meeting: where and when it was recorded.`,
  keep: "Keep",
  moveTo: (name: string) => `Move to ${name}`,
  movedBanner: (name: string) => `Moved to <b>${name}</b>.`,
  moved: (name: string) => `Moved to ${name}`,
  moveFailed: (name: string) => `Couldn't move it to ${name}`,
  moveBackFailed: "Couldn't move it back",
  undo: "Undo",
  askLabel: "Ask about this recording",
  askThisPlaceholder: "Ask about this recording",
  askAllPlaceholder: "Ask about all your recordings",
  askAbout: "Ask about",
  thisRecording: "This recording",
  thisShort: "This",
  allRecordings: "All recordings",
  allShort: "All",
};

/** The namespaces of the recording actions' English texts, which come with the chunks that show them. */
export const actionsTexts: Catalog = { recordingActions: actionsEn };

/** Adds the recording actions' English texts; each module that names their keys calls it in its body. */
export function addActionsTexts(): void {
  addTexts("en", actionsTexts);
}
