// The welcome screen's texts, one table per interface language. A language without its own table
// reads English; a table may leave out entries, which then read English too.

export interface OnboardingCopy {
  dir: "ltr" | "rtl";
  hiAgain: string;
  someoneNew: string;
  cards: readonly (readonly [title: string, line: string])[];
  back: string;
  next: string;
  getStarted: string;
  skip: string;
  welcomeTitle: string;
  welcomeLine: string;
  welcomeBackTitle: string;
  welcomeBackLine: string;
  connectTitle: string;
  connectLine: string;
  emailLabel: string;
  emailExample: (example: string) => string;
  stillChecking: string;
  continue: string;
  or: string;
  continueWith: (provider: string) => string;
  finishInBrowser: string;
  cancel: string;
  signInCancelled: string;
  socialFailed: string;
  terms: string;
  termsOfService: string;
  privacyPolicy: string;
  limited: (time: string) => string;
  offline: string;
  tryAgain: string;
  serverFailed: string;
  passwordTitle: string;
  passwordLine: (email: string) => string;
  passwordLabel: string;
  wrongPassword: string;
  limitedPassword: (time: string) => string;
  forgot: string;
  signIn: string;
  createTitle: string;
  createLine: (email: string) => string;
  atLeast8: string;
  use8: string;
  createAccount: string;
  codeTitle: string;
  codeConfirmLine: (email: string) => string;
  codeResetLine: (email: string) => string;
  codeLabel: string;
  wrongCode: (n: number) => string;
  spentCode: string;
  expiredCode: string;
  resendIn: (time: string) => string;
  resend: string;
  resent: string;
  notYou: string;
  newPasswordTitle: string;
  newPasswordLine: (email: string) => string;
  savePassword: string;
  aboutTitle: string;
  aboutLine: string;
  firstName: string;
  lastName: string;
  firstNameFull: string;
  lastNameFull: string;
  country: string;
  countryFromRegion: string;
  chooseCountry: string;
  searchCountries: string;
  countries: string;
  noCountry: (query: string) => string;
  langTitle: string;
  langLine: string;
  upTo6: string;
  sixAlready: string;
  atLeastOne: string;
  addLanguage: string;
  remove: (name: string) => string;
  thanks: (name: string) => string;
  welcomeBackName: (name: string) => string;
  letsRecord: string;
  idle: {
    firstCard: readonly string[];
    cards: readonly string[];
    email: readonly string[];
    password: readonly string[];
    create: readonly string[];
    code: readonly string[];
    about: readonly string[];
    lang: readonly string[];
  };
  asleep: string;
  pickLanguage: string;
}

