// The language tables of the contract: what the speech-to-text service recognises and what
// recordings can be translated into. English names and own names are ours.

export interface Language {
  code: string;
  english: string;
  name: string;
}

/** The 60 languages the speech-to-text service recognises, in order of English name. */
export const TRANSCRIPTION_LANGUAGES: readonly Language[] = [
  { code: "af", english: "Afrikaans", name: "Afrikaans" },
  { code: "sq", english: "Albanian", name: "shqip" },
  { code: "ar", english: "Arabic", name: "العربية" },
  { code: "az", english: "Azerbaijani", name: "azərbaycan" },
  { code: "eu", english: "Basque", name: "euskara" },
  { code: "be", english: "Belarusian", name: "беларуская" },
  { code: "bn", english: "Bengali", name: "বাংলা" },
  { code: "bs", english: "Bosnian", name: "bosanski" },
  { code: "bg", english: "Bulgarian", name: "български" },
  { code: "ca", english: "Catalan", name: "català" },
  { code: "zh", english: "Chinese", name: "中文" },
  { code: "hr", english: "Croatian", name: "hrvatski" },
  { code: "cs", english: "Czech", name: "čeština" },
  { code: "da", english: "Danish", name: "dansk" },
  { code: "nl", english: "Dutch", name: "Nederlands" },
  { code: "en", english: "English", name: "English" },
  { code: "et", english: "Estonian", name: "eesti" },
  { code: "fi", english: "Finnish", name: "suomi" },
  { code: "fr", english: "French", name: "français" },
  { code: "gl", english: "Galician", name: "galego" },
  { code: "de", english: "German", name: "Deutsch" },
  { code: "el", english: "Greek", name: "Ελληνικά" },
  { code: "gu", english: "Gujarati", name: "ગુજરાતી" },
  { code: "he", english: "Hebrew", name: "עברית" },
  { code: "hi", english: "Hindi", name: "हिन्दी" },
  { code: "hu", english: "Hungarian", name: "magyar" },
  { code: "id", english: "Indonesian", name: "Indonesia" },
  { code: "it", english: "Italian", name: "italiano" },
  { code: "ja", english: "Japanese", name: "日本語" },
  { code: "kn", english: "Kannada", name: "ಕನ್ನಡ" },
  { code: "kk", english: "Kazakh", name: "қазақ тілі" },
  { code: "ko", english: "Korean", name: "한국어" },
  { code: "lv", english: "Latvian", name: "latviešu" },
  { code: "lt", english: "Lithuanian", name: "lietuvių" },
  { code: "mk", english: "Macedonian", name: "македонски" },
  { code: "ms", english: "Malay", name: "Melayu" },
  { code: "ml", english: "Malayalam", name: "മലയാളം" },
  { code: "mr", english: "Marathi", name: "मराठी" },
  { code: "no", english: "Norwegian", name: "norsk" },
  { code: "fa", english: "Persian", name: "فارسی" },
  { code: "pl", english: "Polish", name: "polski" },
  { code: "pt", english: "Portuguese", name: "português" },
  { code: "pa", english: "Punjabi", name: "ਪੰਜਾਬੀ" },
  { code: "ro", english: "Romanian", name: "română" },
  { code: "ru", english: "Russian", name: "русский" },
  { code: "sr", english: "Serbian", name: "српски" },
  { code: "sk", english: "Slovak", name: "slovenčina" },
  { code: "sl", english: "Slovenian", name: "slovenščina" },
  { code: "es", english: "Spanish", name: "español" },
  { code: "sw", english: "Swahili", name: "Kiswahili" },
  { code: "sv", english: "Swedish", name: "svenska" },
  { code: "tl", english: "Tagalog", name: "Filipino" },
  { code: "ta", english: "Tamil", name: "தமிழ்" },
  { code: "te", english: "Telugu", name: "తెలుగు" },
  { code: "th", english: "Thai", name: "ไทย" },
  { code: "tr", english: "Turkish", name: "Türkçe" },
  { code: "uk", english: "Ukrainian", name: "українська" },
  { code: "ur", english: "Urdu", name: "اردو" },
  { code: "vi", english: "Vietnamese", name: "Tiếng Việt" },
  { code: "cy", english: "Welsh", name: "Cymraeg" },
];

