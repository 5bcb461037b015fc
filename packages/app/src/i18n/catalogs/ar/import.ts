// The import of recordings made elsewhere: the "More" entry, the dialog and its toasts.
import { formatNumber, plural } from "../../format";

const n = (x: number) => formatNumber("ar", x);
const hours = (h: number) =>
  plural("ar", h, { zero: "# ساعة", one: "ساعة واحدة", two: "ساعتين", few: "# ساعات", many: "# ساعة", other: "# ساعة" });
const files = (count: number) =>
  plural("ar", count, { zero: "# ملف", one: "ملف واحد", two: "ملفان", few: "# ملفات", many: "# ملفًا", other: "# ملف" });

export const importAr = {
  menuEntry: "استيراد تسجيل",
  menuPercent: (p: number) => `${n(p)}%`,
  importingLabel: (title: string, p: number) => `جارٍ استيراد ${title}، ${n(p)}%`,
  title: "استيراد تسجيل",
  hint: "أضف كل الأجزاء بترتيب تسجيلها. تُفرَّغ معًا، كتسجيل واحد، حين تضغط «تفريغ».",
  titleField: "العنوان",
  empty: "أضف ملفات التسجيل لاستيرادها.",
  addFiles: "إضافة ملفات",
  moveUp: "نقل لأعلى",
  moveDown: "نقل لأسفل",
  remove: "إزالة",
  waiting: "في الانتظار",
  preparing: "جارٍ التجهيز",
  sendingPercent: (p: number) => `جارٍ الإرسال · ${n(p)}%`,
  sent: "أُرسل",
  failed: "تعذّر إرساله",
  startingTranscript: "جارٍ بدء التفريغ",
  files,
  cancel: "إلغاء",
  transcribe: "تفريغ",
  transcribeFiles: (count: number) =>
    plural("ar", count, {
      zero: "تفريغ # ملف",
      one: "تفريغ ملف واحد",
      two: "تفريغ ملفين",
      few: "تفريغ # ملفات",
      many: "تفريغ # ملفًا",
      other: "تفريغ # ملف",
    }),
  stop: "إيقاف",
  tryAgain: "حاول مرة أخرى",
  hide: "إخفاء",
  stopTitle: "إيقاف هذا الاستيراد؟",
  stopText: "يُتجاهل ما أُرسل ولا يُفرَّغ شيء.",
  togetherTooLong: (h: number) => `مدتها معًا أطول من ${hours(h)}، وهي أطول مدة ممكنة للتسجيل الواحد. استوردها كتسجيلين.`,
  notEnoughMinutes: "لا تكفي دقائقك المتبقية هذا الشهر لها كلها.",
  noMinutes: "لا دقائق متبقية لك هذا الشهر.",
  transcribing: "جارٍ تفريغ تسجيلك",
  open: "فتح",
  leftOutOne: "استُبعد ملف",
  leftOutMany: (count: number) =>
    plural("ar", count, {
      zero: "استُبعد # ملف",
      one: "استُبعد ملف واحد",
      two: "استُبعد ملفان",
      few: "استُبعدت # ملفات",
      many: "استُبعد # ملفًا",
      other: "استُبعد # ملف",
    }),
  leftOutType: "اختر ملف صوت أو فيديو: MP3 أو M4A أو WAV أو FLAC أو Ogg أو WebM أو MP4.",
  leftOutSize: (mb: number) => `يمكن استيراد ملفات يصل حجمها إلى ${n(mb)} MB.`,
  leftOutLength: (h: number) => `يمكن استيراد ملفات تصل مدتها إلى ${hours(h)}.`,
  leftOutCount: (count: number) => `يتّسع التسجيل الواحد لما يصل إلى ${n(count)} من الملفات.`,
};
