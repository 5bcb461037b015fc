// The chat page (/app/chats/<id>): the chat's turns in a column, its options (rename, delete with
// undo) and the ask box at its foot.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { DotsThree } from "@zuvo/icons";
import { ConfirmDialog, showToast } from "@zuvo/ui";
import { useRef, useState } from "react";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { ChatComposer } from "./composer";
import { useAssistantChats } from "./context";
import { CHATS_PREFIX, chatKey, DELETE_UNDO_MS, type AssistantChats } from "./store";
import { ChatTurns, useStoredChat } from "./thread";
import { addChatTexts } from "../i18n/catalogs/chats-en";
import { useDismiss } from "../recordings/dismiss";

addChatTexts();

/** The longest chat name. */
export const CHAT_TITLE_MAX = 200;

/** A typed name as saved: runs of white space made single, trimmed, cut to 200; null when nothing would change. */
export function cleanChatTitle(typed: string, current: string): string | null {
  const clean = typed.replace(/\s+/g, " ").trim().slice(0, CHAT_TITLE_MAX).trim();
  return clean === "" || clean === current ? null : clean;
}

/** Deletes a chat after the undo window, with the "Chat deleted" toast and its "Undo". */
export function deleteWithUndo(store: AssistantChats, chatId: string, t: ReturnType<typeof useTranslator>): void {
  const undo = store.remove(chatId, () => showToast({ tone: "error", title: t("chats.changeFailed") }));
  showToast({
    id: `chat-deleted-${chatId}`,
    title: t("chats.deleted"),
    duration: DELETE_UNDO_MS,
    action: { label: t("chats.undo"), onClick: undo },
  });
}

function OptionsMenu({ onRename, onDelete }: { onRename: () => void; onDelete: () => void }) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const item = "press block w-full rounded-control px-3 py-2 text-start text-ui hover:bg-hover";
  return (
    <div ref={box} className="relative" data-chat-options="">
      <button
        type="button"
        aria-label={t("chats.options")}
        title={t("chats.options")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        className="press flex size-9 items-center justify-center rounded-full hover:bg-hover"
      >
        <DotsThree />
      </button>
      {open ? (
        <div role="menu" aria-label={t("chats.options")} className="absolute end-0 z-20 mt-1 min-w-[10rem] rounded-card bg-card p-1 shadow-card">
          <button type="button" role="menuitem" className={item} onClick={() => (setOpen(false), onRename())}>
            {t("chats.rename")}
          </button>
          <button type="button" role="menuitem" className={item} onClick={() => (setOpen(false), onDelete())}>
            {t("chats.delete")}
          </button>
        </div>
      ) : null}
    </div>
  );
}

function RenameDialog({ chatId, current, onClose }: { chatId: string; current: string; onClose: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const [name, setName] = useState(current);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    const title = cleanChatTitle(name, current);
    if (title === null) return onClose();
    setBusy(true);
    let ok = false;
    try {
      ok = !isRefusal(await client.assistant.renameChat({ id: chatId, title }));
    } catch {
      ok = false;
    }
    setBusy(false);
    if (!ok) showToast({ tone: "error", title: t("chats.changeFailed") });
    invalidate(chatKey(chatId));
    invalidate(CHATS_PREFIX);
    onClose();
  };
  return (
    <ConfirmDialog
      open
      title={t("chats.rename")}
      confirmLabel={t("chats.save")}
      cancelLabel={t("chats.cancel")}
      initialFocus="field"
      busy={busy}
      onConfirm={() => void save()}
      onCancel={onClose}
    >
      <label className="flex flex-col gap-1 text-meta">
        {t("chats.nameField")}
        <input
          value={name}
          maxLength={CHAT_TITLE_MAX}
          dir="auto"
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void save();
            }
          }}
          className="rounded-control bg-field px-3 py-2 text-ui"
        />
      </label>
    </ConfirmDialog>
  );
}

function Centered({ title, text, action }: { title: string; text?: string; action: React.ReactNode }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 p-8 text-center" data-chat-missing="">
      <h1 className="m-0 text-title font-semibold">{title}</h1>
      {text ? <p className="m-0 text-body text-soft">{text}</p> : null}
      {action}
    </div>
  );
}

export function ChatPage({ id }: { id: string }) {
  const t = useTranslator();
  const platform = usePlatform();
  const router = platform.useRouter();
  const Link = platform.Link;
  const store = useAssistantChats();
  const { result, reload } = useStoredChat(id);
  const [renaming, setRenaming] = useState(false);
  const live = store?.live(id) ?? null;
  const button = "press rounded-pill bg-primary px-4 py-2 text-ui text-on-primary";

  if (!live && result.state === "refused") {
    return <Centered title={t("chats.missingTitle")} text={t("chats.missingText")} action={<Link href="/app" className={button}>{t("chats.backHome")}</Link>} />;
  }
  if (!live && result.state === "failed") {
    return (
      <Centered
        title={t("chats.loadFailed")}
        action={
          <button type="button" className={button} onClick={reload}>
            {t("chats.tryAgain")}
          </button>
        }
      />
    );
  }
  const chat = result.state === "ready" ? result.data : null;
  const firstQuestion = chat?.messages.find((m) => m.role === "user")?.text ?? live?.question ?? "";
  const title = chat?.title || firstQuestion || t("chats.newChat");
  const recordingId = chat?.recordingId ?? live?.recordingId ?? null;
  const recording = recordingId ? { id: recordingId, title: chat?.recordingTitle ?? "" } : null;

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-chat-page={id}>
      <header className="mx-auto flex w-full max-w-[760px] items-center gap-2 px-4 pt-4">
        <h1 className="m-0 flex-1 truncate text-ui font-semibold" dir="auto" data-chat-title="">
          {title}
        </h1>
        {chat ? (
          <OptionsMenu
            onRename={() => setRenaming(true)}
            onDelete={() => {
              if (!store) return;
              deleteWithUndo(store, id, t);
              router.push("/app");
            }}
          />
        ) : null}
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto w-full max-w-[760px] px-4 py-6">
          <ChatTurns chatId={id} result={result} />
        </div>
      </div>
      <div className="mx-auto w-full max-w-[760px] px-4 pb-4">
        <ChatComposer
          chatId={id}
          recording={recording && recording.title ? recording : null}
          {...(chat ? { scope: chat.scope } : {})}
          recordingLink={(r) => (
            <Link href={`/app/recordings/${encodeURIComponent(r.id)}`} className="text-fg underline">
              {t("chats.about", r.title)}
            </Link>
          )}
          autoFocus
        />
      </div>
      {renaming && chat ? <RenameDialog chatId={id} current={chat.title} onClose={() => setRenaming(false)} /> : null}
    </div>
  );
}
