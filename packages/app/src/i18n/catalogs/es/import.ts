// Spanish texts of the import of recordings made elsewhere: the "More" entry, the dialog and its toasts.
import { formatNumber, plural } from "../../format";

const n = (x: number) => formatNumber("es", x);
const hours = (x: number) => plural("es", x, { one: "# hora", many: "# horas", other: "# horas" });

export const importEs = {
  menuEntry: "Importar una grabación",
  menuPercent: (x: number) => `${n(x)}\u00a0%`,
  importingLabel: (title: string, x: number) => `Importando ${title}, ${n(x)}\u00a0%`,
  title: "Importar una grabación",
  hint: "Añade todas las partes, en el orden en que se grabaron. Se transcriben a la vez, como una sola grabación, cuando pulses Transcribir.",
  titleField: "Título",
  empty: "Añade los archivos de la grabación para importarlos.",
  addFiles: "Añadir archivos",
  moveUp: "Subir",
  moveDown: "Bajar",
  remove: "Quitar",
  waiting: "En espera",
  preparing: "Preparando",
  sendingPercent: (x: number) => `Enviando · ${n(x)}\u00a0%`,
  sent: "Enviado",
  failed: "No se pudo enviar",
  startingTranscript: "Empezando la transcripción",
  files: (x: number) => plural("es", x, { one: "# archivo", many: "# archivos", other: "# archivos" }),
  cancel: "Cancelar",
  transcribe: "Transcribir",
  transcribeFiles: (x: number) => `Transcribir ${n(x)} archivos`,
  stop: "Detener",
  tryAgain: "Reintentar",
  hide: "Ocultar",
  stopTitle: "¿Detener esta importación?",
  stopText: "Lo enviado se descarta y no se transcribe nada.",
  togetherTooLong: (x: number) =>
    `Juntos duran más de ${hours(x)}, lo máximo que puede durar una grabación. Impórtalos en dos.`,
  notEnoughMinutes: "No te quedan minutos suficientes este mes para todo.",
  noMinutes: "No te quedan minutos este mes.",
  transcribing: "Transcribiendo tu grabación",
  open: "Abrir",
  leftOutOne: "Se omitió un archivo",
  leftOutMany: (x: number) => `Se omitieron ${n(x)} archivos`,
  leftOutType: "Elige un archivo de audio o video: MP3, M4A, WAV, FLAC, Ogg, WebM o MP4.",
  leftOutSize: (x: number) => `Se pueden importar archivos de hasta ${n(x)} MB.`,
  leftOutLength: (x: number) => `Se pueden importar archivos de hasta ${hours(x)}.`,
  leftOutCount: (x: number) => `Una grabación admite hasta ${n(x)} archivos.`,
};
