// The assistant's side panel, beside any other screen: the panel's chat (or an invitation to ask),
// recent chats, and the way to the chat page.
import { useCachedData } from "@zuvo/api-client";
import type { ChatSummary } from "@zuvo/contract";
import { ArrowsOutSimple, ChatsCircle, Plus, Sparkle, X } from "@zuvo/icons";
import { useEffect, useRef, useState } from "react";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { ChatComposer } from "./composer";
import { useAssistantChats } from "./context";
import { chatsKey } from "./store";
import { ChatTurns, useStoredChat } from "./thread";
import { addChatTexts } from "../i18n/catalogs/chats-en";

addChatTexts();

const icon = "press flex size-8 items-center justify-center rounded-control text-soft hover:bg-hover hover:text-fg";

function RecentChats({ onPick }: { onPick: (id: string) => void }) {
  const t = useTranslator();
  const store = useAssistantChats();
  const { result } = useCachedData<{ items: ChatSummary[] }>(chatsKey(30, "", "all", ""), (c) => c.assistant.chats({ limit: 30, cursor: null, q: "" }) as Promise<{ items: ChatSummary[] }>);
  const items = result.state === "ready" ? result.data.items.filter((c) => !store?.deleted(c.id)) : [];
  return (
    <ul className="m-0 flex list-none flex-col gap-1 p-0" data-panel-chats="">
      {items.map((c) => (
        <li key={c.id}>
          <button type="button" className="press w-full truncate rounded-control px-3 py-2 text-start text-ui hover:bg-hover" dir="auto" onClick={() => onPick(c.id)}>
            {c.title}
          </button>
        </li>
      ))}
      {result.state === "ready" && items.length === 0 ? <li className="px-3 text-meta text-soft">{t("chatList.empty")}</li> : null}
    </ul>
  );
}

function PanelChat({ chatId }: { chatId: string }) {
  const { result } = useStoredChat(chatId);
  const chat = result.state === "ready" ? result.data : null;
  return (
    <>
      <div className="min-h-0 flex-1 overflow-y-auto px-3 py-4">
        <ChatTurns chatId={chatId} result={result} />
      </div>
      <div className="p-3">
        <ChatComposer chatId={chatId} {...(chat ? { scope: chat.scope } : {})} autoFocus />
      </div>
    </>
  );
}

function Invitation({ openTitle }: { openTitle: string | null }) {
  const t = useTranslator();
  const store = useAssistantChats();
  const [text, setText] = useState("");
  return (
    <div className="flex flex-1 flex-col justify-end gap-3 p-3">
      <div className="flex flex-col items-center gap-2 p-4 text-center" data-panel-empty="">
        <span className="flex size-12 items-center justify-center rounded-full bg-chip text-primary">
          <Sparkle weight="fill" />
        </span>
        <p className="m-0 text-ui font-medium">{t("assistant.emptyTitle")}</p>
        <p className="m-0 text-meta text-soft">{openTitle ? t("assistant.emptyOpen", openTitle) : t("assistant.emptyLine")}</p>
      </div>
      <form
        className="flex flex-col gap-2 rounded-card bg-card p-3 shadow-card"
        onSubmit={(e) => {
          e.preventDefault();
          if (store?.ask(text)) setText("");
        }}
      >
        <textarea
          aria-label={t("chats.askLabel")}
          placeholder={t("chats.askPlaceholder")}
          value={text}
          rows={2}
          dir="auto"
          autoFocus
          data-chat-ask=""
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              if (store?.ask(text)) setText("");
            }
          }}
          className="w-full resize-none bg-transparent text-body outline-none placeholder:text-muted"
        />
      </form>
    </div>
  );
}

export interface AssistantPanelProps {
  /** Where focus goes back to when the panel closes. */
  returnFocus?: () => void;
  /** The title of the recording on screen, if any. */
  openTitle?: string | null;
}

export function AssistantPanel({ returnFocus, openTitle = null }: AssistantPanelProps) {
  const t = useTranslator();
  const router = usePlatform().useRouter();
  const store = useAssistantChats();
  const [listing, setListing] = useState(false);
  const panel = useRef<HTMLElement>(null);
  const close = () => {
    store?.setOpen(false);
    returnFocus?.();
  };
  const latestClose = useRef(close);
  latestClose.current = close;
  useEffect(() => {
    const node = panel.current;
    if (!node) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || document.querySelector('[aria-modal="true"]')) return;
      e.preventDefault();
      latestClose.current();
    };
    node.addEventListener("keydown", onKey);
    return () => node.removeEventListener("keydown", onKey);
  }, []);
  if (!store) return null;
  const chatId = store.panelChatId;
  return (
    <aside ref={panel} aria-label={t("assistant.panel")} data-assistant-panel="" className="flex w-[380px] shrink-0 flex-col border-s border-line bg-surface">
      <header className="flex items-center gap-1 px-2 py-1">
        <button type="button" className="press flex h-8 items-center gap-1 rounded-control px-2 text-ui hover:bg-hover" aria-expanded={listing} onClick={() => setListing((v) => !v)}>
          <ChatsCircle />
          {listing && chatId ? t("assistant.backToChat") : t("assistant.yourChats")}
        </button>
        <div className="flex-1" />
        {chatId ? (
          <button type="button" aria-label={t("assistant.openInFull")} title={t("assistant.openInFull")} className={icon} onClick={() => (store.setOpen(false), router.push(`/app/chats/${encodeURIComponent(chatId)}`))}>
            <ArrowsOutSimple />
          </button>
        ) : null}
        <button type="button" aria-label={t("assistant.newChat")} title={t("assistant.newChat")} className={icon} onClick={() => (setListing(false), store.setPanelChatId(null))}>
          <Plus />
        </button>
        <button type="button" aria-label={t("assistant.close")} title={t("assistant.close")} className={icon} onClick={close}>
          <X />
        </button>
      </header>
      {listing ? (
        <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-2">
          <RecentChats
            onPick={(id) => {
              store.setPanelChatId(id);
              setListing(false);
            }}
          />
          <button type="button" className="press self-start rounded-pill bg-chip px-3 py-1 text-meta" onClick={() => (store.setOpen(false), router.push("/app/chats"))}>
            {t("assistant.allChats")}
          </button>
        </div>
      ) : chatId ? (
        <PanelChat key={chatId} chatId={chatId} />
      ) : (
        <Invitation openTitle={openTitle} />
      )}
    </aside>
  );
}
