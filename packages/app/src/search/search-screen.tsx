// The search screen at /app/search: one query over everything recorded (transcripts, notes,
// summaries, to-dos and events) in one workspace or all of them, its hits as cards.
import { dataOr, useCachedData } from "@zuvo/api-client";
import { CalendarBlank, FileText, ListChecks, MagnifyingGlass, Notebook, Waveform } from "@zuvo/icons";
import { Chip, PillButton, Skeleton, chipColors } from "@zuvo/ui";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { WORKSPACES_KEY, type WorkspaceRow } from "../frame/workspace";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { SEARCH_LIMIT, hitHref, hitTime, searchKey, searchText, type HitKind, type SearchHitLite } from "./model";
import { Snippet } from "./snippet";
import { addSearchTexts } from "../i18n/catalogs/search-en";

addSearchTexts();

const KIND_ICONS: Record<HitKind, () => ReactNode> = {
  transcript: () => <Waveform />,
  notes: () => <Notebook />,
  summary: () => <FileText />,
  todo: () => <ListChecks />,
  event: () => <CalendarBlank />,
};

interface TitledRow {
  id: string;
  title: string;
}

/** The picker's value: "all", "personal" or an organization id. */
const organizationOf = (scope: string): string | null => (scope === "all" ? "all" : scope === "personal" ? null : scope);

export function SearchScreen() {
  const t = useTranslator();
  const field = useRef<HTMLInputElement>(null);
  const [text, setText] = useState("");
  const [scope, setScope] = useState("all");
  const [asked, setAsked] = useState<{ scope: string; q: string } | null>(null);
  const workspaces = useCachedData<WorkspaceRow[]>(WORKSPACES_KEY, (c) => c.workspaces.list({}) as Promise<WorkspaceRow[]>);
  const rows = dataOr(workspaces.result, [] as WorkspaceRow[]);

  useEffect(() => field.current?.focus(), []);

  const run = (q: string, s: string) => {
    const query = searchText(q);
    if (query !== "") setAsked({ scope: s, q: query });
  };

  return (
    <div className="mx-auto flex w-full max-w-content flex-col gap-5 px-6 py-6" data-search-screen="">
      <h1 className="m-0 text-title">{t("search.title")}</h1>
      <form
        role="search"
        className="flex flex-wrap items-center gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          run(text, scope);
        }}
      >
        <label className="flex min-w-0 flex-1 items-center gap-2 rounded-pill bg-card px-4 py-2 shadow-quiet">
          <span aria-hidden="true" className="text-muted">
            <MagnifyingGlass />
          </span>
          <input
            ref={field}
            type="search"
            aria-label={t("search.field")}
            placeholder={t("search.placeholder")}
            value={text}
            onChange={(e) => setText(e.target.value)}
            dir="auto"
            className="min-w-0 flex-1 bg-transparent text-body text-fg outline-none"
          />
        </label>
        <label className="flex items-center gap-2 text-label text-muted">
          {t("search.scope")}
          <select
            value={scope}
            onChange={(e) => {
              setScope(e.target.value);
              if (searchText(text) !== "") run(text, e.target.value);
            }}
            className="rounded-item bg-card px-2 py-1 text-body text-fg"
            data-search-scope=""
          >
            <option value="all">{t("search.allWorkspaces")}</option>
            {rows.map((w) => (
              <option key={w.organizationId ?? "personal"} value={w.organizationId ?? "personal"}>
                {w.organizationId === null ? t("shared.personal") : w.name}
              </option>
            ))}
          </select>
        </label>
        <PillButton type="submit">{t("search.submit")}</PillButton>
      </form>
      {asked ? <Results key={`${asked.scope}:${asked.q}`} scope={asked.scope} q={asked.q} /> : <p className="m-0 text-body text-muted">{t("search.intro")}</p>}
    </div>
  );
}

