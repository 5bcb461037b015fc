// The notifications inbox: the unread count checked while the window is visible, new ones
// announced as toasts, the bell and its panel.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import {
  Bell,
  CalendarBlank,
  ChatCircle,
  Envelope,
  Export,
  FileText,
  Gauge,
  ShieldCheck,
  Star,
  Ticket,
  UsersThree,
  type IconComponent,
} from "@zuvo/icons";
import { cn, showToast } from "@zuvo/ui";
import { useCallback, useEffect, useRef, useState } from "react";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import type { Translator } from "../i18n/translator";
import { usePlatform } from "../platform";
import { RailPanel } from "./rail-panel";

export const INBOX_POLL_MS = 60_000;
const PANEL_PAGE = 30;

export interface NotificationItem {
  id: string;
  kind: string;
  title: string;
  body: string;
  link: string | null;
  createdAt: Date | string;
  readAt: Date | string | null;
}

interface NotificationPage {
  items: NotificationItem[];
  nextCursor: string | null;
}

const KIND_ICONS: Record<string, IconComponent> = {
  notes_ready: FileText,
  invitation: Envelope,
  seat: UsersThree,
  usage: Gauge,
  plan: Star,
  share: Export,
  security: ShieldCheck,
  message: ChatCircle,
  support: Ticket,
  event_reminder: CalendarBlank,
};

function KindIcon({ kind }: { kind: string }) {
  const Icon = KIND_ICONS[kind] ?? Bell;
  return <Icon aria-hidden="true" />;
}

export type LinkTarget = { open: "browser"; url: string } | { open: "here"; url: string } | { open: "route"; path: string };

const SHARE = /^\/s\/[A-Za-z0-9]{22}$/;

/**
 * Where a notification's link leads. The link is the service's text: web addresses open in the
 * browser, share links resolve against the website, and only the application's own routes
 * ("/app" and below) reach the router; anything else leads nowhere.
 */
export function notificationTarget(link: string | null | undefined, website: string | undefined, origin: string): LinkTarget | null {
  if (!link) return null;
  if (/^https?:\/\//i.test(link)) return { open: "browser", url: link };
  if (SHARE.test(link)) {
    if (!website) return null;
    let url: URL;
    try {
      url = new URL(link, website);
    } catch {
      return null;
    }
    return url.origin === origin ? { open: "here", url: url.href } : { open: "browser", url: url.href };
  }
  if (link === "/app" || link.startsWith("/app/")) return { open: "route", path: link };
  return null;
}

/** Opens a notification: marks it read (errors ignored) and follows its link. */
function useFollowNotification(onRead: (id: string) => void) {
  const client = useClient();
  const platform = usePlatform();
  const router = platform.useRouter();
  return useCallback(
    (item: NotificationItem) => {
      if (!item.readAt) {
        onRead(item.id);
        void client.notifications.markRead({ ids: [item.id] }).catch(() => undefined);
      }
      const target = notificationTarget(item.link, platform.websiteUrl, location.origin);
      if (!target) return;
      if (target.open === "route") router.push(target.path);
      else if (target.open === "browser") platform.openExternal?.(target.url);
      else location.assign(target.url);
    },
    [client, platform, router, onRead],
  );
}

export interface Inbox {
  unread: number;
  open: boolean;
  setOpen(open: boolean): void;
  /** Changes whenever the open panel should read its list again. */
  reloads: number;
  /** Marks one read in the count (before the service is told). */
  markedRead(ids: string[] | "all"): void;
}

/**
 * Checks the unread count at once and every minute while the page is visible. When it changes the
 * unread notifications are read; those not seen before are announced, except on the first check.
 */
export function useInbox(): Inbox {
  const client = useClient();
  const t = useTranslator();
  const invalidate = useCacheInvalidate();
  const [unread, setUnread] = useState(0);
  const [open, setOpen] = useState(false);
  const [reloads, setReloads] = useState(0);
  const follow = useFollowNotification(useCallback(() => setUnread((n) => Math.max(0, n - 1)), []));
  const latest = useRef({ open, t, follow, invalidate });
  latest.current = { open, t, follow, invalidate };
  const seen = useRef({ count: null as number | null, ids: new Set<string>() });

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setInterval> | undefined;
    let checking = false;
    const check = async () => {
      if (checking) return;
      checking = true;
      try {
        const answer = await client.notifications.unreadCount({});
        if (!live || isRefusal(answer)) return;
        const state = seen.current;
        const first = state.count === null;
        if (answer.count === state.count) return;
        setUnread(answer.count);
        if (answer.count === 0) {
          state.count = 0;
          return;
        }
        const page = (await client.notifications.list({ unread: true, limit: 20, cursor: null })) as NotificationPage;
        if (!live || isRefusal(page)) return;
        // the count is taken as seen only with its list: a failed read is tried again next time
        state.count = answer.count;
        const fresh = page.items.filter((n) => !state.ids.has(n.id));
        for (const n of page.items) state.ids.add(n.id);
        if (first || fresh.length === 0) return;
        const { open: panelOpen, t: tr, follow: go, invalidate: drop } = latest.current;
        drop("recordings.");
        if (panelOpen) setReloads((n) => n + 1);
        else announce(fresh, tr, go, () => setOpen(true));
      } catch {
        // unreachable now: the next check asks again
      } finally {
        checking = false;
      }
    };
    const start = () => {
      if (timer !== undefined) return;
      void check();
      timer = setInterval(() => void check(), INBOX_POLL_MS);
    };
    const stop = () => {
      clearInterval(timer);
      timer = undefined;
    };
    const onVisibility = () => (document.hidden ? stop() : start());
    if (!document.hidden) start();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      live = false;
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [client]);

  const markedRead = useCallback((ids: string[] | "all") => setUnread((n) => (ids === "all" ? 0 : Math.max(0, n - ids.length))), []);
  return { unread, open, setOpen, reloads, markedRead };
}

