// Where the assistant sits in the frame: the top bar's button, Ctrl+J, the side panel beside the
// screen, and the sidebar's recent chats.
import { useCachedData } from "@zuvo/api-client";
import type { ChatSummary } from "@zuvo/contract";
import { Sparkle } from "@zuvo/icons";
import { cn } from "@zuvo/ui";
import { useEffect, useRef } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { lazyScreen } from "../shell/lazy-screen";
import { useAssistantChats } from "./context";
import { chatsKey } from "./store";

const AssistantPanel = lazyScreen(() => import("./panel").then((m) => m.AssistantPanel));

/** Pages with an ask box of their own: there the shortcut focuses it and the button hides. */
export function hasOwnAskBox(path: string): boolean {
  return path === "/app" || /^\/app\/chats\/[^/]+$/.test(path);
}

const focusAssistantButton = () => document.querySelector<HTMLElement>("[data-assistant-button]")?.focus();

export function AssistantButton({ path }: { path: string }) {
  const t = useTranslator();
  const store = useAssistantChats();
  if (!store || hasOwnAskBox(path)) return null;
  return (
    <button
      type="button"
      data-assistant-button=""
      aria-label={t("assistant.button")}
      title={`${t("assistant.button")} (Ctrl+J)`}
      aria-pressed={store.open}
      onClick={() => store.setOpen(!store.open)}
      className={cn("press flex h-8 items-center gap-1 rounded-pill px-3 text-meta", store.open ? "bg-chip text-fg" : "text-soft hover:bg-hover hover:text-fg")}
    >
      <Sparkle />
      {t("assistant.button")}
    </button>
  );
}

/** Ctrl (or Cmd) with J: focuses the page's ask box where it has one, else opens or closes the panel. */
export function useAssistantShortcut(path: string): void {
  const store = useAssistantChats();
  const latest = useRef({ store, path });
  latest.current = { store, path };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key.toLowerCase() !== "j" || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
      const { store, path } = latest.current;
      if (!store || document.querySelector('[aria-modal="true"]')) return;
      e.preventDefault();
      if (hasOwnAskBox(path)) {
        document.querySelector<HTMLElement>("[data-home-ask] textarea, main [data-chat-ask]")?.focus();
        return;
      }
      store.setOpen(!store.open);
      if (!store.open) focusAssistantButton();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}

/** The panel beside the screen, while it is open (not on pages with their own ask box). */
export function AssistantBeside({ path }: { path: string }) {
  const store = useAssistantChats();
  if (!store?.open || hasOwnAskBox(path)) return null;
  return (
    <ErrorBoundary name="assistant">
      <AssistantPanel returnFocus={focusAssistantButton} />
    </ErrorBoundary>
  );
}

/** The sidebar's five most recent chats, shown when there is at least one. */
export function SidebarChats({ path }: { path: string }) {
  const t = useTranslator();
  const { Link } = usePlatform();
  const store = useAssistantChats();
  const { result } = useCachedData<{ items: ChatSummary[] }>(chatsKey(30, "", "all", ""), (c) => c.assistant.chats({ limit: 30, cursor: null, q: "" }) as Promise<{ items: ChatSummary[] }>);
  const items = result.state === "ready" ? result.data.items.filter((c) => !store?.deleted(c.id)).slice(0, 5) : [];
  if (items.length === 0) return null;
  return (
    <section aria-label={t("chatList.title")} data-sidebar-chats="">
      <h2 className="m-0 mt-3 mb-1 px-3 text-caption font-medium text-muted">{t("chatList.title")}</h2>
      <ul className="m-0 flex list-none flex-col p-0">
        {items.map((c) => {
          const href = `/app/chats/${encodeURIComponent(c.id)}`;
          const current = path === href;
          return (
            <li key={c.id}>
              <Link
                href={href}
                aria-current={current ? "page" : undefined}
                className={cn("press block truncate rounded-item px-3 py-1.5 text-body", current ? "bg-card text-fg shadow-quiet" : "text-soft hover:bg-hover hover:text-fg")}
                dir="auto"
              >
                {c.title}
              </Link>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