const EN: OnboardingCopy = {
  dir: "ltr",
  hiAgain: "Hi again!",
  someoneNew: "Someone new! Let me show you around.",
  cards: [
    ["Hi, I'm Zuvo.", "I listen, I take the notes, and I remember everything for you."],
    ["Record anything", "Meetings, classes, calls and your own thoughts, on your phone or your computer."],
    ["Notes write themselves", "When you stop, Zuvo writes the summary, the decisions and the to\u2011dos."],
    ["Find any sentence", "Search everything you've recorded, by the words or by what they meant."],
    ["Better together", "Share a workspace with friends, your team or your whole organization."],
  ],
  back: "Back",
  next: "Next",
  getStarted: "Get started",
  skip: "Skip",
  welcomeTitle: "Welcome to Zuvo",
  welcomeLine: "Enter your email to sign in, or to make your account.",
  welcomeBackTitle: "Good to see you again",
  welcomeBackLine: "Sign in with your email, or use a new one to make an account.",
  connectTitle: "Connect your assistant",
  connectLine: "Sign in to Zuvo, or make an account, to connect it.",
  emailLabel: "Email",
  emailExample: (example) => `Enter an email like ${example}`,
  stillChecking: "Still checking. This is taking longer than usual.",
  continue: "Continue",
  or: "or",
  continueWith: (provider) => `Continue with ${provider}`,
  finishInBrowser: "Finish signing in in your browser: Zuvo picks it up from there.",
  cancel: "Cancel",
  signInCancelled: "Sign-in was cancelled.",
  socialFailed: "That didn't work. Try again, or use your email.",
  terms: "By continuing you agree to the <a>Terms of service</a> and the <a>Privacy policy</a>.",
  termsOfService: "Terms of service",
  privacyPolicy: "Privacy policy",
  limited: (time) => `Too many tries. You can try again in ${time}.`,
  offline: "You're offline. Check your connection, then try again.",
  tryAgain: "Try again",
  serverFailed: "That didn't work. Try again in a moment.",
  passwordTitle: "Welcome back",
  passwordLine: (email) => `Enter the password for ${email}.`,
  passwordLabel: "Password",
  wrongPassword: "That password isn't right. Try again, or reset it.",
  limitedPassword: (time) => `Too many tries. Try again in ${time}, or reset your password.`,
  forgot: "Forgot your password?",
  signIn: "Sign in",
  createTitle: "Create your account",
  createLine: (email) => `Choose a password for ${email}.`,
  atLeast8: "At least 8 characters",
  use8: "Use at least 8 characters.",
  createAccount: "Create account",
  codeTitle: "Check your email",
  codeConfirmLine: (email) => `We sent a six\u2011digit code to ${email} to confirm it's yours. It works for 10 minutes.`,
  codeResetLine: (email) => `We sent a six\u2011digit code to ${email} to reset your password.`,
  codeLabel: "Code",
  wrongCode: (n) => `That code isn't right. ${n} ${n === 1 ? "try" : "tries"} left.`,
  spentCode: "That code can't be used any more. Send a new code.",
  expiredCode: "That code has expired: codes work for 10 minutes. Send a new one.",
  resendIn: (time) => `Send a new code in ${time}`,
  resend: "Send a new code",
  resent: "A new code is on its way. The old one no longer works.",
  notYou: "Not you? Change the email",
  newPasswordTitle: "Choose a new password",
  newPasswordLine: (email) => `For ${email}. You'll sign in with it from now on.`,
  savePassword: "Save password",
  aboutTitle: "About you",
  aboutLine: "Your name and where you are. You can change both later in Settings.",
  firstName: "First name",
  lastName: "Last name",
  firstNameFull: "Enter your first name in full.",
  lastNameFull: "Enter your last name in full.",
  country: "Country",
  countryFromRegion: "Chosen from your device's region.",
  chooseCountry: "Choose your country.",
  searchCountries: "Search countries",
  countries: "Countries",
  noCountry: (query) => `No country matches “${query}”`,
  langTitle: "Which languages do you record in?",
  langLine: "Add the ones you speak in your recordings, so Zuvo knows what to listen for.",
  upTo6: "Up to 6 languages.",
  sixAlready: "That's 6 already. Remove one to add another.",
  atLeastOne: "Add at least one language.",
  addLanguage: "Add a language",
  remove: (name) => `Remove ${name}`,
  thanks: (name) => (name ? `Thanks, ${name}.` : "Thanks."),
  welcomeBackName: (name) => (name ? `Welcome back, ${name}.` : "Welcome back."),
  letsRecord: "Let's record something.",
  idle: {
    firstCard: ["Anyone there?", "Hello-o?", "Press Next. I'll show you around."],
    cards: ["Still with me?", "Next is right down there."],
    email: ["Just your email to start."],
    password: ["Take your time. I'm not looking."],
    create: ["Make it a good one."],
    code: ["The code is in your inbox."],
    about: ["What should I call you?"],
    lang: ["Which languages do you speak?"],
  },
  asleep: "Zzz…",
  pickLanguage: "Language",
};