function announce(fresh: NotificationItem[], t: Translator, follow: (n: NotificationItem) => void, openInbox: () => void): void {
  if (fresh.length > 2) {
    showToast({ id: "notifications-new", title: t("inbox.newMany", fresh.length), action: { label: t("inbox.open"), onClick: openInbox } });
    return;
  }
  for (const item of fresh) {
    showToast({
      id: `notification-${item.id}`,
      title: item.title,
      body: item.body,
      icon: <KindIcon kind={item.kind} />,
      action: item.link ? { label: t("inbox.open"), onClick: () => follow(item) } : undefined,
    });
  }
}

/** "Just now", minutes, hours, "Yesterday", then the date. */
export function relativeTime(t: Translator, at: Date, now: Date): string {
  const minutes = Math.floor((now.getTime() - at.getTime()) / 60_000);
  if (minutes < 1) return t("inbox.justNow");
  if (minutes < 60) return t("inbox.minutesAgo", minutes);
  const startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (at.getTime() >= startOfToday) return t("inbox.hoursAgo", Math.floor(minutes / 60));
  if (at.getTime() >= startOfToday - 86_400_000) return t("inbox.yesterday");
  return formatDate(t.lang, at, { day: "numeric", month: "short", year: at.getFullYear() === now.getFullYear() ? undefined : "numeric" });
}

type PanelState = { state: "loading" } | { state: "failed" } | { state: "refused" } | { state: "ready"; items: NotificationItem[]; next: string | null };

/** The bell of the rail and, while open, the inbox panel beside it. */
export function NotificationBell({ inbox, onSettings }: { inbox: Inbox; onSettings: () => void }) {
  const t = useTranslator();
  return (
    <>
      <button
        type="button"
        aria-label={t("inbox.bell", inbox.unread)}
        title={t("inbox.bell", inbox.unread)}
        aria-expanded={inbox.open}
        onClick={() => inbox.setOpen(!inbox.open)}
        className="press relative flex size-10 items-center justify-center rounded-rail text-[20px] text-soft hover:bg-hover hover:text-fg"
      >
        <Bell weight={inbox.open ? "fill" : "regular"} />
        {inbox.unread > 0 ? <span aria-hidden="true" className="absolute end-2 top-2 size-2 rounded-full bg-record" /> : null}
      </button>
      {inbox.open ? <InboxPanel inbox={inbox} onSettings={onSettings} /> : null}
    </>
  );
}

