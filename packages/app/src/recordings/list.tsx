// The recordings list at /app/recordings: the current workspace's recordings by day, those shared
// with the user, and picking several to merge or delete.
import { dataOr, useCacheInvalidate, useCachedData, useClient, type ServiceClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { CaretDown, Check, Microphone, Plus, Waveform } from "@zuvo/icons";
import { Chip, ConfirmDialog, PillButton, Skeleton, chipColors, cn, showToast } from "@zuvo/ui";
import { useEffect, useMemo, useRef, useState } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { useFrame } from "../frame/overlays";
import { WORKSPACES_KEY, type WorkspaceRow } from "../frame/workspace";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import { attempt, describeRefusal, unreachableText, type Translator } from "../i18n/translator";
import { usePlatform } from "../platform";
import { AddToFolder } from "../folders/add-to-folder";
import { RECORDING_DRAG_TYPE, dragPayload } from "../folders/drag";
import { FolderCard, NewFolderCard, openNewFolder } from "../folders/folder-card";
import { foldersKey, type FolderLite } from "../folders/model";
import { addSearchTexts } from "../i18n/catalogs/search-en";
import { DeleteRecordingsDialog } from "./actions/delete";
import { useDismiss } from "./dismiss";
import { takeHandedRecording } from "./handoff";
import {
  DELETE_CONCURRENCY,
  MergeIds,
  byRecordingTime,
  deleteOutcome,
  groupByDay,
  lengthText,
  listItem,
  mergeCheck,
  refusedAsUnfinished,
  runLimited,
  statusText,
  type DayHeading,
  type DeleteResult,
  type RecordingListItem,
  type RecordingRowLite,
} from "./model";

addSearchTexts();

export const LIST_LIMIT = 100;
export const PICK_TOAST_ID = "recordings-pick";
export const MERGE_TOAST_ID = "recordings-merge";
export const DELETE_TOAST_ID = "recordings-delete";
const SKELETON_WIDTHS = ["64%", "48%", "72%", "56%", "40%"];

type Filter = "all" | "none";
// The "Show" choice lasts while the application runs.
let chosenFilter: Filter = "all";

/** The list's cache key: `recordings.list:<workspace>[:none]`. */
export const listKey = (workspaceId: string, filter: Filter) => `recordings.list:${workspaceId}${filter === "none" ? ":none" : ""}`;

interface ListPage {
  items: RecordingRowLite[];
  nextCursor: string | null;
}

interface SharedItem {
  shareId: string;
  url: string;
  title: string;
  recordedAt: Date;
  sharedBy: string;
  sharedAt: Date;
}

export function RecordingsList() {
  const frame = useFrame();
  const workspaceId = frame?.workspaceId ?? "personal";
  const loading = frame?.workspaceLoading ?? false;
  return (
    <div className="mx-auto flex w-full max-w-content flex-col gap-6 px-6 py-6" data-recordings-list="">
      {loading ? <ListHeader workspaceId={null} /> : <Recordings key={workspaceId} workspaceId={workspaceId} />}
    </div>
  );
}

function useWorkspaceName(workspaceId: string | null): string | null {
  const t = useTranslator();
  const { result } = useCachedData<WorkspaceRow[]>(WORKSPACES_KEY, (c) => c.workspaces.list({}) as Promise<WorkspaceRow[]>);
  if (workspaceId === null) return null;
  if (workspaceId === "personal") return t("shared.personal");
  if (result.state === "loading") return null;
  return dataOr(result, [] as WorkspaceRow[]).find((w) => w.organizationId === workspaceId)?.name ?? "";
}

function ListHeader({ workspaceId, children }: { workspaceId: string | null; children?: React.ReactNode }) {
  const t = useTranslator();
  const name = useWorkspaceName(workspaceId);
  return (
    <header className="flex flex-wrap items-center gap-3">
      <div className="min-w-0 flex-1">
        <h1 className="m-0 text-title">{t("recordings.title")}</h1>
        <p className="m-0 text-meta text-muted" data-workspace-name="">
          {name === null ? <Skeleton width={120} /> : <span dir="auto">{name}</span>}
        </p>
      </div>
      {children}
    </header>
  );
}

function headingText(t: Translator, h: DayHeading): string {
  switch (h.kind) {
    case "today":
      return t("recordings.today");
    case "yesterday":
      return t("recordings.yesterday");
    case "week":
      return t("recordings.thisWeek");
    case "earlier":
      return t("recordings.earlier");
    default:
      return formatDate(t.lang, new Date(h.year, h.month, 1), { month: "long", year: "numeric" });
  }
}

const textOf = (t: Translator, x: { key: string; args: unknown[] }) => t(x.key, ...x.args);

function Recordings({ workspaceId }: { workspaceId: string }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const frame = useFrame();
  const { push } = usePlatform().useRouter();
  const [filter, setFilterState] = useState<Filter>(chosenFilter);
  const setFilter = (f: Filter) => {
    chosenFilter = f;
    setFilterState(f);
  };
  const organizationId = workspaceId === "personal" ? null : workspaceId;
  const { result, reload } = useCachedData<ListPage>(listKey(workspaceId, filter), (c) =>
    c.recordings.list({ organizationId, limit: LIST_LIMIT, cursor: null, ...(filter === "none" ? { folderId: "none" } : {}) }) as Promise<ListPage>,
  );
  const shares = useCachedData<SharedItem[]>("shares.withMe", (c) => c.shares.withMe({}) as Promise<SharedItem[]>);
  const sharedItems = dataOr(shares.result, [] as SharedItem[]);
  const items = useMemo(() => (result.state === "ready" ? result.data.items.map(listItem) : []), [result]);

  // Picking: the ids in the order they were picked.
  const [picking, setPicking] = useState(false);
  const [picked, setPicked] = useState<string[]>([]);
  useEffect(() => {
    const handed = takeHandedRecording();
    if (handed) {
      setPicking(true);
      setPicked([handed]);
    }
  }, []);
  // only what the list shows counts as picked (a handed id may not be among its recordings)
  const pickedItems = items.filter((i) => picked.includes(i.id));
  const stopPicking = () => {
    setPicking(false);
    setPicked([]);
  };
  const toggle = (id: string) => setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : [...p, id]));

  const [asking, setAsking] = useState<null | "merge" | "delete">(null);
  const [busy, setBusy] = useState(false);
  const mergeIds = useRef(new MergeIds());

  const pressMerge = () => {
    const check = mergeCheck(pickedItems);
    if (!check.ok) {
      showToast({ id: PICK_TOAST_ID, tone: "error", title: textOf(t, check) });
      return;
    }
    setAsking("merge");
  };

  const confirmMerge = async () => {
    if (busy) return;
    const sorted = byRecordingTime(pickedItems);
    const ids = sorted.map((i) => i.id);
    const id = mergeIds.current.idFor(ids);
    setBusy(true);
    let failure: string | null = null;
    try {
      const answer = await client.recordings.merge({ id, ids });
      if (isRefusal(answer)) failure = refusedAsUnfinished(answer) ? t("recordings.notMergeable") : describeRefusal(answer);
    } catch {
      failure = unreachableText();
    }
    setBusy(false);
    setAsking(null);
    if (failure !== null) {
      showToast({ id: MERGE_TOAST_ID, tone: "error", title: t("recordings.mergeFailed"), body: failure });
      return;
    }
    mergeIds.current.reset();
    invalidate("recordings.");
    showToast({
      id: MERGE_TOAST_ID,
      tone: "success",
      title: t("recordings.merged"),
      body: sorted[0]!.title || t("shared.untitled"),
      action: { label: t("recordings.undo"), onClick: () => void undoMerge(client, id, t, invalidate, push) },
    });
    stopPicking();
    push(`/app/recordings/${encodeURIComponent(id)}`);
  };

  const confirmDelete = async () => {
    if (busy) return;
    const targets = pickedItems;
    setBusy(true);
    const results = await runLimited(targets, DELETE_CONCURRENCY, async (item): Promise<DeleteResult> => {
      const reason = await attempt(() => client.recordings.delete({ id: item.id }));
      return reason === null ? { id: item.id, ok: true } : { id: item.id, ok: false, reason };
    });
    setBusy(false);
    setAsking(null);
    const outcome = deleteOutcome(results);
    const single = targets.length === 1 && outcome.tone === "success" ? targets[0]!.title || t("shared.untitled") : undefined;
    showToast({ id: DELETE_TOAST_ID, tone: outcome.tone, title: textOf(t, outcome), body: outcome.reason ?? single });
    const failed = results.filter((r) => !r.ok).map((r) => r.id);
    if (failed.length === 0) stopPicking();
    else setPicked(failed);
    invalidate("recordings.");
  };

  const noRecordings = result.state === "ready" && items.length === 0;
  const header = (
    <ListHeader workspaceId={workspaceId}>
      <FilterMenu filter={filter} onChange={setFilter} />
      <PillButton onClick={() => openNewFolder(workspaceId, null)} data-header-new-folder="">
        <Plus size={16} aria-hidden="true" />
        {t("folders.newFolder")}
      </PillButton>
      <PillButton onClick={() => (picking ? stopPicking() : setPicking(true))} aria-pressed={picking} data-select-button="">
        {picking ? t("common.cancel") : t("recordings.select")}
      </PillButton>
    </ListHeader>
  );

  let body: React.ReactNode;
  if (result.state === "loading") body = <SkeletonRows />;
  else if (result.state !== "ready") body = <LoadFailed onRetry={reload} />;
  else if (noRecordings && filter === "none")
    body = (
      <div className="flex flex-col items-start gap-2" data-list-empty="unfiled">
        <p className="m-0 text-body text-soft">{t("recordings.unfiledEmpty")}</p>
        <PillButton onClick={() => setFilter("all")}>{t("recordings.showAll")}</PillButton>
      </div>
    );
  else if (noRecordings && sharedItems.length === 0 && shares.result.state !== "loading")
    body = (
      <div className="flex flex-col items-center gap-3 py-12 text-center" data-list-empty="all">
        <h2 className="m-0 text-title">{t("recordings.emptyTitle")}</h2>
        <p className="m-0 max-w-[420px] text-body text-soft">{t("recordings.emptyBody")}</p>
        <button
          type="button"
          onClick={() => frame?.confirmStart()}
          className="press mt-2 flex h-10 items-center gap-2 rounded-pill bg-primary px-5 text-label font-medium text-on-primary shadow-primary"
        >
          <Microphone weight="fill" />
          {t("recordings.newRecording")}
        </button>
      </div>
    );
  else body = <DayGroups items={items} picking={picking} picked={picked} onToggle={toggle} />;

  return (
    <>
      {header}
      {picking ? (
        <div className="sticky top-0 z-10 flex flex-wrap items-center gap-2 rounded-card bg-card px-4 py-2 shadow-quiet" data-picking-bar="">
          <p className="m-0 flex-1 text-label text-fg" role="status" aria-live="polite" data-picked-status="">
            {pickedItems.length > 0 ? t("recordings.picked", pickedItems.length) : t("recordings.pickHint")}
          </p>
          <PillButton disabled={pickedItems.length === 0} onClick={() => setAsking("delete")}>
            {t("recordings.delete")}
          </PillButton>
          <PillButton onClick={pressMerge}>{t("recordings.merge")}</PillButton>
          <AddToFolder recordings={pickedItems} workspaceId={workspaceId} disabled={pickedItems.length === 0} />
        </div>
      ) : null}
      <ErrorBoundary name="recordings.folders" fallback="section">
        <FolderCards workspaceId={workspaceId} />
      </ErrorBoundary>
      <section aria-label={filter === "none" ? t("recordings.showUnfiled") : t("recordings.showAll")} className="flex flex-col gap-4">
        <h2 className="m-0 text-label font-medium text-muted">{filter === "none" ? t("recordings.showUnfiled") : t("recordings.showAll")}</h2>
        {body}
      </section>
      {!picking && filter === "all" && sharedItems.length > 0 ? (
        <ErrorBoundary name="recordings.shared">
          <SharedWithYou items={sharedItems} />
        </ErrorBoundary>
      ) : null}
      <MergeDialog open={asking === "merge"} items={pickedItems} busy={busy} onConfirm={() => void confirmMerge()} onCancel={() => setAsking(null)} />
      <DeleteRecordingsDialog
        open={asking === "delete"}
        count={pickedItems.length}
        busy={busy}
        onConfirm={() => void confirmDelete()}
        onCancel={() => setAsking(null)}
      />
    </>
  );
}

