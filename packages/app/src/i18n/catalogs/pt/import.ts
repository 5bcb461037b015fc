// Portuguese texts of the import of recordings made elsewhere: the "More" entry, the dialog and its toasts.
import { formatNumber, plural } from "../../format";

const n = (x: number) => formatNumber("pt", x);
const hours = (x: number) => plural("pt", x, { one: "# hora", many: "# horas", other: "# horas" });

export const importPt = {
  menuEntry: "Importar uma gravação",
  menuPercent: (x: number) => `${n(x)}%`,
  importingLabel: (title: string, x: number) => `Importando ${title}, ${n(x)}%`,
  title: "Importar uma gravação",
  hint: "Adicione todas as partes, na ordem em que foram gravadas. Elas são transcritas juntas, como uma só gravação, quando você clica em Transcrever.",
  titleField: "Título",
  empty: "Adicione os arquivos da gravação para importá-los.",
  addFiles: "Adicionar arquivos",
  moveUp: "Mover para cima",
  moveDown: "Mover para baixo",
  remove: "Remover",
  waiting: "Aguardando",
  preparing: "Preparando",
  sendingPercent: (x: number) => `Enviando · ${n(x)}%`,
  sent: "Enviado",
  failed: "Não foi possível enviar",
  startingTranscript: "Iniciando a transcrição",
  files: (x: number) => plural("pt", x, { one: "# arquivo", many: "# arquivos", other: "# arquivos" }),
  cancel: "Cancelar",
  transcribe: "Transcrever",
  transcribeFiles: (x: number) => `Transcrever ${n(x)} arquivos`,
  stop: "Parar",
  tryAgain: "Tentar de novo",
  hide: "Ocultar",
  stopTitle: "Parar esta importação?",
  stopText: "O que foi enviado é descartado e nada é transcrito.",
  togetherTooLong: (x: number) =>
    `Juntos, eles passam de ${hours(x)}, a duração máxima de uma gravação. Importe-os como duas.`,
  notEnoughMinutes: "Não há minutos suficientes este mês para tudo isso.",
  noMinutes: "Não há mais minutos este mês.",
  transcribing: "Transcrevendo sua gravação",
  open: "Abrir",
  leftOutOne: "Um arquivo ficou de fora",
  leftOutMany: (x: number) => `${n(x)} arquivos ficaram de fora`,
  leftOutType: "Escolha um arquivo de áudio ou vídeo: MP3, M4A, WAV, FLAC, Ogg, WebM ou MP4.",
  leftOutSize: (x: number) => `É possível importar arquivos de até ${n(x)} MB.`,
  leftOutLength: (x: number) => `É possível importar arquivos de até ${hours(x)}.`,
  leftOutCount: (x: number) => `Uma gravação aceita até ${n(x)} arquivos.`,
};