function Results({ scope, q }: { scope: string; q: string }) {
  const t = useTranslator();
  const { result, reload } = useCachedData<SearchHitLite[]>(searchKey(scope, q), (c) =>
    c.search.query({ q, organizationId: organizationOf(scope), limit: SEARCH_LIMIT } as never) as Promise<SearchHitLite[]>,
  );
  if (result.state === "loading") {
    return (
      <div role="status" aria-label={t("search.searching")} className="flex flex-col gap-3" data-search-state="loading">
        {[0, 1, 2].map((i) => (
          <div key={i} className="flex flex-col gap-2 rounded-card bg-card p-4">
            <Skeleton width="40%" />
            <Skeleton width="90%" />
          </div>
        ))}
      </div>
    );
  }
  if (result.state === "failed") {
    return (
      <div role="alert" className="flex flex-col items-start gap-2" data-search-state="failed">
        <p className="m-0 text-body text-fg">{t("search.failed")}</p>
        <PillButton onClick={reload}>{t("search.tryAgain")}</PillButton>
      </div>
    );
  }
  if (result.state === "refused") {
    return (
      <div role="alert" className="flex flex-col gap-1" data-search-state="refused">
        <p className="m-0 text-body text-fg">{t("search.refused")}</p>
        <p className="m-0 text-meta text-muted">{result.text}</p>
      </div>
    );
  }
  const hits = result.data;
  if (hits.length === 0) {
    return (
      <div className="flex flex-col gap-1" data-search-state="empty">
        <p className="m-0 text-body text-fg">{t("search.nothing", q)}</p>
        <p className="m-0 text-meta text-muted">{scope === "all" ? t("search.tryOther") : t("search.tryOtherOrAll")}</p>
      </div>
    );
  }
  return <HitList hits={hits} />;
}

/** The hits as cards; exported for the benchmark. */
export function HitList({ hits }: { hits: readonly SearchHitLite[] }) {
  const t = useTranslator();
  const recordings = useCachedData<{ items: TitledRow[] }>("recordings.list:all", (c) =>
    c.recordings.list({ organizationId: "all", limit: 100, cursor: null }) as Promise<{ items: TitledRow[] }>,
  );
  const titles = useMemo(
    () => (recordings.result.state === "ready" ? new Map(recordings.result.data.items.map((r) => [r.id, r.title])) : null),
    [recordings.result],
  );
  return (
    <section className="flex flex-col gap-3" data-search-state="hits">
      <p className="m-0 text-label text-muted" role="status">
        {t("search.moments", hits.length)}
      </p>
      <ul className="m-0 flex list-none flex-col gap-2 p-0">
        {hits.map((hit, i) => (
          <li key={`${hit.sourceId}:${hit.kind}:${i}`}>
            <HitCard hit={hit} titles={titles} />
          </li>
        ))}
      </ul>
    </section>
  );
}

function HitCard({ hit, titles }: { hit: SearchHitLite; titles: ReadonlyMap<string, string> | null }) {
  const t = useTranslator();
  const platform = usePlatform();
  const { Link } = platform;
  const theme = platform.useTheme().resolvedTheme;
  let title: string;
  if (hit.kind === "todo") title = t("search.todo");
  else if (hit.kind === "event") title = t("search.event");
  else {
    const listed = hit.recordingId !== null ? titles?.get(hit.recordingId) : undefined;
    const known = listed ?? (hit.title !== "" ? hit.title : titles === null ? undefined : "");
    title = known === undefined ? t("search.recording") : known.trim() || t("shared.untitled");
  }
  const kindWord = hit.kind === "notes" ? t("search.notes") : hit.kind === "summary" ? t("search.summary") : null;
  const colors = hit.placeName && hit.placeColor ? chipColors(hit.placeColor, theme) : undefined;
  const meta = [kindWord, hit.recordedAt ? formatDate(t.lang, hit.recordedAt, { day: "numeric", month: "short", year: "numeric" }) : null, hit.speaker].filter(
    (x): x is string => Boolean(x),
  );
  return (
    <Link href={hitHref(hit)} className="press flex gap-3 rounded-card bg-card p-4 text-fg shadow-quiet hover:bg-hover" data-hit={hit.kind}>
      <span aria-hidden="true" className="flex size-8 shrink-0 items-center justify-center rounded-icon bg-chip text-soft">
        {KIND_ICONS[hit.kind]()}
      </span>
      <span className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="flex min-w-0 flex-wrap items-center gap-2">
          <span dir="auto" className="min-w-0 truncate font-medium" data-hit-title="">
            {title}
          </span>
          {hit.placeName ? (
            <Chip className="h-6 max-w-[8rem] truncate px-2 text-caption" style={colors ? { background: colors.bg, color: colors.fg } : undefined}>
              {hit.placeName}
            </Chip>
          ) : null}
        </span>
        {meta.length > 0 ? (
          <span dir="auto" className="text-meta text-muted">
            {meta.join(" · ")}
          </span>
        ) : null}
        <span className="text-body">
          <Snippet text={hit.snippet} />
        </span>
      </span>
      {hit.kind === "transcript" && hit.startMs !== null ? (
        <span className="shrink-0 text-meta text-muted tabular-nums" dir="ltr" data-hit-time="">
          {hitTime(hit.startMs)}
        </span>
      ) : null}
    </Link>
  );
}
