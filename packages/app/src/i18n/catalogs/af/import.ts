// Afrikaans texts of the import of recordings made elsewhere: the "More" entry, the dialog and its toasts.
import { formatNumber, plural } from "../../format";

const n = (x: number) => formatNumber("af", x);
const hours = (x: number) => plural("af", x, { one: "# uur", other: "# uur" });

export const importAf = {
  menuEntry: "Voer ’n opname in",
  menuPercent: (x: number) => `${n(x)}%`,
  importingLabel: (title: string, x: number) => `Voer ${title} in, ${n(x)}%`,
  title: "Voer ’n opname in",
  hint: "Voeg elke deel by, in die volgorde waarin dit opgeneem is. Hulle word saam as een opname getranskribeer wanneer jy Transkribeer druk.",
  titleField: "Titel",
  empty: "Voeg die opname se lêers by om hulle in te voer.",
  addFiles: "Voeg lêers by",
  moveUp: "Skuif op",
  moveDown: "Skuif af",
  remove: "Verwyder",
  waiting: "Wag",
  preparing: "Berei voor",
  sendingPercent: (x: number) => `Stuur · ${n(x)}%`,
  sent: "Gestuur",
  failed: "Kon dit nie stuur nie",
  startingTranscript: "Begin die transkripsie",
  files: (x: number) => plural("af", x, { one: "# lêer", other: "# lêers" }),
  cancel: "Kanselleer",
  transcribe: "Transkribeer",
  transcribeFiles: (x: number) => `Transkribeer ${n(x)} lêers`,
  stop: "Stop",
  tryAgain: "Probeer weer",
  hide: "Versteek",
  stopTitle: "Stop hierdie invoer?",
  stopText: "Wat gestuur is, word weggegooi en niks word getranskribeer nie.",
  togetherTooLong: (x: number) =>
    `Saam is hulle langer as ${hours(x)}, die langste wat een opname kan wees. Voer hulle as twee in.`,
  notEnoughMinutes: "Nie genoeg minute oor vir hierdie maand vir alles nie.",
  noMinutes: "Geen minute oor vir hierdie maand nie.",
  transcribing: "Transkribeer jou opname",
  open: "Maak oop",
  leftOutOne: "’n Lêer is uitgelaat",
  leftOutMany: (x: number) => `${n(x)} lêers is uitgelaat`,
  leftOutType: "Kies ’n klank- of videolêer: MP3, M4A, WAV, FLAC, Ogg, WebM of MP4.",
  leftOutSize: (x: number) => `Lêers van tot ${n(x)} MB kan ingevoer word.`,
  leftOutLength: (x: number) => `Lêers van tot ${hours(x)} lank kan ingevoer word.`,
  leftOutCount: (x: number) => `Een opname neem tot ${n(x)} lêers.`,
};
