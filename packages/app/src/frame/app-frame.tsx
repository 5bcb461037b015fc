import { CalendarBlank, ChatsCircle, Gear, House, ListChecks, MagnifyingGlass, MapPin, Microphone, Waveform } from "@zuvo/icons";
import { ToastStack, markAfterNextPaint } from "@zuvo/ui";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslator } from "../i18n/react";
import { usePlatform, useRecordingActive } from "../platform";
import { ErrorBoundary } from "../failure/boundary";
import { useFailureToast, useWindowErrors } from "../failure/window-errors";
import { AccountRow, useAccountChoices } from "./account";
import type { WindowChrome } from "./chrome";
import { NOTICE_OFFSET } from "../notices/host";
import { NotificationBell, useInbox, type Inbox } from "./notifications";
import { FrameProvider, Overlays, useOverlayRoutes, useSettingsShortcut, type FrameContextValue, type OverlayRoutes } from "./overlays";
import { askFinish, onFrameRequest } from "./requests";
import { Breadcrumb } from "./breadcrumb";
import { useMinWidth } from "./min-width";
import { NowSection, RecentRecordings, WorkspaceSwitcher } from "./sidebar";
import { useWorkspaceChoice, workspaceKey, type WorkspaceChoice } from "./workspace";
import { RecordingLimits } from "../live/limits";
import { LandingView, useLanding, useLandingState } from "./landing-view";
import { StartDialog } from "../live/start-dialog";
import { FolderDialogHost } from "../folders/dialog-host";
import { AssistantBeside, AssistantButton, SidebarChats, useAssistantShortcut } from "../assistant/frame-parts";
import { UpgradePlan, Upsell } from "../billing/upsell-gate";

export type RailSection = "home" | "chats" | "recordings" | "calendar" | "todos" | "places";

/** The rail's section for a route, or null. */
export function railSection(path: string): RailSection | null {
  if (path === "/app") return "home";
  if (path === "/app/chats" || path.startsWith("/app/chats/")) return "chats";
  if (path === "/app/record" || path === "/app/recordings" || path.startsWith("/app/recordings/") || path.startsWith("/app/folders/"))
    return "recordings";
  if (path === "/app/calendar") return "calendar";
  if (path === "/app/todos") return "todos";
  if (path === "/app/places") return "places";
  return null;
}

const RAIL: Array<[RailSection, string, string, typeof House]> = [
  ["home", "/app", "frame.home", House],
  ["chats", "/app/chats", "frame.chats", ChatsCircle],
  ["recordings", "/app/recordings", "frame.recordings", Waveform],
  ["calendar", "/app/calendar", "frame.calendar", CalendarBlank],
  ["todos", "/app/todos", "frame.todos", ListChecks],
  ["places", "/app/places", "frame.places", MapPin],
];

const RAIL_LINK = "press flex size-10 items-center justify-center rounded-rail text-[20px]";
const RAIL_HOVER = "hover:bg-hover hover:text-fg";

/**
 * A rail link's classes, written out merged (the current one's text-fg replaces text-soft): the
 * frame's first paint does not wait for the class merger, whose first call builds its tables.
 */
export function railLinkClass(current: boolean): string {
  return current ? `${RAIL_LINK} ${RAIL_HOVER} bg-card text-fg shadow-quiet` : `${RAIL_LINK} text-soft ${RAIL_HOVER}`;
}

function Rail({ frame, inbox }: { frame: OverlayRoutes; inbox: Inbox }) {
  const { Link } = usePlatform();
  const t = useTranslator();
  const current = railSection(frame.screenPath);
  return (
    <nav aria-label={t("frame.sections")} className="flex w-rail shrink-0 flex-col items-center gap-1 pt-2">
      {RAIL.map(([section, href, label, Icon]) => (
        <Link
          key={section}
          href={href}
          aria-label={t(label)}
          title={t(label)}
          aria-current={current === section ? "page" : undefined}
          className={railLinkClass(current === section)}
        >
          <Icon weight={current === section ? "fill" : "regular"} />
        </Link>
      ))}
      <div className="mt-auto flex flex-col items-center gap-1 pb-3">
        <ErrorBoundary name="notifications" fallback="quiet">
          <NotificationBell inbox={inbox} onSettings={() => frame.openSettings("notifications")} />
        </ErrorBoundary>
        <button
          type="button"
          aria-label={t("frame.settings")}
          title={t("frame.settings")}
          aria-keyshortcuts="Control+Comma"
          onClick={() => frame.openSettings()}
          className="press flex size-10 items-center justify-center rounded-rail text-[20px] text-soft hover:bg-hover hover:text-fg"
        >
          <Gear />
        </button>
      </div>
    </nav>
  );
}

