// The sidebar's parts: the workspace switcher, the recording under way ("Now") and the recent
// recordings of the current workspace.
import { dataOr, useCachedData, useClient, type CacheValue } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { CaretDown, Check, Gear, Plus } from "@zuvo/icons";
import { Chip, SteadyText, chipColors, cn, useFramesLater } from "@zuvo/ui";
import { useCallback, useEffect, useRef, useState } from "react";
import { RailPanel } from "./rail-panel";
import { useTranslator } from "../i18n/react";
import { clockText } from "../live/clock";
import { usePlatform, useRecordingActive, type LiveAdapter, type LiveRecordingInfo } from "../platform";
import { matchRoute } from "../shell/router";
import { useFrame } from "./overlays";
import { workspaceInitials, workspaceKey, type WorkspaceChoice } from "./workspace";

/** A user's text marked dir="auto" still lines up with the interface's side. */
const uiAlign = (t: { dir: string }) => (t.dir === "rtl" ? "text-right" : "text-left");

const ITEM = "press flex min-w-0 items-center gap-2 rounded-item px-3 py-1.5 text-body";
const ITEM_IDLE = "text-soft hover:bg-hover hover:text-fg";
const ITEM_CURRENT = "bg-card text-fg shadow-quiet";

function Initials({ name }: { name: string }) {
  return (
    <span aria-hidden="true" className="flex size-6 shrink-0 items-center justify-center rounded-icon bg-chip text-caption">
      {workspaceInitials(name)}
    </span>
  );
}

/** "Workspace: <name>. Switch workspace": the current workspace, opening the list of them. */
export function WorkspaceSwitcher({ workspace }: { workspace: WorkspaceChoice }) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => {
    setOpen(false);
    button.current?.focus();
  }, []);
  return (
    <>
      <button
        ref={button}
        type="button"
        aria-label={t("frame.workspace", workspace.name)}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen(true)}
        className="press flex h-9 w-full min-w-0 items-center gap-2 rounded-item px-2 text-start text-label font-medium text-fg hover:bg-hover"
      >
        <Initials name={workspace.name} />
        <span dir="auto" className="truncate">
          {workspace.name}
        </span>
        <CaretDown aria-hidden="true" className="shrink-0 text-muted" />
      </button>
      {open ? <WorkspaceMenu workspace={workspace} onClose={close} /> : null}
    </>
  );
}

function WorkspaceMenu({ workspace, onClose }: { workspace: WorkspaceChoice; onClose: () => void }) {
  const t = useTranslator();
  const frame = useFrame();
  const rows = workspace.rows.length > 0 ? workspace.rows : [{ organizationId: null, name: "", active: true }];
  const entry = "flex w-full min-w-0 items-center gap-2 px-3 py-2 text-start text-body hover:bg-hover";
  const settings = () => {
    onClose();
    frame?.openSettings("workspaces");
  };
  return (
    <RailPanel label={t("frame.workspaces")} className="top-12 w-[280px] py-2" onClose={onClose}>
      <div className="px-3 pb-1 text-caption font-medium text-muted">{t("frame.workspaces")}</div>
      <ul className="m-0 list-none p-0">
        {rows.map((row) => {
          const name = row.organizationId === null ? t("shared.personal") : row.name;
          const current = row.organizationId === workspace.organizationId;
          return (
            <li key={workspaceKey(row.organizationId)}>
              <button
                type="button"
                aria-current={current ? "true" : undefined}
                onClick={() => {
                  onClose();
                  workspace.pick(workspaceKey(row.organizationId));
                }}
                className={entry}
              >
                <Initials name={name} />
                <span dir="auto" className={cn("min-w-0 flex-1 truncate", uiAlign(t))}>
                  {name}
                </span>
                {current ? <Check aria-hidden="true" className="shrink-0" /> : null}
              </button>
            </li>
          );
        })}
      </ul>
      <div className="my-1 border-t border-line" />
      <button type="button" onClick={settings} className={cn(entry, "text-soft hover:text-fg")}>
        <Plus aria-hidden="true" className="shrink-0" />
        {t("frame.newOrganization")}
      </button>
      <button type="button" onClick={settings} className={cn(entry, "text-soft hover:text-fg")}>
        <Gear aria-hidden="true" className="shrink-0" />
        {t("frame.workspaceSettings")}
      </button>
    </RailPanel>
  );
}

