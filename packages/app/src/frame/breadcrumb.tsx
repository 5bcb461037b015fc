// The top bar's breadcrumb: where the screen sits, earlier items as links separated by "/", the
// current title last (it fades out at its end when it does not fit).
import { useCachedData, useCachedValue } from "@zuvo/api-client";
import { Fragment, useLayoutEffect, useRef, useState } from "react";
import { useTranslator } from "../i18n/react";
import { usePlatform, useRecordingActive, type LiveAdapter, type LiveRecordingInfo } from "../platform";
import { matchRoute } from "../shell/router";
import { listedTitle, recentKey, type RecordingPage } from "./sidebar";

export interface Crumb {
  label: string;
  href?: string;
}

interface FolderLite {
  id: string;
  name: string;
  parentId: string | null;
}

/** The cache key of a workspace's folders. */
export const foldersKey = (workspaceId: string) => `folders.list:${workspaceId}`;

export function Breadcrumb({ path, workspaceId }: { path: string; workspaceId: string }) {
  const t = useTranslator();
  const route = matchRoute(path);
  let crumbs: Crumb[] = [];
  if (route.screen === "record") crumbs = [{ label: t("frame.recordings"), href: "/app/recordings" }];
  if (route.screen === "chat") crumbs = [{ label: t("frame.chats"), href: "/app/chats" }];
  return (
    <nav aria-label={t("frame.breadcrumb")} className="flex min-w-0 flex-1 items-center text-label text-soft" data-breadcrumb="">
      {route.screen === "record" ? <LiveCrumbs base={crumbs} /> : null}
      {route.screen === "recording" ? <RecordingCrumbs id={route.id} workspaceId={workspaceId} /> : null}
      {route.screen === "folder" ? <FolderCrumbs id={route.id} workspaceId={workspaceId} /> : null}
      {route.screen === "chat" ? <ChatCrumbs id={route.id} base={crumbs} /> : null}
    </nav>
  );
}

/** "Chats" (or "Recordings" and the recording, for a chat about one), then the chat's title as its page read it. */
function ChatCrumbs({ id, base }: { id: string; base: Crumb[] }) {
  const t = useTranslator();
  const chat = useCachedValue<{ title: string; recordingId: string | null; recordingTitle?: string | null }>(`assistant.chat:${id}`);
  if (chat.state !== "ready") return <Crumbs items={base} />;
  const { title, recordingId, recordingTitle } = chat.data;
  const head: Crumb[] =
    recordingId && recordingTitle
      ? [
          { label: t("frame.recordings"), href: "/app/recordings" },
          { label: recordingTitle, href: `/app/recordings/${encodeURIComponent(recordingId)}` },
        ]
      : base;
  return <Crumbs items={title ? [...head, { label: title }] : head} />;
}

const NO_INFO = () => null;

function LiveCrumbs({ base }: { base: Crumb[] }) {
  const live = usePlatform().live;
  const active = useRecordingActive();
  return active && live ? <LiveTitle base={base} live={live} /> : <Crumbs items={base} />;
}

function LiveTitle({ base, live }: { base: Crumb[]; live: LiveAdapter }) {
  const t = useTranslator();
  const info = ((live.useInfo as (() => LiveRecordingInfo) | undefined) ?? NO_INFO)();
  return <Crumbs items={[...base, { label: info?.title || t("live.newTitle") }]} />;
}

function RecordingCrumbs({ id, workspaceId }: { id: string; workspaceId: string }) {
  const t = useTranslator();
  // the recording page's own read when it made one, else the sidebar's list
  const detail = useCachedValue<{ title: string }>(`recordings.get:${id}`);
  const listed = useCachedValue<RecordingPage>(recentKey(workspaceId));
  const title = detail.state === "ready" ? detail.data.title : listedTitle(listed, id);
  const items: Crumb[] = [{ label: t("frame.recordings"), href: "/app/recordings" }];
  if (title !== null) items.push({ label: title || t("shared.untitled") });
  return <Crumbs items={items} />;
}

function FolderCrumbs({ id, workspaceId }: { id: string; workspaceId: string }) {
  const t = useTranslator();
  const organizationId = workspaceId === "personal" ? null : workspaceId;
  const { result } = useCachedData<FolderLite[]>(foldersKey(workspaceId), (c) => c.folders.list({ organizationId }) as Promise<FolderLite[]>);
  const folders = result.state === "ready" ? result.data : [];
  const folder = folders.find((f) => f.id === id);
  const parent = folder?.parentId ? folders.find((f) => f.id === folder.parentId) : undefined;
  const items: Crumb[] = [{ label: t("frame.recordings"), href: "/app/recordings" }];
  if (parent) items.push({ label: parent.name, href: `/app/folders/${encodeURIComponent(parent.id)}` });
  if (folder) items.push({ label: folder.name });
  return <Crumbs items={items} />;
}

function Crumbs({ items }: { items: Crumb[] }) {
  const { Link } = usePlatform();
  return (
    <ol className="m-0 flex min-w-0 list-none items-center gap-1.5 p-0">
      {items.map((c, i) => (
        <Fragment key={i}>
          {i > 0 ? (
            <li aria-hidden="true" className="shrink-0 text-muted">
              /
            </li>
          ) : null}
          <li className={c.href ? "shrink-0" : "min-w-0"}>
            {c.href ? (
              <Link href={c.href} dir="auto" className="rounded-control px-1 hover:text-fg">
                {c.label}
              </Link>
            ) : (
              <CurrentTitle text={c.label} />
            )}
          </li>
        </Fragment>
      ))}
    </ol>
  );
}

function CurrentTitle({ text }: { text: string }) {
  const own = useRef<HTMLSpanElement>(null);
  const [over, setOver] = useState(false);
  useLayoutEffect(() => {
    const el = own.current;
    if (!el) return;
    const measure = () => setOver(el.scrollWidth > el.clientWidth + 1);
    measure();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [text]);
  return (
    <span ref={own} dir="auto" aria-current="page" data-overflowing={over ? "" : undefined} title={over ? text : undefined} className="zuvo-fade-end block px-1 font-medium text-fg">
      {text}
    </span>
  );
}