function Sidebar({ workspace, path, onHide, onRecord, onPlans }: { workspace: WorkspaceChoice; path: string; onHide: () => void; onRecord: () => void; onPlans: () => void }) {
  const t = useTranslator();
  const { Link } = usePlatform();
  const workspaceId = workspaceKey(workspace.organizationId);
  return (
    <aside aria-label={t("frame.sidebar")} className="flex w-sidebar shrink-0 flex-col gap-2 overflow-hidden bg-sidebar px-2 pt-2">
      <div className="flex items-center gap-1">
        <div className="min-w-0 flex-1">
          <ErrorBoundary name="sidebar.workspace" fallback="compact">
            <WorkspaceSwitcher workspace={workspace} />
          </ErrorBoundary>
        </div>
        <Link href="/app/search" aria-label={t("frame.search")} title={t("frame.search")} className="press flex size-8 items-center justify-center rounded-control text-soft hover:bg-hover hover:text-fg">
          <MagnifyingGlass />
        </Link>
        <button type="button" onClick={onHide} aria-label={t("frame.hideSidebar")} title={t("frame.hideSidebar")} className="press flex size-8 items-center justify-center rounded-control text-soft hover:bg-hover hover:text-fg">
          <SidebarGlyph />
        </button>
      </div>
      <button
        type="button"
        onClick={onRecord}
        className="press flex h-10 shrink-0 items-center justify-center gap-2 rounded-pill bg-primary text-label font-medium text-on-primary shadow-primary"
      >
        <Microphone weight="fill" />
        {t("frame.newRecording")}
      </button>
      <div className="min-h-0 flex-1 overflow-auto">
        <ErrorBoundary name="sidebar.now" fallback="compact">
          <NowSection />
        </ErrorBoundary>
        <ErrorBoundary name="sidebar.chats" fallback="quiet">
          <SidebarChats path={path} />
        </ErrorBoundary>
        <section aria-label={t("frame.recordings")}>
          <h2 className="m-0 mt-3 mb-1 px-3 text-caption font-medium text-muted">{t("frame.recordings")}</h2>
          <ErrorBoundary name="sidebar.recordings" resetKey={workspaceId}>
            {/* the workspace is known before its recordings are read */}
            {workspace.loading ? null : <RecentRecordings key={workspaceId} workspaceId={workspaceId} />}
          </ErrorBoundary>
        </section>
      </div>
      <div className="pb-2">
        <UpgradePlan onOpen={onPlans} />
        <ErrorBoundary name="sidebar.account" fallback="compact">
          <AccountRow />
        </ErrorBoundary>
      </div>
    </aside>
  );
}

function SidebarGlyph() {
  return (
    <svg viewBox="0 0 256 256" width="1em" height="1em" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="16" strokeLinejoin="round">
      <rect x="32" y="48" width="192" height="160" rx="16" />
      <path d="M96 48v160" />
    </svg>
  );
}

interface TopBarProps {
  chrome: WindowChrome;
  path: string;
  workspaceId: string;
  sidebarShown: boolean;
  onShowSidebar: () => void;
  onRecord: () => void;
}

function TopBar({ chrome, path, workspaceId, sidebarShown, onShowSidebar, onRecord }: TopBarProps) {
  const t = useTranslator();
  const { useRouter } = usePlatform();
  const router = useRouter();
  const arrow = (d: string) => (
    <svg viewBox="0 0 256 256" width="1em" height="1em" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="20" strokeLinecap="round" strokeLinejoin="round" className="rtl:-scale-x-100">
      <path d={d} />
    </svg>
  );
  return (
    <header
      data-drag-region={chrome.drag ? "" : undefined}
      className="flex h-window-bar shrink-0 items-center gap-1 px-2"
      style={chrome.inset ? { paddingInlineStart: chrome.inset } : undefined}
    >
      {!sidebarShown ? (
        <>
          <button type="button" onClick={onShowSidebar} aria-label={t("frame.showSidebar")} title={t("frame.showSidebar")} className="press flex size-8 items-center justify-center rounded-control text-soft hover:bg-hover hover:text-fg">
            <SidebarGlyph />
          </button>
          {/* with the sidebar hidden a recording still starts from the window */}
          <button
            type="button"
            onClick={onRecord}
            aria-label={t("frame.newRecording")}
            title={t("frame.newRecording")}
            className="press flex size-8 items-center justify-center rounded-pill bg-primary text-on-primary shadow-primary"
          >
            <Microphone weight="fill" />
          </button>
        </>
      ) : null}
      <button type="button" aria-label={t("frame.back")} disabled={!router.canGoBack} onClick={router.back} className="press hidden size-8 items-center justify-center rounded-control text-soft hover:bg-hover hover:text-fg disabled:opacity-40 md:flex">
        {arrow("M160 48 80 128l80 80")}
      </button>
      <button type="button" aria-label={t("frame.forward")} disabled={!router.canGoForward} onClick={router.forward} className="press hidden size-8 items-center justify-center rounded-control text-soft hover:bg-hover hover:text-fg disabled:opacity-40 md:flex">
        {arrow("m96 48 80 80-80 80")}
      </button>
      <ErrorBoundary name="bar.breadcrumb" fallback="quiet">
        <Breadcrumb path={path} workspaceId={workspaceId} />
      </ErrorBoundary>
      <ErrorBoundary name="bar.assistant" fallback="compact">
        <AssistantButton path={path} />
      </ErrorBoundary>
      <ErrorBoundary name="bar.window" fallback="compact">
        {chrome.controls}
      </ErrorBoundary>
    </header>
  );
}