const ZERO = () => 0;
const NOT_PAUSED = () => false;
const NO_INFO = () => null;

/** "Now": the recording under way on this device, leading back to the live page. */
export function NowSection() {
  const t = useTranslator();
  const live = usePlatform().live;
  const active = useRecordingActive();
  if (!live || !active) return null;
  return (
    <section aria-label={t("frame.now")}>
      <h2 className="m-0 mt-3 mb-1 px-3 text-caption font-medium text-muted">{t("frame.now")}</h2>
      <NowLink live={live} />
    </section>
  );
}

function NowLink({ live }: { live: LiveAdapter }) {
  const t = useTranslator();
  const { Link } = usePlatform();
  const paused = (live.usePaused ?? NOT_PAUSED)();
  const info = ((live.useInfo as (() => LiveRecordingInfo) | undefined) ?? NO_INFO)();
  const here = useFrame()?.screenPath === "/app/record";
  const title = info?.title || t("live.newTitle");
  return (
    <Link
      href="/app/record"
      data-now-recording=""
      aria-current={here ? "page" : undefined}
      className={cn(ITEM, here ? ITEM_CURRENT : ITEM_IDLE)}
    >
      <span aria-hidden="true" className={cn("size-2 shrink-0 rounded-full bg-record", paused && "opacity-40")} />
      <span dir="auto" className={cn("min-w-0 flex-1 truncate", uiAlign(t))}>
        {title}
      </span>
      <SteadyText className="shrink-0 font-mono text-meta tabular-nums" data-now-time="">
        <NowTime live={live} />
      </SteadyText>
    </Link>
  );
}

/** The link's elapsed time, a component of its own: the second's change renders this text alone. */
function NowTime({ live }: { live: LiveAdapter }) {
  const t = useTranslator();
  const seconds = (live.useSeconds ?? ZERO)();
  // drawn after the live page's own clock, which changes at the same moment
  return useFramesLater(clockText(seconds, t.lang), 2);
}

export interface RecordingRowLite {
  id: string;
  title: string;
  fresh?: boolean;
  organizationId?: string | null;
  place?: { id: string; name: string; color: string } | null;
}
export interface RecordingPage {
  items: RecordingRowLite[];
  nextCursor: string | null;
}

/** The sidebar's first page and every page after it, per workspace. */
export const RECENT_PAGE = 20;
export const recentKey = (workspaceId: string) => `recordings.list.sidebar:${workspaceId}`;

type ListClient = { recordings: { list(input: { organizationId: string | null; limit: number; cursor: string | null }): Promise<unknown> } };

/** Reads the first `count` recordings of a workspace, a page at a time (a page holds at most 100). */
async function readRecent(client: ListClient, organizationId: string | null, count: number): Promise<unknown> {
  const items: RecordingRowLite[] = [];
  let cursor: string | null = null;
  for (;;) {
    const answer = await client.recordings.list({ organizationId, limit: Math.min(100, count - items.length), cursor });
    if (isRefusal(answer)) {
      // a later page refused: what came so far stands, and "Show more" asks again
      if (items.length === 0) return answer;
      return { items, nextCursor: cursor };
    }
    const page = answer as RecordingPage;
    items.push(...page.items);
    cursor = page.nextCursor;
    if (cursor === null || items.length >= count) return { items, nextCursor: cursor };
  }
}

function joinPages(a: RecordingRowLite[], b: RecordingRowLite[]): RecordingRowLite[] {
  const seen = new Set(a.map((r) => r.id));
  return [...a, ...b.filter((r) => !seen.has(r.id))];
}

