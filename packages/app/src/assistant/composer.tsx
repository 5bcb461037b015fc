// The ask box at the foot of a chat: a question for the chat (or the answer stopped while one
// comes), files attached to it, and whether the next question is tied to the chat's recording.
import { useCachedData } from "@zuvo/api-client";
import type { ChatFile } from "@zuvo/contract";
import { ArrowUp, Paperclip, Stop, X } from "@zuvo/icons";
import { cn, showToast } from "@zuvo/ui";
import { useRef, useState } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { sendOnEnter } from "../home/ask-controls";
import { useTranslator } from "../i18n/react";
import { describeRefusal, type Translator } from "../i18n/translator";
import { useAssistantChats } from "./context";
import { CHAT_FILE_TYPES, filesKey, type AskScopeInput, type FileProblem } from "./store";
import { addChatTexts } from "../i18n/catalogs/chats-en";

addChatTexts();

const ACCEPT = [...Object.keys(CHAT_FILE_TYPES).map((e) => `.${e}`), ...new Set(Object.values(CHAT_FILE_TYPES))].join(",");

/** Tells the user why a file didn't make it. */
export function fileProblemToast(t: Translator, name: string, problem: FileProblem): void {
  const title = t("chatFiles.couldntAttach");
  switch (problem.kind) {
    case "refused":
      return void showToast({ tone: "error", title, body: t(`chatFiles.${problem.key}`) });
    case "failed":
      return void showToast({ tone: "error", title, body: describeRefusal(problem.refusal) });
    case "offline":
      return void showToast({ tone: "error", title, body: t("chatFiles.checkConnection") });
    case "unreadable":
      return void showToast({
        tone: "error",
        title: name,
        body: t(problem.error === "no_text" ? "chatFiles.noText" : problem.error === "too_long" ? "chatFiles.tooLong" : "chatFiles.unreadable"),
      });
  }
}

function fileState(t: Translator, file: { state: string; pages?: number | null; error?: string | null }): string {
  if (file.state === "uploading") return t("chatFiles.uploading");
  if (file.state === "reading") return t("chatFiles.reading");
  if (file.state === "ready") return file.pages ? t("chatFiles.pages", file.pages) : t("chatFiles.read");
  if (file.error === "no_text") return t("chatFiles.noText");
  if (file.error === "too_long") return t("chatFiles.tooLong");
  return t("chatFiles.unreadable");
}

function Files({ chatId }: { chatId: string }) {
  const t = useTranslator();
  const store = useAssistantChats();
  const { result } = useCachedData<ChatFile[]>(filesKey(chatId), (c) => c.assistant.files({ chatId }) as Promise<ChatFile[]>);
  if (!store) return null;
  const local = store.localFiles(chatId);
  const stored = (result.state === "ready" ? result.data : []).filter((f) => !store.fileRemoved(f.id) && !local.some((l) => l.id === f.id));
  const all = [...stored.map((f) => ({ id: f.id, name: f.name, line: fileState(t, f) })), ...local.map((f) => ({ id: f.id, name: f.name, line: fileState(t, f) }))];
  if (all.length === 0) return null;
  return (
    <ul className="m-0 flex list-none flex-wrap gap-2 p-0" data-chat-files="">
      {all.map((f) => (
        <li key={f.id} className="flex items-center gap-2 rounded-pill bg-chip py-1 ps-3 pe-1 text-meta" data-chat-file={f.name}>
          <span className="max-w-[14rem] truncate" dir="auto">
            {f.name}
          </span>
          <span className="text-soft">{f.line}</span>
          <button
            type="button"
            aria-label={t("chatFiles.remove", f.name)}
            title={t("chatFiles.remove", f.name)}
            className="press flex size-6 items-center justify-center rounded-full hover:bg-hover"
            onClick={() =>
              void store.detach(chatId, f.id).then((problem) => {
                if (problem) showToast({ tone: "error", title: t("chatFiles.couldntAttach"), body: problem === "offline" ? t("chatFiles.checkConnection") : describeRefusal(problem) });
              })
            }
          >
            <X size={12} />
          </button>
        </li>
      ))}
    </ul>
  );
}

