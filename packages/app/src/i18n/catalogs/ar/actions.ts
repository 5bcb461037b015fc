// The recording page's "More" menu, its dialogs and the workspace banner.
import { formatNumber, plural } from "../../format";

const hours = (h: number) =>
  plural("ar", h, { zero: "# ساعة", one: "ساعة واحدة", two: "ساعتين", few: "# ساعات", many: "# ساعة", other: "# ساعة" });

export const actionsAr = {
  more: "المزيد",
  rename: "إعادة التسمية",
  renameTitle: "إعادة التسمية",
  titleField: "العنوان",
  save: "حفظ",
  changeWhoSpoke: "تغيير المتحدثين",
  transcribeAgain: "إعادة التفريغ",
  transcribeTitle: "إعادة تفريغ هذا التسجيل؟",
  transcribeText: (length: string) =>
    `يستمع Zuvo إلى التسجيل كله من جديد، وقد يميّز الأصوات بشكل مختلف. يستهلك ذلك ${length} من دقائقك مرة أخرى، وتُكتب الملاحظات من جديد وتُحفظ الحالية كنسخة سابقة.`,
  why: "لماذا؟ يساعدنا ذلك على إصلاح الخطأ.",
  reasonSpeakers: "عدد الأشخاص خاطئ",
  reasonWords: "كلمات سُمعت خطأ",
  reasonLanguage: "اللغة خاطئة",
  reasonMissing: "أجزاء ناقصة",
  reasonOther: "شيء آخر",
  note: "أي شيء آخر (اختياري)",
  transcribing: "جارٍ إعادة التفريغ",
  transcribeFailed: "تعذّرت إعادة التفريغ",
  recordMore: "تسجيل المزيد",
  recordMoreTitle: "تسجيل المزيد؟",
  recordMoreText:
    "يُستكمل التسجيل من حيث انتهى. عند الإنهاء، يُفرَّغ الجزء الجديد فقط، وتُكتب الملاحظات والملخص من جديد للتسجيل كله.",
  lengthSoFar: "المدة حتى الآن",
  finishRunningFirst: "أنهِ التسجيل الجاري أولًا.",
  waitForNotes: "انتظر حتى تُكتب ملاحظاته.",
  recordMoreFailed: "تعذّر تسجيل المزيد",
  addRecording: "إضافة تسجيل",
  cantImport: "لا يمكن استيراد هذا الملف",
  tooLarge: "هذا الملف كبير جدًا",
  noMinutes: "إنه أطول من الدقائق المتبقية لك هذا الشهر.",
  tooLong: (h: number) => `يمكن استيراد ملفات تصل مدتها إلى ${hours(h)}.`,
  cantTakeMore: "لا يتّسع هذا التسجيل لمزيد. ابدأ تسجيلًا جديدًا.",
  adding: "جارٍ إضافة التسجيل",
  added: "أُضيف. يُفرَّغ الجزء الجديد فقط، ثم تُكتب الملاحظات من جديد.",
  addFailed: "تعذّرت إضافته",
  mergeWith: "دمج مع…",
  undoMerge: "التراجع عن الدمج",
  undoMergeTitle: "التراجع عن الدمج؟",
  undoMergeText: (count: number) =>
    `تعود التسجيلات الـ${formatNumber("ar", count)} التي تكوّن منها كما كانت. ويُحذف هذا التسجيل المدمج مع كل ما تغيّر فيه منذ ذلك الحين.`,
  deleteRecording: "حذف التسجيل",
  suggestionAt: (current: string, suggested: string, place: string) =>
    `سُجّل في <b>${current}</b>. يبدو أنه اجتماع <b>${suggested}</b>: فقد سُجّل في ${place}.`,
  suggestionWhen: (current: string, suggested: string) =>
    `سُجّل في <b>${current}</b>. يبدو أنه اجتماع <b>${suggested}</b>، بحسب مكان تسجيله ووقته.`,
  keep: "إبقاء",
  moveTo: (name: string) => `نقل إلى ${name}`,
  movedBanner: (name: string) => `نُقل إلى <b>${name}</b>.`,
  moved: (name: string) => `نُقل إلى ${name}`,
  moveFailed: (name: string) => `تعذّر نقله إلى ${name}`,
  moveBackFailed: "تعذّرت إعادته",
  undo: "تراجع",
  askLabel: "اسأل عن هذا التسجيل",
  askThisPlaceholder: "اسأل عن هذا التسجيل",
  askAllPlaceholder: "اسأل عن كل تسجيلاتك",
  askAbout: "السؤال عن",
  thisRecording: "هذا التسجيل",
  thisShort: "هذا",
  allRecordings: "كل التسجيلات",
  allShort: "الكل",
};