const MORE_TRANSLATION_LANGUAGES: readonly Language[] = [
  { code: "am", english: "Amharic", name: "አማርኛ" },
  { code: "hy", english: "Armenian", name: "հայերեն" },
  { code: "as", english: "Assamese", name: "অসমীয়া" },
  { code: "my", english: "Burmese", name: "မြန်မာ" },
  { code: "ceb", english: "Cebuano", name: "Cebuano" },
  { code: "ckb", english: "Central Kurdish", name: "کوردیی ناوەندی" },
  { code: "zh-TW", english: "Chinese (Traditional)", name: "繁體中文" },
  { code: "eo", english: "Esperanto", name: "Esperanto" },
  { code: "fy", english: "Western Frisian", name: "Frysk" },
  { code: "ka", english: "Georgian", name: "ქართული" },
  { code: "ht", english: "Haitian Creole", name: "Kreyòl ayisyen" },
  { code: "ha", english: "Hausa", name: "Hausa" },
  { code: "is", english: "Icelandic", name: "íslenska" },
  { code: "ig", english: "Igbo", name: "Igbo" },
  { code: "ga", english: "Irish", name: "Gaeilge" },
  { code: "jv", english: "Javanese", name: "Jawa" },
  { code: "km", english: "Khmer", name: "ខ្មែរ" },
  { code: "rw", english: "Kinyarwanda", name: "Ikinyarwanda" },
  { code: "ku", english: "Kurdish", name: "kurdî (kurmancî)" },
  { code: "ky", english: "Kyrgyz", name: "кыргызча" },
  { code: "lo", english: "Lao", name: "ລາວ" },
  { code: "la", english: "Latin", name: "Latin" },
  { code: "lb", english: "Luxembourgish", name: "Lëtzebuergesch" },
  { code: "mg", english: "Malagasy", name: "Malagasy" },
  { code: "mt", english: "Maltese", name: "Malti" },
  { code: "mi", english: "Maori", name: "Māori" },
  { code: "mn", english: "Mongolian", name: "монгол" },
  { code: "ne", english: "Nepali", name: "नेपाली" },
  { code: "or", english: "Odia", name: "ଓଡ଼ିଆ" },
  { code: "ps", english: "Pashto", name: "پښتو" },
  { code: "pt-BR", english: "Portuguese (Brazil)", name: "português (Brasil)" },
  { code: "sm", english: "Samoan", name: "Gagana Samoa" },
  { code: "gd", english: "Scottish Gaelic", name: "Gàidhlig" },
  { code: "sd", english: "Sindhi", name: "سنڌي" },
  { code: "si", english: "Sinhala", name: "සිංහල" },
  { code: "so", english: "Somali", name: "Soomaali" },
  { code: "su", english: "Sundanese", name: "Basa Sunda" },
  { code: "tg", english: "Tajik", name: "тоҷикӣ" },
  { code: "tt", english: "Tatar", name: "татар" },
  { code: "tk", english: "Turkmen", name: "türkmen dili" },
  { code: "ug", english: "Uyghur", name: "ئۇيغۇرچە" },
  { code: "uz", english: "Uzbek", name: "o‘zbek" },
  { code: "xh", english: "Xhosa", name: "IsiXhosa" },
  { code: "yi", english: "Yiddish", name: "ייִדיש" },
  { code: "yo", english: "Yoruba", name: "Èdè Yorùbá" },
  { code: "zu", english: "Zulu", name: "isiZulu" },
];

const english = new Intl.Collator("en");
/** The 106 languages recordings can be translated into, sorted by English name. */
export const TRANSLATION_LANGUAGES: readonly Language[] = [...TRANSCRIPTION_LANGUAGES, ...MORE_TRANSLATION_LANGUAGES].sort(
  (a, b) => english.compare(a.english, b.english),
);

/** The transcription language of a code: its part before the first "-", lower-cased. */
export function transcriptionLanguage(code: string | null | undefined): Language | undefined {
  if (!code) return undefined;
  const base = code.toLowerCase().split("-")[0];
  return TRANSCRIPTION_LANGUAGES.find((l) => l.code === base);
}

/** The translation language of a code: the whole code (any case), else its part before the first "-". */
export function translationLanguage(code: string | null | undefined): Language | undefined {
  if (!code) return undefined;
  const wanted = code.trim().toLowerCase();
  if (!wanted) return undefined;
  const exact = TRANSLATION_LANGUAGES.find((l) => l.code.toLowerCase() === wanted);
  if (exact) return exact;
  const base = wanted.split("-")[0];
  return TRANSLATION_LANGUAGES.find((l) => l.code.toLowerCase() === base);
}

/** Whether two codes name the same translation language; codes that name none are never the same. */
export function sameLanguage(a: string | null | undefined, b: string | null | undefined): boolean {
  const first = translationLanguage(a);
  return first !== undefined && first.code === translationLanguage(b)?.code;
}
