// Persian: right to left; loaded as its own chunk when chosen.
import type { Catalog } from "../catalog";
import { plural } from "../format";

const hours = (n: number) => plural("fa", n, { one: "# ساعت", other: "# ساعت" });

const fa: Catalog = {
  dictation: {
    connectFailed: "وصل نشد. اتصال را بررسی کنید و دوباره امتحان کنید.",
    noMinutes: "دقیقه‌ای برای این ماه نمانده است.",
    tooMuch: "این ساعت زیاد دیکته کرده‌اید. کمی بعد دوباره امتحان کنید.",
  },
  common: {
    close: "بستن",
    cancel: "لغو",
  },
  failure: {
    title: "اینجا مشکلی پیش آمد.",
    body: "بقیهٔ Zuvo سالم است. این بخش را دوباره امتحان کنید.",
    frameBody: "دوباره امتحان کنید تا Zuvo از نو شروع کند.",
    recordingBody: "ضبط شما ادامه دارد. این صفحه را دوباره امتحان کنید.",
    retry: "دوباره امتحان کنید",
    home: "رفتن به خانه",
    toastTitle: "مشکلی پیش آمد.",
    toastBody: "دوباره امتحان کنید.",
    toastRecording: "ضبط شما ادامه دارد.",
    missingTitle: "اینجا چیزی نیست.",
    missingBody: "این صفحه وجود ندارد یا جابه‌جا شده است.",
    missingSetting: "این تنظیم وجود ندارد یا جابه‌جا شده است.",
    allSettings: "نمایش همهٔ تنظیمات",
    recordingMissingTitle: "این ضبط اینجا نیست.",
    recordingMissingBody: "شاید پاک شده یا به فضای کاری‌ای رفته باشد که از آن بیرون آمده‌اید.",
    details: "جزئیات",
  },
  frame: {
    sections: "بخش‌ها",
    home: "خانه",
    chats: "گفتگوها",
    recordings: "ضبط‌ها",
    calendar: "تقویم",
    todos: "کارها",
    places: "مکان‌ها",
    notifications: "اعلان‌ها",
    settings: "تنظیمات",
    sidebar: "ضبط‌ها و پوشه‌ها",
    search: "جستجو",
    hideSidebar: "پنهان کردن نوار کناری",
    newRecording: "ضبط تازه",
    now: "اکنون",
    noRecordings: "هنوز ضبطی نیست. با ضبط کردن اینجا جمع می‌شوند.",
    back: "بازگشت",
    forward: "جلو",
    breadcrumb: "مسیر",
    workspace: (name: string) => `فضای کاری: ${name}. تغییر فضای کاری`,
    notBuilt: (name: string) => `${name} هنوز در این نسخه نیست.`,
  },
  live: {
    newTitle: "ضبط تازه",
    noMinutes: "دقیقه‌ای برای این ماه نمانده است.",
    wordsNoMinutes: "برای متن زنده در این ماه دقیقه‌ای نمانده است. همه چیز همچنان ضبط می‌شود و متن پس از پایان نوشته می‌شود.",
    wordsTooMany: "در این ساعت متن زندهٔ زیادی گرفته‌اید. همه چیز همچنان ضبط می‌شود و متن پس از پایان نوشته می‌شود.",
    micBlockedWindows:
      "ویندوز جلوی میکروفون را گرفته است. در تنظیماتی که باز شد «Let desktop apps access your microphone» را روشن کنید و دوباره شروع کنید.",
    moreTooLong: (n: number) => `این ضبط اکنون ${hours(n)} است، بیشترین اندازه‌ای که می‌تواند باشد. ضبط تازه‌ای شروع کنید.`,
    importLengthLimit: (n: number) => `فایل‌ها تا ${hours(n)} را می‌توان وارد کرد.`,
    audioPreparing: "صدا هنوز آماده نشده است. یک دقیقهٔ دیگر دوباره امتحان کنید.",
    audioUnavailable: "صدا در دسترس نیست.",
    noAudio: "این ضبط صدا ندارد.",
  },
  recording: {
    moreUploading: "بخش پیشین آن هنوز از اینجا بارگذاری می‌شود. پس از پایان بارگذاری دوباره امتحان کنید.",
    waitForNotes: "صبر کنید تا یادداشت‌هایش نوشته شود.",
    moreFull: "این ضبط جای بیشتری ندارد. ضبط تازه‌ای شروع کنید.",
    addFileTooLong: "از دقیقه‌هایی که این ماه برایتان مانده بلندتر است.",
  },
  settings: {
    groupComputer: "این رایانه",
  },
  shell: {
    minimize: "کوچک کردن",
    maximize: "بزرگ کردن",
    restore: "بازگرداندن اندازه",
  },
  shared: {
    checkConnection: "اتصال را بررسی کنید و دوباره امتحان کنید.",
    personal: "شخصی",
    notAvailable: "هنوز در دسترس نیست",
    refusedForbidden: "فقط مالکان و مدیران می‌توانند این کار را بکنند",
    refusedRate: "تلاش‌ها زیاد شد. کمی صبر کنید",
    refusedGone: "دیگر آنجا نیست",
    refusedLimit: "از حد مجاز بیشتر است",
    refusedOther: "پذیرفته نشد",
    unreachable: "به سرور دسترسی نداریم",
  },
};

export default fa;
