// Persian texts of the recording page's "More" menu, its dialogs and the workspace banner.
import { plural } from "../format";

const hours = (n: number) => plural("fa", n, { one: "# ساعت", other: "# ساعت" });

export const actionsFa = {
  more: "بیشتر",
  rename: "تغییر نام",
  renameTitle: "تغییر نام",
  titleField: "عنوان",
  save: "ذخیره",
  changeWhoSpoke: "تغییر گوینده",
  transcribeAgain: "رونویسی دوباره",
  transcribeTitle: "این ضبط دوباره رونویسی شود؟",
  transcribeText: (length: string) =>
    `زوو همهٔ ضبط را دوباره می‌شنود و ممکن است صداها را جور دیگری از هم جدا کند. ${length} از دقیقه‌های شما دوباره مصرف می‌شود؛ یادداشت‌ها دوباره نوشته می‌شوند و نسخهٔ کنونی نگه داشته می‌شود.`,
  why: "چرا؟ به ما کمک می‌کند مشکل را درست کنیم.",
  reasonSpeakers: "تعداد افراد اشتباه است",
  reasonWords: "واژه‌ها اشتباه شنیده شده‌اند",
  reasonLanguage: "زبان اشتباه است",
  reasonMissing: "بخش‌هایی جا افتاده است",
  reasonOther: "چیز دیگری",
  note: "چیز دیگری؟ (اختیاری)",
  transcribing: "دوباره رونویسی می‌شود",
  transcribeFailed: "رونویسی دوباره انجام نشد",
  recordMore: "ضبط بیشتر",
  recordMoreTitle: "ضبط بیشتر؟",
  recordMoreText:
    "از جایی که این ضبط تمام می‌شود ادامه می‌یابد. وقتی تمام کنید، فقط بخش تازه رونویسی می‌شود و یادداشت‌ها و خلاصه برای همهٔ ضبط دوباره نوشته می‌شوند.",
  lengthSoFar: "مدت تا اینجا",
  finishRunningFirst: "اول ضبطی را که در جریان است تمام کنید.",
  waitForNotes: "صبر کنید تا یادداشت‌هایش نوشته شود.",
  recordMoreFailed: "ضبط بیشتر ممکن نشد",
  addRecording: "افزودن یک ضبط",
  cantImport: "این فایل را نمی‌توان وارد کرد",
  tooLarge: "این فایل بیش از اندازه بزرگ است",
  noMinutes: "از دقیقه‌هایی که این ماه برایتان مانده بلندتر است.",
  tooLong: (n: number) => `فایل‌ها تا ${hours(n)} را می‌توان وارد کرد.`,
  cantTakeMore: "این ضبط بیش از این جا ندارد. ضبط تازه‌ای شروع کنید.",
  adding: "ضبط افزوده می‌شود",
  added: "افزوده شد. فقط بخش تازه رونویسی می‌شود، سپس یادداشت‌ها دوباره نوشته می‌شوند.",
  addFailed: "افزوده نشد",
  mergeWith: "ادغام با…",
  undoMerge: "برگرداندن ادغام",
  undoMergeTitle: "ادغام برگردانده شود؟",
  undoMergeText: (n: number) =>
    `${n} ضبطی که این از آن‌ها ساخته شد همان‌طور که بودند برمی‌گردند. این ضبط ادغام‌شده، با هر تغییری که از آن پس در آن داده شده، پاک می‌شود.`,
  deleteRecording: "پاک کردن ضبط",
  suggestionAt: (current: string, suggested: string, place: string) =>
    `ضبط‌شده در <b>${current}</b>. به نظر جلسه‌ای از <b>${suggested}</b> است: در ${place} ضبط شده است.`,
  suggestionWhen: (current: string, suggested: string) =>
    `ضبط‌شده در <b>${current}</b>. به نظر جلسه‌ای از <b>${suggested}</b> است: از روی جا و زمان ضبط.`,
  keep: "بماند",
  moveTo: (name: string) => `انتقال به ${name}`,
  movedBanner: (name: string) => `به <b>${name}</b> منتقل شد.`,
  moved: (name: string) => `به ${name} منتقل شد`,
  moveFailed: (name: string) => `انتقال به ${name} ممکن نشد`,
  moveBackFailed: "برگرداندن ممکن نشد",
  undo: "برگرداندن",
};
