// The countries of the profile step (ISO 3166-1 alpha-2), named in the page's language by Intl.
import { normaliseSearch } from "../settings/search";
export const COUNTRY_CODES: readonly string[] = (
  "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK " +
  "CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS " +
  "GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV " +
  "LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM " +
  "PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR " +
  "TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW"
).split(" ");

/** The region of the device's language setting, when it names a known country. */
export function deviceRegion(tag: string = typeof navigator === "undefined" ? "" : navigator.language): string | null {
  try {
    const region = new Intl.Locale(tag).region ?? null;
    return region && COUNTRY_CODES.includes(region) ? region : null;
  } catch {
    return null;
  }
}

// the region names of each language asked for, made once: a search names every country per keystroke
const regionNames = new Map<string, Intl.DisplayNames>();

/** A country's name in `lang`, or its code where the platform names none. */
export function countryName(lang: string, code: string): string {
  try {
    let names = regionNames.get(lang);
    if (!names) {
      names = new Intl.DisplayNames([lang], { type: "region", fallback: "code" });
      regionNames.set(lang, names);
    }
    return names.of(code) ?? code;
  } catch {
    return code;
  }
}

export interface Country {
  code: string;
  name: string;
  /** The names it is found by, folded: in the page's language and in English. */
  folded: readonly string[];
}

/** The countries named in `lang`, in that language's order. */
export function countryList(lang: string): Country[] {
  let collator: Intl.Collator;
  try {
    collator = new Intl.Collator(lang);
  } catch {
    collator = new Intl.Collator("en");
  }
  return COUNTRY_CODES.map((code) => {
    const name = countryName(lang, code);
    return { code, name, folded: [normaliseSearch(name), normaliseSearch(countryName("en", code))] };
  }).sort((a, b) => collator.compare(a.name, b.name));
}

// what separates the words of a country's name
const WORD_BREAK = /[\s\-\u2010-\u2015(),.'&/]+/u;

/**
 * Whether a country matches what was typed: its code exactly, or the start of its name or of any
 * word in it, in the page's language or in English; accents and Arabic vowel marks are ignored and
 * Arabic yeh and kaf read as the Persian letters. A blank query matches every country.
 */
export function countryMatches(query: string, country: Country): boolean {
  const q = normaliseSearch(query.trim()).replace(/\s+/gu, " ");
  if (q === "") return true;
  if (q === country.code.toLowerCase()) return true;
  return country.folded.some((name) => name.startsWith(q) || name.split(WORD_BREAK).some((w) => w !== "" && w.startsWith(q)));
}