function InboxPanel({ inbox, onSettings }: { inbox: Inbox; onSettings: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const [list, setList] = useState<PanelState>({ state: "loading" });
  const close = useCallback(() => inbox.setOpen(false), [inbox]);
  const read = useCallback(
    (ids: string[] | "all") => {
      const now = new Date();
      setList((l) => (l.state === "ready" ? { ...l, items: l.items.map((n) => (ids === "all" || ids.includes(n.id) ? { ...n, readAt: n.readAt ?? now } : n)) } : l));
    },
    [],
  );
  const follow = useFollowNotification(
    useCallback(
      (id: string) => {
        read([id]);
        inbox.markedRead([id]);
      },
      [read, inbox],
    ),
  );

  const load = useCallback(
    async (cursor: string | null) => {
      try {
        const page = (await client.notifications.list({ limit: PANEL_PAGE, cursor })) as NotificationPage;
        if (isRefusal(page)) return setList({ state: "refused" });
        setList((l) => ({
          state: "ready",
          items: cursor !== null && l.state === "ready" ? [...l.items, ...page.items] : page.items,
          next: page.nextCursor,
        }));
      } catch {
        setList((l) => (cursor !== null && l.state === "ready" ? l : { state: "failed" }));
      }
    },
    [client],
  );
  useEffect(() => {
    void load(null);
  }, [load, inbox.reloads]);

  const markRead = (ids: string[] | "all") => {
    read(ids);
    inbox.markedRead(ids);
    const input = ids === "all" ? { all: true as const } : { ids };
    void client.notifications.markRead(input).catch(() => undefined);
  };

  const now = new Date();
  return (
    <RailPanel label={t("inbox.title")} className="bottom-4 flex max-h-[min(560px,80vh)] w-[360px] flex-col" onClose={close}>
      <div className="flex items-center gap-2 px-4 pt-4 pb-2">
        <h2 className="m-0 flex-1 text-ui font-semibold">{t("inbox.title")}</h2>
        {list.state === "ready" && list.items.some((n) => !n.readAt) ? (
          <button type="button" className="text-meta text-soft hover:text-fg" onClick={() => markRead("all")}>
            {t("inbox.markAllRead")}
          </button>
        ) : null}
      </div>
      <div className="min-h-0 flex-1 overflow-auto px-2 pb-2">
        {list.state === "loading" ? null : list.state === "failed" ? (
          <p className="m-0 px-2 py-6 text-body text-soft">{t("inbox.failed")}</p>
        ) : list.state === "refused" ? (
          <div className="px-2 py-6">
            <p className="m-0 text-body font-medium">{t("inbox.refusedTitle")}</p>
            <p className="m-0 mt-1 text-meta text-soft">{t("inbox.refusedBody")}</p>
          </div>
        ) : list.items.length === 0 ? (
          <div className="px-2 py-6">
            <p className="m-0 text-body font-medium">{t("inbox.emptyTitle")}</p>
            <p className="m-0 mt-1 text-meta text-soft">{t("inbox.emptyBody")}</p>
          </div>
        ) : (
          <ul className="m-0 list-none p-0">
            {list.items.map((n) => (
              <li key={n.id} data-notification={n.id} className="group flex items-start gap-2 rounded-item hover:bg-hover">
                <button type="button" className="flex min-w-0 flex-1 items-start gap-3 px-2 py-2 text-start" onClick={() => follow(n)}>
                  <span className="mt-0.5 text-[18px] text-soft">
                    <KindIcon kind={n.kind} />
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className={cn("block truncate text-body", !n.readAt && "font-medium")}>
                      {!n.readAt ? <span className="sr-only">{t("inbox.unread")} </span> : null}
                      {n.title}
                    </span>
                    <span className="block text-meta text-soft">{n.body}</span>
                    <span className="block text-caption text-muted">{relativeTime(t, new Date(n.createdAt), now)}</span>
                  </span>
                </button>
                {!n.readAt ? (
                  <button
                    type="button"
                    aria-label={t("inbox.markRead", n.title)}
                    title={t("inbox.markRead", n.title)}
                    className="mt-3 me-2 size-3 shrink-0 rounded-full bg-primary"
                    onClick={() => markRead([n.id])}
                  />
                ) : null}
              </li>
            ))}
          </ul>
        )}
        {list.state === "ready" && list.next !== null ? (
          <button type="button" className="mt-1 w-full rounded-item py-2 text-meta text-soft hover:bg-hover" onClick={() => void load(list.next)}>
            {t("inbox.showEarlier")}
          </button>
        ) : null}
      </div>
      <div className="border-t border-line px-4 py-2">
        <button
          type="button"
          className="text-meta text-soft hover:text-fg"
          onClick={() => {
            close();
            onSettings();
          }}
        >
          {t("inbox.settings")}
        </button>
      </div>
    </RailPanel>
  );
}
