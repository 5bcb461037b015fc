// The settings overlay: the sections in their groups beside one section's content, a search over
// every section and row, and the route's row scrolled to and marked.
import { SectionCache } from "@zuvo/api-client";
import { ArrowLeft, CaretRight, MagnifyingGlass, X } from "@zuvo/icons";
import { cn, prefersReducedMotion } from "@zuvo/ui";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { MissingView } from "../failure/views";
import { useTranslator } from "../i18n/react";
import { translatorFor } from "../i18n/translator";
import { usePlatform } from "../platform";
import { useMinWidth } from "../frame/min-width";
import type { OverlayRoutes } from "../frame/overlays";
import { BUILT_IN_SECTIONS } from "./sections";
import { groupSections, resolveSections, settingsRoute, type SettingsSection } from "./registry";
import { markMatches, queryWords, searchSettings, type SearchHit } from "./search";
import { addSettingsTexts } from "../i18n/catalogs/settings-en";

addSettingsTexts();

/** How long a found row stays marked, and how long a section is watched for a row not there yet. */
export const FOUND_MARK_MS = 1_400;
export const FIND_WAIT_MS = 3_000;

export interface SettingsOverlayProps {
  frame: Pick<OverlayRoutes, "openSettings" | "closeOverlay">;
  /** Asked first on Escape; answering true keeps the overlay open. */
  escape: { current: (() => boolean) | null };
}

export function useSettingsSections(): SettingsSection[] {
  const t = useTranslator();
  const platform = usePlatform();
  return useMemo(() => resolveSections(BUILT_IN_SECTIONS, platform.settingsSections, platform, t, translatorFor("en")), [t, platform]);
}

function Marked({ text, words }: { text: string; words: readonly string[] }) {
  return (
    <>
      {markMatches(text, words).map((part, i) =>
        part.match ? (
          <mark key={i} className="rounded-[3px] bg-primary/20 text-inherit">
            {part.text}
          </mark>
        ) : (
          part.text
        ),
      )}
    </>
  );
}

/** Scrolls to the row of `rowId` in `root`, marks it found for a while; waits for it when it isn't there yet. */
export function findRow(root: HTMLElement, rowId: string, markMs = FOUND_MARK_MS, waitMs = FIND_WAIT_MS): () => void {
  let unmark: ReturnType<typeof setTimeout> | undefined;
  let marked: HTMLElement | null = null;
  const selector = `[data-settings-row="${CSS.escape(rowId)}"]`;
  const mark = (el: HTMLElement) => {
    el.scrollIntoView({ block: "center", behavior: prefersReducedMotion() ? "auto" : "smooth" });
    el.setAttribute("data-found", "");
    marked = el;
    unmark = setTimeout(() => el.removeAttribute("data-found"), markMs);
  };
  const now = root.querySelector<HTMLElement>(selector);
  if (now) {
    mark(now);
    return () => {
      clearTimeout(unmark);
      marked?.removeAttribute("data-found");
    };
  }
  const observer = new MutationObserver(() => {
    const el = root.querySelector<HTMLElement>(selector);
    if (!el) return;
    stop();
    mark(el);
  });
  const giveUp = setTimeout(() => stop(), waitMs);
  const stop = () => {
    observer.disconnect();
    clearTimeout(giveUp);
  };
  observer.observe(root, { childList: true, subtree: true });
  return () => {
    stop();
    clearTimeout(unmark);
    marked?.removeAttribute("data-found");
  };
}

