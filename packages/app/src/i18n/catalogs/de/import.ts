// German texts of the import of recordings made elsewhere: the "More" entry, the dialog and its toasts.
import { formatNumber, plural } from "../../format";

const n = (x: number) => formatNumber("de", x);
const hours = (x: number) => plural("de", x, { one: "# Stunde", other: "# Stunden" });

export const importDe = {
  menuEntry: "Aufnahme importieren",
  menuPercent: (x: number) => `${n(x)} %`,
  importingLabel: (title: string, x: number) => `${title} wird importiert, ${n(x)} %`,
  title: "Aufnahme importieren",
  hint: "Füge alle Teile in der Reihenfolge hinzu, in der sie aufgenommen wurden. Sie werden zusammen als eine Aufnahme transkribiert, wenn du auf Transkribieren drückst.",
  titleField: "Titel",
  empty: "Füge die Dateien der Aufnahme hinzu, um sie zu importieren.",
  addFiles: "Dateien hinzufügen",
  moveUp: "Nach oben",
  moveDown: "Nach unten",
  remove: "Entfernen",
  waiting: "Wartet",
  preparing: "Wird vorbereitet",
  sendingPercent: (x: number) => `Wird gesendet · ${n(x)} %`,
  sent: "Gesendet",
  failed: "Senden fehlgeschlagen",
  startingTranscript: "Transkript wird gestartet",
  files: (x: number) => plural("de", x, { one: "# Datei", other: "# Dateien" }),
  cancel: "Abbrechen",
  transcribe: "Transkribieren",
  transcribeFiles: (x: number) => `${n(x)} Dateien transkribieren`,
  stop: "Stopp",
  tryAgain: "Erneut versuchen",
  hide: "Ausblenden",
  stopTitle: "Diesen Import abbrechen?",
  stopText: "Was schon gesendet wurde, wird verworfen, und nichts wird transkribiert.",
  togetherTooLong: (x: number) =>
    `Zusammen sind sie länger als ${hours(x)}, länger kann eine Aufnahme nicht sein. Importiere sie als zwei Aufnahmen.`,
  notEnoughMinutes: "Für diesen Monat sind nicht mehr genug Minuten für alles übrig.",
  noMinutes: "Für diesen Monat sind keine Minuten mehr übrig.",
  transcribing: "Deine Aufnahme wird transkribiert",
  open: "Öffnen",
  leftOutOne: "Eine Datei wurde ausgelassen",
  leftOutMany: (x: number) => `${n(x)} Dateien wurden ausgelassen`,
  leftOutType: "Wähle eine Audio- oder Videodatei: MP3, M4A, WAV, FLAC, Ogg, WebM oder MP4.",
  leftOutSize: (x: number) => `Dateien bis ${n(x)} MB können importiert werden.`,
  leftOutLength: (x: number) => `Dateien bis ${hours(x)} Länge können importiert werden.`,
  leftOutCount: (x: number) => `Eine Aufnahme umfasst bis zu ${n(x)} Dateien.`,
};
