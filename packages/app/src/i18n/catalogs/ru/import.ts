// Russian texts of the import of recordings made elsewhere: the "More" entry, the dialog and its toasts.
import { formatNumber, plural } from "../../format";

const hours = (n: number) => plural("ru", n, { one: "# часа", few: "# часов", many: "# часов", other: "# часа" });
const files = (n: number) => plural("ru", n, { one: "# файл", few: "# файла", many: "# файлов", other: "# файла" });

export const importRu = {
  menuEntry: "Импортировать запись",
  menuPercent: (n: number) => `${formatNumber("ru", n)}%`,
  importingLabel: (title: string, n: number) => `Импорт «${title}», ${formatNumber("ru", n)}%`,
  title: "Импорт записи",
  hint: "Добавьте все части в том порядке, в каком они записывались. Когда вы нажмёте «Расшифровать», они будут расшифрованы вместе, как одна запись.",
  titleField: "Название",
  empty: "Добавьте файлы записи, чтобы импортировать их.",
  addFiles: "Добавить файлы",
  moveUp: "Выше",
  moveDown: "Ниже",
  remove: "Убрать",
  waiting: "Ожидание",
  preparing: "Подготовка",
  sendingPercent: (n: number) => `Отправка · ${formatNumber("ru", n)}%`,
  sent: "Отправлено",
  failed: "Не удалось отправить",
  startingTranscript: "Запуск расшифровки",
  files,
  cancel: "Отмена",
  transcribe: "Расшифровать",
  transcribeFiles: (n: number) => `Расшифровать ${files(n)}`,
  stop: "Остановить",
  tryAgain: "Повторить",
  hide: "Скрыть",
  stopTitle: "Остановить импорт?",
  stopText: "Отправленное будет удалено, и ничего не будет расшифровано.",
  togetherTooLong: (n: number) =>
    `Вместе эти файлы длиннее ${hours(n)}, а это максимальная длительность одной записи. Импортируйте их как две записи.`,
  notEnoughMinutes: "В этом месяце осталось недостаточно минут для всего этого.",
  noMinutes: "В этом месяце минут больше не осталось.",
  transcribing: "Запись расшифровывается",
  open: "Открыть",
  leftOutOne: "Один файл пропущен",
  leftOutMany: (n: number) =>
    plural("ru", n, { one: "# файл пропущен", few: "# файла пропущены", many: "# файлов пропущено", other: "# файла пропущено" }),
  leftOutType: "Выберите аудио- или видеофайл: MP3, M4A, WAV, FLAC, Ogg, WebM или MP4.",
  leftOutSize: (n: number) => `Можно импортировать файлы размером до ${formatNumber("ru", n)} МБ.`,
  leftOutLength: (n: number) => `Можно импортировать файлы длительностью до ${hours(n)}.`,
  leftOutCount: (n: number) =>
    `В одну запись можно добавить не больше ${plural("ru", n, { one: "# файла", few: "# файлов", many: "# файлов", other: "# файла" })}.`,
};
