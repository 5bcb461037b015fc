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
  failure: {
    title: "اینجا مشکلی پیش آمد.",
    body: "بقیهٔ Zuvo سالم است. این بخش را دوباره امتحان کنید.",
    retry: "دوباره امتحان کنید",
    missingTitle: "اینجا چیزی نیست.",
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
