// English texts of the import of recordings made elsewhere: the "More" entry, the dialog and its toasts.
import type { Catalog } from "../catalog";
import { addTexts } from "../translator";
import { formatNumber, plural } from "../format";

const hours = (n: number) => plural("en", n, { one: "# hour", other: "# hours" });

export const importEn = {
  menuEntry: "Import a recording",
  menuPercent: (n: number) => `${formatNumber("en", n)}%`,
  importingLabel: (title: string, n: number) => `Importing ${title}, ${formatNumber("en", n)}%`,
  title: "Import a recording",
  hint: "Add every part, in the order it was recorded. They're transcribed together, as one recording, when you press Transcribe.",
  titleField: "Title",
  empty: "Add the recording's files to import them.",
  addFiles: "Add files",
  moveUp: "Move up",
  moveDown: "Move down",
  remove: "Remove",
  waiting: "Waiting",
  preparing: "Preparing",
  sendingPercent: (n: number) => `Sending · ${formatNumber("en", n)}%`,
  sent: "Sent",
  failed: "Couldn't send it",
  startingTranscript: "Starting the transcript",
  files: (n: number) => plural("en", n, { one: "# file", other: "# files" }),
  cancel: "Cancel",
  transcribe: "Transcribe",
  transcribeFiles: (n: number) => `Transcribe ${formatNumber("en", n)} files`,
  stop: "Stop",
  tryAgain: "Try again",
  hide: "Hide",
  stopTitle: "Stop this import?",
  stopText: "What was sent is thrown away and nothing is transcribed.",
  togetherTooLong: (n: number) => `Together these are longer than ${hours(n)}, the longest one recording can be. Import them as two.`,
  notEnoughMinutes: "Not enough minutes left this month for all of it.",
  noMinutes: "No minutes left this month.",
  transcribing: "Transcribing your recording",
  open: "Open",
  leftOutOne: "A file was left out",
  leftOutMany: (n: number) => `${formatNumber("en", n)} files were left out`,
  leftOutType: "Choose an audio or video file: MP3, M4A, WAV, FLAC, Ogg, WebM or MP4.",
  leftOutSize: (n: number) => `Files up to ${formatNumber("en", n)} MB can be imported.`,
  leftOutLength: (n: number) => `Files up to ${hours(n)} long can be imported.`,
  leftOutCount: (n: number) => `One recording takes up to ${formatNumber("en", n)} files.`,
};

/** The namespaces of the import's English texts, which come with the chunks that show them. */
export const importTexts: Catalog = { importing: importEn };

/** Adds the import's English texts; each module that names their keys calls it in its body. */
export function addImportTexts(): void {
  addTexts("en", importTexts);
}