/** The workspace's top-level folders as cards (recordings dropped on one are filed into it) and "New folder". */
function FolderCards({ workspaceId }: { workspaceId: string }) {
  const t = useTranslator();
  const organizationId = workspaceId === "personal" ? null : workspaceId;
  const { result } = useCachedData<FolderLite[]>(foldersKey(workspaceId), (c) => c.folders.list({ organizationId }) as Promise<FolderLite[]>);
  if (result.state === "loading") return null;
  const top = dataOr(result, [] as FolderLite[]).filter((f) => f.parentId === null);
  return (
    <section aria-label={t("folders.folders")} className="flex flex-col gap-2" data-folder-cards="">
      <h2 className="m-0 text-label font-medium text-muted">{t("folders.folders")}</h2>
      <ul className="m-0 grid list-none grid-cols-[repeat(auto-fill,minmax(12rem,1fr))] gap-2 p-0">
        {top.map((folder) => (
          <li key={folder.id}>
            <FolderCard folder={folder} workspaceId={workspaceId} />
          </li>
        ))}
        <li>
          <NewFolderCard workspaceId={workspaceId} parentId={null} />
        </li>
      </ul>
      {top.length === 0 ? <p className="m-0 text-meta text-muted">{t("folders.sortHint")}</p> : null}
    </section>
  );
}