const FA: Partial<OnboardingCopy> = {
  dir: "rtl",
  hiAgain: "دوباره سلام!",
  someoneNew: "یک نفر تازه! بیا همه‌جا را نشانت بدهم.",
  cards: [
    ["سلام، من زووو هستم.", "گوش می‌دهم، یادداشت برمی‌دارم و همه‌چیز را برایت به خاطر می‌سپارم."],
    ["هر چیزی را ضبط کن", "جلسه‌ها، کلاس‌ها، تماس‌ها و فکرهای خودت، روی گوشی یا رایانه‌ات."],
    ["یادداشت‌ها خودشان نوشته می‌شوند", "وقتی ضبط را تمام کنی، زووو خلاصه، تصمیم‌ها و کارها را می‌نویسد."],
    ["هر جمله‌ای را پیدا کن", "در همهٔ ضبط‌هایت جست‌وجو کن، با خودِ کلمه‌ها یا با معنایشان."],
    ["با هم بهتر است", "یک فضای کاری را با دوستانت، تیمت یا کل سازمانت شریک شو."],
  ],
  back: "قبلی",
  next: "بعدی",
  getStarted: "شروع کنیم",
  skip: "رد شدن",
  welcomeTitle: "به زووو خوش آمدی",
  welcomeLine: "ایمیلت را وارد کن تا وارد شوی، یا حسابت را بسازی.",
  welcomeBackTitle: "خوشحالم که دوباره می‌بینمت",
  welcomeBackLine: "با ایمیلت وارد شو، یا با ایمیل تازه‌ای حساب بساز.",
  emailLabel: "ایمیل",
  emailExample: (example) => `ایمیلی مثل ${example} وارد کن`,
  stillChecking: "هنوز در حال بررسی است. بیشتر از همیشه طول کشیده.",
  continue: "ادامه",
  or: "یا",
  continueWith: (provider) => `ادامه با ${provider}`,
  cancel: "لغو",
  terms: "با ادامه دادن، <a>شرایط استفاده</a> و <a>سیاست حریم خصوصی</a> را می‌پذیری.",
  termsOfService: "شرایط استفاده",
  privacyPolicy: "سیاست حریم خصوصی",
  offline: "آفلاین هستی. اتصالت را بررسی کن و دوباره امتحان کن.",
  tryAgain: "دوباره امتحان کن",
  passwordTitle: "خوش برگشتی",
  passwordLine: (email) => `رمز عبور ${email} را وارد کن.`,
  passwordLabel: "رمز عبور",
  forgot: "رمز عبورت را فراموش کرده‌ای؟",
  signIn: "ورود",
  createTitle: "حسابت را بساز",
  createLine: (email) => `برای ${email} یک رمز عبور انتخاب کن.`,
  atLeast8: "دست‌کم ۸ نویسه",
  createAccount: "ساختن حساب",
  codeTitle: "ایمیلت را ببین",
  codeLabel: "کد",
  notYou: "تو نیستی؟ ایمیل را عوض کن",
  aboutTitle: "دربارهٔ تو",
  firstName: "نام",
  lastName: "نام خانوادگی",
  country: "کشور",
  countryFromRegion: "از منطقهٔ دستگاهت انتخاب شد.",
  chooseCountry: "کشورت را انتخاب کن.",
  searchCountries: "جست‌وجوی کشور",
  countries: "کشورها",
  noCountry: (query) => `هیچ کشوری با «${query}» جور نیست`,
  thanks: (name) => (name ? `ممنون، ${name}.` : "ممنون."),
  letsRecord: "بیا چیزی ضبط کنیم.",
  asleep: "Zzz…",
  pickLanguage: "زبان",
};

const TABLES: Record<string, Partial<OnboardingCopy>> = { en: EN, fa: FA };

/** The welcome screen's texts in `lang`, English where that language has no entry. */
export function onboardingCopy(lang: string): OnboardingCopy {
  const own = TABLES[lang];
  if (!own || own === EN) return EN;
  return { ...EN, ...own, idle: { ...EN.idle, ...own.idle } };
}

/** The idle line for a step at an idle stage (1..3), or null when the step has no line for it. */
export function idleLine(copy: OnboardingCopy, step: { name: string; card?: number }, stage: number): string | null {
  if (stage < 1 || stage > 3) return null;
  let lines: readonly string[] = [];
  if (step.name === "intro") lines = step.card === 0 ? copy.idle.firstCard : copy.idle.cards;
  else if (step.name === "newpw") lines = copy.idle.create;
  else if (step.name in copy.idle) lines = copy.idle[step.name as keyof OnboardingCopy["idle"]];
  // a step with fewer lines keeps saying its last one
  return lines[Math.min(stage, lines.length) - 1] ?? null;
}