/** The recent recordings of one workspace: 20 at first, 20 more with each "Show more". */
export function RecentRecordings({ workspaceId }: { workspaceId: string }) {
  const t = useTranslator();
  const client = useClient() as unknown as ListClient;
  const organizationId = workspaceId === "personal" ? null : workspaceId;
  const wanted = useRef(RECENT_PAGE);
  const { result, reload, set } = useCachedData<RecordingPage>(recentKey(workspaceId), (c) =>
    readRecent(c as unknown as ListClient, organizationId, wanted.current) as Promise<RecordingPage>,
  );
  const [more, setMore] = useState<"idle" | "loading" | "failed">("idle");
  const page = dataOr(result, null as RecordingPage | null);
  const showMore = async () => {
    if (!page?.nextCursor || more === "loading") return;
    setMore("loading");
    try {
      const answer = await client.recordings.list({ organizationId, limit: RECENT_PAGE, cursor: page.nextCursor });
      if (isRefusal(answer)) {
        setMore("failed");
        return;
      }
      const next = answer as RecordingPage;
      wanted.current += RECENT_PAGE;
      set((d) => ({ items: joinPages(d.items, next.items), nextCursor: next.nextCursor }));
      setMore("idle");
    } catch {
      setMore("failed");
    }
  };
  if (result.state === "loading") return null;
  if (!page) return <LoadFailed onRetry={reload} />;
  if (page.items.length === 0) return <p className="m-0 px-3 text-meta text-muted">{t("frame.noRecordings")}</p>;
  return (
    <>
      <ul className="m-0 list-none p-0" data-recent-recordings="">
        {page.items.map((r) => (
          <li key={r.id}>
            <RecordingItem row={r} />
          </li>
        ))}
      </ul>
      {more === "failed" ? (
        <LoadFailed onRetry={() => void showMore()} />
      ) : page.nextCursor ? (
        <button
          type="button"
          disabled={more === "loading"}
          onClick={() => void showMore()}
          className="press mt-1 w-full rounded-item px-3 py-1.5 text-start text-meta text-soft hover:bg-hover hover:text-fg disabled:opacity-50"
        >
          {t("frame.showMore")}
        </button>
      ) : null}
    </>
  );
}

function LoadFailed({ onRetry }: { onRetry: () => void }) {
  const t = useTranslator();
  return (
    <div className="px-3 py-1" role="status" data-recordings-failed="">
      <p className="m-0 text-meta text-muted">{t("frame.recordingsFailed")}</p>
      <button type="button" onClick={onRetry} className="press mt-1 rounded-control text-meta font-medium text-fg underline-offset-2 hover:underline">
        {t("failure.retry")}
      </button>
    </div>
  );
}

function RecordingItem({ row }: { row: RecordingRowLite }) {
  const t = useTranslator();
  const { Link, useTheme } = usePlatform();
  const theme = useTheme().resolvedTheme;
  const route = matchRoute(useFrame()?.screenPath ?? "");
  const here = route.screen === "recording" && route.id === row.id;
  const colors = row.place ? chipColors(row.place.color, theme) : undefined;
  return (
    <Link
      href={`/app/recordings/${encodeURIComponent(row.id)}`}
      aria-current={here ? "page" : undefined}
      className={cn(ITEM, here ? ITEM_CURRENT : ITEM_IDLE)}
    >
      <span dir={row.title ? "auto" : undefined} className={cn("min-w-0 flex-1 truncate", uiAlign(t))}>
        {row.title || t("shared.untitled")}
      </span>
      {row.place ? (
        <Chip className="h-5 max-w-[6rem] shrink truncate px-1.5 text-caption" style={colors ? { background: colors.bg, color: colors.fg } : undefined}>
          {row.place.name}
        </Chip>
      ) : null}
      {row.fresh ? <span className="shrink-0 rounded-pill bg-primary px-1.5 text-caption text-on-primary">{t("frame.newNotes")}</span> : null}
    </Link>
  );
}

/** The recording's title as a screen already loaded it, or as the sidebar lists it. */
export function listedTitle(list: CacheValue<RecordingPage>, id: string): string | null {
  const row = list.state === "ready" ? list.data.items.find((r) => r.id === id) : undefined;
  return row ? row.title : null;
}