/** The signed-in layout: rail, sidebar, top bar and the content area, with the toaster. */
export function AppFrame({ chrome, children }: { chrome: WindowChrome; children?: ReactNode }) {
  const platform = usePlatform();
  const router = platform.useRouter();
  const recording = useRecordingActive();
  const landing = useLanding(router.pathname, recording, platform);
  const { welcoming, arrival } = useLandingState(landing);
  const overlays = useOverlayRoutes(router);
  const path = overlays.screenPath;
  const workspace = useWorkspaceChoice();
  const [start, setStart] = useState<{ then?: () => void } | null>(null);
  const confirmStart = useCallback((then?: () => void) => setStart({ then }), []);
  const frame: FrameContextValue = useMemo(
    () => ({
      ...overlays,
      confirmStart,
      workspaceId: workspaceKey(workspace.organizationId),
      workspaceLoading: workspace.loading,
      setWorkspaceId: workspace.pick,
      welcoming,
      arrival,
    }),
    [overlays, confirmStart, workspace.organizationId, workspace.loading, workspace.pick, welcoming, arrival],
  );
  useHostRequests(confirmStart, router.push, recording);
  const showFailure = useFailureToast();
  const inbox = useInbox();
  useAccountChoices();
  useSettingsShortcut(frame.openSettings);
  useAssistantShortcut(path);
  useWindowErrors();
  useFirstPaintMark();
  const wide = useMinWidth(1024);
  // an explicit choice lasts while the route stays the same
  const [choice, setChoice] = useState<{ path: string; open: boolean } | null>(null);
  const shown = choice && choice.path === path ? choice.open : wide;
  return (
    <FrameProvider value={frame}>
    <div className="flex h-full w-full bg-chrome text-fg">
      <ErrorBoundary name="rail" fallback="compact">
        <Rail frame={frame} inbox={inbox} />
      </ErrorBoundary>
      {shown ? (
        <ErrorBoundary name="sidebar">
          <Sidebar workspace={workspace} path={path} onHide={() => setChoice({ path, open: false })} onRecord={() => confirmStart()} onPlans={frame.openPlans} />
        </ErrorBoundary>
      ) : null}
      <div className="flex min-w-0 flex-1 flex-col">
        <ErrorBoundary name="bar" fallback="compact">
          <TopBar
            chrome={chrome}
            path={path}
            workspaceId={frame.workspaceId}
            sidebarShown={shown}
            onShowSidebar={() => setChoice({ path, open: true })}
            onRecord={() => confirmStart()}
          />
        </ErrorBoundary>
        <main className="min-h-0 flex-1 overflow-auto rounded-ss-card bg-surface">
          <ErrorBoundary name="screen" fallback="screen" resetKey={path}>
            {children}
          </ErrorBoundary>
        </main>
      </div>
      <AssistantBeside path={path} />
      <Overlays frame={overlays} />
      <FolderDialogHost />
      {start ? (
        <ErrorBoundary
          name="start"
          fallback="quiet"
          onCatch={() => {
            setStart(null);
            showFailure();
          }}
        >
          <StartDialog
            organizationId={workspace.organizationId}
            workspaceName={workspace.name}
            then={start.then}
            onClose={() => setStart(null)}
          />
        </ErrorBoundary>
      ) : null}
      <ErrorBoundary name="upsell" fallback="quiet">
        <Upsell
          blocked={recording || overlays.overlay !== null || welcoming === true || start !== null || path === "/app/record" || path.startsWith("/app/recordings/")}
          onPlans={frame.openPlans}
        />
      </ErrorBoundary>
      <ErrorBoundary name="recording-limit" fallback="quiet">
        <RecordingLimits />
      </ErrorBoundary>
      <ErrorBoundary name="toaster" fallback="quiet">
        <ToastStack offset={NOTICE_OFFSET} />
      </ErrorBoundary>
      <ErrorBoundary name="landing" fallback="quiet" onCatch={() => landing.fail()}>
        <LandingView landing={landing} />
      </ErrorBoundary>
    </div>
    </FrameProvider>
  );
}

/** The host's requests: the start dialog, and the live page with its finish confirmation. */
function useHostRequests(confirmStart: () => void, push: (path: string) => void, recording: boolean): void {
  const active = useRef(recording);
  active.current = recording;
  useEffect(
    () =>
      onFrameRequest((request) => {
        if (request === "confirm-start") confirmStart();
        else {
          // with nothing recording the page just says so
          if (active.current) askFinish();
          push("/app/record");
        }
      }),
    [confirmStart, push],
  );
}

export const FIRST_PAINT_MARK = "zuvo:frame-painted";

/** Marks the page's timeline once the frame is first drawn (what the launch benchmark reads). */
function useFirstPaintMark(): void {
  useLayoutEffect(() => {
    if (typeof performance === "undefined" || typeof performance.getEntriesByName !== "function") return;
    if (performance.getEntriesByName(FIRST_PAINT_MARK).length > 0) return;
    return markAfterNextPaint(FIRST_PAINT_MARK);
  }, []);
}