async function undoMerge(client: ServiceClient, id: string, t: Translator, invalidate: (prefix: string) => void, push: (path: string) => void) {
  const failure = await attempt(() => client.recordings.unmerge({ id }));
  if (failure !== null) {
    showToast({ id: MERGE_TOAST_ID, tone: "error", title: t("recordings.unmergeFailed"), body: failure });
    return;
  }
  invalidate("recordings.");
  showToast({ id: MERGE_TOAST_ID, tone: "success", title: t("recordings.unmerged") });
  push("/app/recordings");
}

function FilterMenu({ filter, onChange }: { filter: Filter; onChange: (f: Filter) => void }) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const options: Array<[Filter, string]> = [
    ["all", t("recordings.showAll")],
    ["none", t("recordings.showUnfiled")],
  ];
  return (
    <div ref={box} className="relative">
      <PillButton caret aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {t("recordings.show")}
      </PillButton>
      {open ? (
        <div role="menu" aria-label={t("recordings.show")} className="absolute end-0 z-20 mt-1 min-w-[12rem] rounded-card bg-card p-1 shadow-card">
          {options.map(([value, label]) => (
            <button
              key={value}
              type="button"
              role="menuitemradio"
              aria-checked={filter === value}
              onClick={() => {
                onChange(value);
                setOpen(false);
              }}
              className="press flex w-full items-center gap-2 rounded-item px-3 py-1.5 text-start text-body text-fg hover:bg-hover"
            >
              <span className="flex-1">{label}</span>
              {filter === value ? <Check aria-hidden="true" /> : null}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function SkeletonRows() {
  return (
    <div className="flex flex-col gap-3" aria-busy="true" data-list-loading="">
      {SKELETON_WIDTHS.map((w) => (
        <Skeleton key={w} width={w} height={20} />
      ))}
    </div>
  );
}

function LoadFailed({ onRetry }: { onRetry: () => void }) {
  const t = useTranslator();
  return (
    <div className="flex flex-col items-start gap-2" role="status" data-list-failed="">
      <p className="m-0 text-body font-medium text-fg">{t("recordings.loadFailed")}</p>
      <p className="m-0 text-meta text-muted">{t("shared.checkConnection")}</p>
      <PillButton onClick={onRetry}>{t("failure.retry")}</PillButton>
    </div>
  );
}

export function DayGroups(props: { items: RecordingListItem[]; picking: boolean; picked: string[]; onToggle: (id: string) => void }) {
  const t = useTranslator();
  const groups = groupByDay(props.items, new Date());
  // a picked row drags every picked recording with it
  const pickedItems = props.picking ? props.items.filter((i) => props.picked.includes(i.id)) : [];
  return (
    <div className="flex flex-col gap-5">
      {groups.map((g) => {
        const heading = headingText(t, g.heading);
        return (
          <section key={g.key} aria-label={heading} data-day-group={g.heading.kind}>
            <h3 className="m-0 mb-1 text-caption font-medium text-muted">{heading}</h3>
            <ul className="m-0 flex list-none flex-col gap-0.5 p-0">
              {g.items.map((item) => (
                <li
                  key={item.id}
                  data-recording-row={item.id}
                  draggable
                  onDragStart={(e) => {
                    e.dataTransfer.setData(RECORDING_DRAG_TYPE, dragPayload(item, pickedItems));
                    e.dataTransfer.effectAllowed = "copyLink";
                  }}
                >
                  <Row item={item} picking={props.picking} picked={props.picked.includes(item.id)} onToggle={props.onToggle} />
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}

const ROW = "press flex w-full min-w-0 items-center gap-3 rounded-item px-3 py-2 text-body text-fg hover:bg-hover";

function Row({ item, picking, picked, onToggle }: { item: RecordingListItem; picking: boolean; picked: boolean; onToggle: (id: string) => void }) {
  const { Link } = usePlatform();
  const content = <RowContent item={item} />;
  if (picking) {
    return (
      <label className={cn(ROW, "cursor-pointer")}>
        <input type="checkbox" checked={picked} onChange={() => onToggle(item.id)} className="size-4 shrink-0 accent-[var(--color-primary)]" />
        {content}
      </label>
    );
  }
  return (
    <Link href={`/app/recordings/${encodeURIComponent(item.id)}`} className={ROW}>
      {content}
    </Link>
  );
}

function RowContent({ item }: { item: RecordingListItem }) {
  const t = useTranslator();
  const theme = usePlatform().useTheme().resolvedTheme;
  const status = statusText(item);
  const colors = item.place && item.placeColor ? chipColors(item.placeColor, theme) : undefined;
  const time = item.recordedAt ? formatDate(t.lang, item.recordedAt, { hour: "2-digit", minute: "2-digit" }) : null;
  return (
    <>
      <span aria-hidden="true" className="flex size-8 shrink-0 items-center justify-center rounded-icon bg-chip text-soft">
        <Waveform />
      </span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="flex min-w-0 items-center gap-2">
          <span dir={item.title ? item.lang : undefined} className={cn("min-w-0 truncate", item.unread && "font-semibold")} data-row-title="">
            {item.title || t("shared.untitled")}
          </span>
          {item.unread ? <span className="shrink-0 rounded-pill bg-primary px-1.5 text-caption text-on-primary">{t("recordings.newNotes")}</span> : null}
        </span>
        <span className="text-meta text-muted" data-row-meta="">
          {textOf(t, lengthText(item.durationMs))}
          {time ? ` · ${time}` : ""}
        </span>
      </span>
      {item.place ? (
        <Chip className="h-6 max-w-[8rem] shrink truncate px-2 text-caption" style={colors ? { background: colors.bg, color: colors.fg } : undefined}>
          {item.place}
        </Chip>
      ) : null}
      {status ? (
        <span
          className={cn("shrink-0 rounded-pill px-2 text-caption", item.live ? "bg-record text-white" : "bg-chip text-soft")}
          data-row-status={item.live ? "live" : item.status}
        >
          {textOf(t, status)}
        </span>
      ) : null}
    </>
  );
}

/** Same scheme and host as the page (compared by parts: a custom scheme's origin may be "null"). */
const sameOrigin = (target: URL) => target.host !== "" && target.protocol === location.protocol && target.host === location.host;

/** A share's address when it is one to open: the page's own origin, or a web address. */
function shareTarget(url: string): URL | null {
  try {
    const target = new URL(url, location.href);
    return sameOrigin(target) || target.protocol === "https:" || target.protocol === "http:" ? target : null;
  } catch {
    return null;
  }
}

function SharedWithYou({ items }: { items: SharedItem[] }) {
  const t = useTranslator();
  const platform = usePlatform();
  const { push } = platform.useRouter();
  const open = (target: URL) => {
    if (sameOrigin(target)) push(target.pathname + target.search);
    else platform.openExternal?.(target.href);
  };
  return (
    <section aria-label={t("recordings.sharedWithYou")} className="flex flex-col gap-2" data-shared-with-you="">
      <h2 className="m-0 text-label font-medium text-muted">{t("recordings.sharedWithYou")}</h2>
      <ul className="m-0 flex list-none flex-col gap-0.5 p-0">
        {items.map((s) => (
          <li key={s.shareId}>
            <a
              href={shareTarget(s.url)?.href}
              onClick={(e) => {
                e.preventDefault();
                const target = shareTarget(s.url);
                if (target) open(target);
              }}
              className={ROW}
            >
              <span className="flex min-w-0 flex-1 flex-col">
                <span dir="auto" className="min-w-0 truncate">
                  {s.title || t("shared.untitled")}
                </span>
                <span dir="auto" className="text-meta text-muted">
                  {s.sharedBy}
                </span>
              </span>
              <span className="shrink-0 text-meta text-muted">{formatDate(t.lang, s.sharedAt, { day: "numeric", month: "short" })}</span>
            </a>
          </li>
        ))}
      </ul>
    </section>
  );
}

function MergeDialog(props: { open: boolean; items: RecordingListItem[]; busy: boolean; onConfirm: () => void; onCancel: () => void }) {
  const t = useTranslator();
  const sorted = byRecordingTime(props.items);
  const first = sorted[0];
  const last = sorted[sorted.length - 1];
  const total = sorted.reduce((sum, i) => sum + Math.max(0, i.durationMs), 0);
  const label = (i: RecordingListItem | undefined) => {
    if (!i) return "";
    const title = i.title || t("shared.untitled");
    return i.recordedAt ? `${title} · ${formatDate(t.lang, i.recordedAt, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" })}` : title;
  };
  return (
    <ConfirmDialog
      open={props.open}
      title={t("recordings.mergeTitle", sorted.length)}
      description={t("recordings.mergeText")}
      facts={
        <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1" data-merge-facts="">
          <dt className="text-muted">{t("recordings.factFirst")}</dt>
          <dd className="m-0 truncate text-fg" dir="auto" title={label(first)}>
            {label(first)}
          </dd>
          <dt className="text-muted">{t("recordings.factLast")}</dt>
          <dd className="m-0 truncate text-fg" dir="auto" title={label(last)}>
            {label(last)}
          </dd>
          <dt className="text-muted">{t("recordings.factLength")}</dt>
          <dd className="m-0 text-fg">{textOf(t, lengthText(total))}</dd>
        </dl>
      }
      confirmLabel={t("recordings.merge")}
      cancelLabel={t("common.cancel")}
      busy={props.busy}
      onConfirm={props.onConfirm}
      onCancel={() => !props.busy && props.onCancel()}
    />
  );
}
