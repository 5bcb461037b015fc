// The settings sections in their groups: the shared application's own, whose texts come from the
// catalogs, and those the host adds through the platform adapter, whose texts are its own.
import type { IconComponent } from "@zuvo/icons";
import type { ComponentType } from "react";
import type { Translator } from "../i18n/translator";
import type { PlatformAdapter } from "../platform";
import { splitKeywords, type SearchSection } from "./search";
import { addSettingsTexts } from "../i18n/catalogs/settings-en";

addSettingsTexts();

export interface SettingsRowSpec {
  id: string;
  label: string;
  /** A comma-separated text or a list. */
  keywords?: string | readonly string[];
  /** Hides the row on hosts where it answers false. */
  shownOn?: (platform: PlatformAdapter) => boolean;
}

/** A section a host adds (texts as shown, not catalog keys). */
export interface SettingsSectionSpec {
  id: string;
  title: string;
  /** Sections without one fall under "This computer". */
  group?: string;
  icon?: IconComponent;
  keywords?: string | readonly string[];
  rows: readonly SettingsRowSpec[];
  Content: ComponentType;
}

/** A built-in section: its texts are the catalog's `settingsIndex.<id>`, `<id>.keywords`, `<id>.<row>` and `<id>.<row>.keywords`. */
export interface BuiltInSection {
  id: string;
  group: "account" | "app" | "other";
  icon: IconComponent;
  rows: ReadonlyArray<{ id: string; shownOn?: (platform: PlatformAdapter) => boolean }>;
  Content: ComponentType;
}

export interface SettingsRow {
  id: string;
  label: string;
  terms: string[];
}

export interface SettingsSection extends SearchSection {
  id: string;
  title: string;
  group: string;
  icon?: IconComponent;
  terms: string[];
  rows: SettingsRow[];
  Content: ComponentType;
}

const keywordList = (k: string | readonly string[] | undefined): string[] => (k === undefined ? [] : typeof k === "string" ? splitKeywords(k) : [...k]);

/**
 * The sections as shown and searched in the language of `t`: a built-in section is found by its
 * texts in that language and in English; a host's section joins after them (one whose id clashes
 * with a built-in one is left out, as is one that isn't a section at all).
 */
export function resolveSections(builtIn: readonly BuiltInSection[], added: readonly unknown[] | undefined, platform: PlatformAdapter, t: Translator, english: Translator): SettingsSection[] {
  const both = (key: string) => {
    const own = t.raw(key);
    const en = english.raw(key);
    return own === en ? [own] : [own, en];
  };
  const words = (key: string) => {
    const own = splitKeywords(t.raw(key));
    return t.lang === "en" ? own : [...own, ...splitKeywords(english.raw(key))];
  };
  const sections: SettingsSection[] = builtIn.map((s) => ({
    id: s.id,
    title: t(`settingsIndex.${s.id}`),
    group: t(`settingsIndex.group.${s.group}`),
    icon: s.icon,
    terms: [...both(`settingsIndex.${s.id}`), ...words(`settingsIndex.${s.id}.keywords`)],
    rows: s.rows
      .filter((r) => r.shownOn?.(platform) ?? true)
      .map((r) => {
        const key = `settingsIndex.${s.id}.${r.id}`;
        const keywordKey = `${key}.keywords`;
        return { id: r.id, label: t(key), terms: [...both(key), ...(english.has(keywordKey) || t.has(keywordKey) ? words(keywordKey) : [])] };
      }),
    Content: s.Content,
  }));
  const ids = new Set(sections.map((s) => s.id));
  for (const candidate of added ?? []) {
    if (!isSectionSpec(candidate) || ids.has(candidate.id)) continue;
    ids.add(candidate.id);
    sections.push({
      id: candidate.id,
      title: candidate.title,
      group: candidate.group?.trim() ? candidate.group : t("settingsIndex.group.computer"),
      ...(candidate.icon ? { icon: candidate.icon } : {}),
      terms: keywordList(candidate.keywords),
      rows: candidate.rows
        .filter((r) => r.shownOn?.(platform) ?? true)
        .map((r) => ({ id: r.id, label: r.label, terms: keywordList(r.keywords) })),
      Content: candidate.Content,
    });
  }
  return sections;
}

function isSectionSpec(value: unknown): value is SettingsSectionSpec {
  if (!value || typeof value !== "object") return false;
  const s = value as Partial<SettingsSectionSpec>;
  return typeof s.id === "string" && s.id !== "" && typeof s.title === "string" && Array.isArray(s.rows) && typeof s.Content === "function";
}

/** The sections grouped in their order of first appearance. */
export function groupSections(sections: readonly SettingsSection[]): Array<{ group: string; sections: SettingsSection[] }> {
  const groups: Array<{ group: string; sections: SettingsSection[] }> = [];
  for (const s of sections) {
    const g = groups.find((x) => x.group === s.group);
    if (g) g.sections.push(s);
    else groups.push({ group: s.group, sections: [s] });
  }
  return groups;
}

/** The section and row of a settings route; a segment that doesn't decode counts as absent. */
export function settingsRoute(path: string): { section: string | null; row: string | null } {
  const bare = path.split("?")[0]!;
  const rest = bare.startsWith("/app/settings/") ? bare.slice("/app/settings/".length) : "";
  const [rawSection, rawRow] = rest.split("/");
  const decode = (s: string | undefined) => {
    if (!s) return null;
    try {
      return decodeURIComponent(s);
    } catch {
      return null;
    }
  };
  const section = decode(rawSection);
  return { section, row: section === null ? null : decode(rawRow) };
}