export interface ChatComposerProps {
  chatId: string;
  /** The chat's recording, when it is about one. */
  recording?: { id: string; title: string } | null;
  scope?: AskScopeInput;
  /** Renders the "About <recording>" link. */
  recordingLink?: (recording: { id: string; title: string }) => React.ReactNode;
  autoFocus?: boolean;
}

export function ChatComposer(props: ChatComposerProps) {
  return (
    <ErrorBoundary name="chat.composer">
      <Composer {...props} />
    </ErrorBoundary>
  );
}

function Composer({ chatId, recording, scope, recordingLink, autoFocus }: ChatComposerProps) {
  const t = useTranslator();
  const store = useAssistantChats();
  const [text, setText] = useState("");
  const [tied, setTied] = useState(true);
  const picker = useRef<HTMLInputElement>(null);
  const busy = store?.streaming(chatId) ?? false;
  const blank = text.trim() === "";

  const submit = () => {
    if (!store || busy || blank) return;
    const asked = store.askIn(chatId, text, {
      ...(recording && tied ? { recordingId: recording.id } : {}),
      ...(scope ? { scope } : {}),
    });
    if (asked) setText("");
  };

  return (
    <form
      data-chat-composer={chatId}
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      className="flex flex-col gap-2 rounded-card bg-card p-3 shadow-card"
    >
      {recording ? (
        <p className="m-0 flex flex-wrap items-center gap-2 text-meta text-soft" data-chat-about={tied ? "this" : "all"}>
          {tied ? (recordingLink ? recordingLink(recording) : t("chats.about", recording.title)) : t("chats.notAbout", recording.title)}
          <button type="button" className="press rounded-pill bg-chip px-2 py-0.5 text-fg" onClick={() => setTied((v) => !v)}>
            {tied ? t("chats.askEverything") : t("chats.askThisOne")}
          </button>
        </p>
      ) : null}
      <Files chatId={chatId} />
      <textarea
        aria-label={t("chats.askLabel")}
        placeholder={busy ? t("chats.answering") : t("chats.askPlaceholder")}
        value={text}
        rows={2}
        dir="auto"
        autoFocus={autoFocus}
        data-chat-ask=""
        onChange={(e) => setText(e.target.value)}
        onKeyDown={sendOnEnter(submit)}
        className="w-full resize-none bg-transparent text-body outline-none placeholder:text-muted"
      />
      <div className="flex items-center gap-2">
        <button
          type="button"
          aria-label={t("chats.attach")}
          title={t("chats.attach")}
          className="press flex size-9 items-center justify-center rounded-full text-soft hover:bg-hover hover:text-fg"
          onClick={() => picker.current?.click()}
        >
          <Paperclip />
        </button>
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          accept={ACCEPT}
          data-chat-file-input=""
          onChange={(e) => {
            const files = Array.from(e.target.files ?? []);
            e.target.value = "";
            store?.attach(chatId, files, (name, problem) => fileProblemToast(t, name, problem));
          }}
        />
        <div className="flex-1" />
        {busy ? (
          <button
            type="button"
            aria-label={t("chats.stop")}
            title={t("chats.stop")}
            onClick={() => store?.stop(chatId)}
            className="press flex size-9 items-center justify-center rounded-full bg-fg text-card"
          >
            <Stop />
          </button>
        ) : (
          <button
            type="submit"
            aria-label={t("chats.send")}
            title={t("chats.send")}
            disabled={blank}
            className={cn("press flex size-9 items-center justify-center rounded-full", blank ? "bg-chip text-muted" : "bg-primary text-on-primary shadow-primary")}
          >
            <ArrowUp />
          </button>
        )}
      </div>
    </form>
  );
}