export function SettingsOverlay({ frame, escape }: SettingsOverlayProps) {
  const t = useTranslator();
  const platform = usePlatform();
  const path = platform.usePathname();
  const route = settingsRoute(path);
  const sections = useSettingsSections();
  const wide = useMinWidth(768, true);
  const [query, setQuery] = useState("");
  const [pick, setPick] = useState(0);
  const field = useRef<HTMLInputElement>(null);

  const words = useMemo(() => queryWords(query), [query]);
  const hits = useMemo(() => searchSettings(sections, query), [sections, query]);
  const searching = words.length > 0;
  const missing = route.section !== null && !sections.some((s) => s.id === route.section);
  const current = missing ? null : (sections.find((s) => s.id === route.section) ?? (wide ? (sections[0] ?? null) : null));

  escape.current = () => {
    if (document.querySelector('[role="alertdialog"]')) return true;
    if (query !== "" && document.activeElement === field.current) {
      setQuery("");
      return true;
    }
    return false;
  };
  useEffect(() => () => void (escape.current = null), [escape]);

  // typing moves a wide overlay to the first result when the shown section isn't among them
  const first = hits[0]?.section.id;
  useEffect(() => {
    if (!wide || !searching || !first || hits.some((h) => h.section.id === current?.id)) return;
    frame.openSettings(first);
    // only a new query moves the overlay
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query]);

  const open = (id: string, row?: string) => {
    setPick((n) => n + 1);
    frame.openSettings(id, row);
  };

  const list = (
    <nav aria-label={t("settings.title")} className={cn("flex min-h-0 flex-col", wide ? "w-72 shrink-0 border-e border-line" : "flex-1")}>
      {!wide ? <h2 className="m-0 px-4 pt-4 text-title">{t("settings.title")}</h2> : null}
      <div className="relative m-3">
        <MagnifyingGlass aria-hidden="true" className="pointer-events-none absolute start-2.5 top-1/2 -translate-y-1/2 text-muted" />
        <input
          ref={field}
          type="search"
          aria-label={t("settings.search")}
          placeholder={t("settings.search")}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          className="h-9 w-full rounded-control border border-line bg-card ps-8 pe-8 text-body [&::-webkit-search-cancel-button]:hidden"
        />
        {query ? (
          <button
            type="button"
            aria-label={t("settings.clearSearch")}
            onClick={() => {
              setQuery("");
              field.current?.focus();
            }}
            className="press absolute end-1.5 top-1/2 flex size-6 -translate-y-1/2 items-center justify-center rounded-full text-muted hover:bg-hover hover:text-fg"
          >
            <X size={14} />
          </button>
        ) : null}
      </div>
      <p role="status" className="sr-only">
        {searching ? (hits.length > 0 ? t("settings.found", hits.length) : t("settings.nothingFound")) : ""}
      </p>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
        {searching ? (
          hits.length === 0 ? (
            <p className="px-2 text-meta text-soft">{t("settings.noMatch", query.trim())}</p>
          ) : (
            <Results hits={hits} words={words} current={current?.id ?? null} onPick={open} />
          )
        ) : (
          groupSections(sections).map(({ group, sections: inGroup }) => (
            <div key={group} className="mb-2">
              <div className="px-2 pb-1 pt-2 text-caption font-medium text-muted">{group}</div>
              {inGroup.map((s) => (
                <SectionLink key={s.id} section={s} current={wide && s.id === current?.id} chevron={!wide} onPick={() => open(s.id)}>
                  {s.title}
                </SectionLink>
              ))}
            </div>
          ))
        )}
      </div>
    </nav>
  );

  const content = missing ? (
    <MissingView
      kind="setting"
      action={
        <button
          type="button"
          onClick={() => frame.openSettings()}
          className="press inline-flex h-9 items-center rounded-pill bg-primary px-4 text-label font-medium text-on-primary"
        >
          {t("failure.allSettings")}
        </button>
      }
    />
  ) : current ? (
    <SectionView key={current.id} section={current} row={current.id === route.section ? route.row : null} pick={pick} />
  ) : null;

  if (wide) {
    return (
      <SectionCache>
        <div className="flex min-h-0 flex-1">
          {list}
          <div className="relative flex min-h-0 min-w-0 flex-1 flex-col">
            <CloseButton label={t("settings.close")} onClose={frame.closeOverlay} />
            {content}
          </div>
        </div>
      </SectionCache>
    );
  }
  return (
    <SectionCache>
      <div className="flex min-h-0 flex-1 flex-col">
        {current || missing ? (
          <>
            <div className="flex items-center gap-2 p-2">
              <button type="button" onClick={() => frame.openSettings()} className="press inline-flex h-8 items-center gap-1 rounded-pill px-2 text-meta text-soft hover:bg-hover hover:text-fg">
                <ArrowLeft aria-hidden="true" className="rtl:-scale-x-100" />
                {t("settings.all")}
              </button>
            </div>
            <CloseButton label={t("settings.close")} onClose={frame.closeOverlay} />
            {content}
          </>
        ) : (
          <>
            <CloseButton label={t("settings.close")} onClose={frame.closeOverlay} />
            {list}
          </>
        )}
      </div>
    </SectionCache>
  );
}

function CloseButton({ label, onClose }: { label: string; onClose: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClose}
      className="press absolute end-3 top-3 z-[1] flex size-8 items-center justify-center rounded-full bg-chip text-soft hover:bg-hover hover:text-fg"
    >
      <X />
    </button>
  );
}

function SectionLink({ section, current, chevron, onPick, children }: { section: SettingsSection; current: boolean; chevron: boolean; onPick: () => void; children: ReactNode }) {
  const Icon = section.icon;
  return (
    <button
      type="button"
      aria-current={current ? "page" : undefined}
      onClick={onPick}
      className={cn("press flex min-h-9 w-full items-center gap-2 rounded-control px-2 py-1.5 text-start text-body", current ? "bg-hover text-fg" : "text-soft hover:bg-hover hover:text-fg")}
    >
      {Icon ? <Icon aria-hidden="true" /> : null}
      <span className="min-w-0 flex-1">{children}</span>
      {chevron ? <CaretRight aria-hidden="true" className="rtl:-scale-x-100" /> : null}
    </button>
  );
}

function Results({ hits, words, current, onPick }: { hits: SearchHit[]; words: string[]; current: string | null; onPick: (id: string, row?: string) => void }) {
  return (
    <ul className="m-0 list-none p-0">
      {hits.map(({ section, rows }) => (
        <li key={section.id} className="mb-1">
          <SectionLink section={section as SettingsSection} current={section.id === current} chevron={false} onPick={() => onPick(section.id)}>
            <Marked text={section.title} words={words} />
          </SectionLink>
          {rows.length > 0 ? (
            <ul className="m-0 list-none p-0 ps-8">
              {rows.map((r) => (
                <li key={r.id}>
                  <button type="button" onClick={() => onPick(section.id, r.id)} className="press w-full rounded-control px-2 py-1 text-start text-meta text-soft hover:bg-hover hover:text-fg">
                    <Marked text={r.label} words={words} />
                  </button>
                </li>
              ))}
            </ul>
          ) : null}
        </li>
      ))}
    </ul>
  );
}

function SectionView({ section, row, pick }: { section: SettingsSection; row: string | null; pick: number }) {
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!row || !body.current) return;
    return findRow(body.current, row);
  }, [row, pick]);
  const { Content } = section;
  return (
    <div ref={body} data-settings-section={section.id} className="min-h-0 flex-1 overflow-y-auto px-6 pb-8 pt-5">
      <h2 className="m-0 mb-4 pe-10 text-title">{section.title}</h2>
      <ErrorBoundary name={`settings.${section.id}`} fallback="section" resetKey={section.id}>
        <Content />
      </ErrorBoundary>
    </div>
  );
}
