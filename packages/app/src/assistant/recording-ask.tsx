// The foot of a recording page: the thread of the page's chat, above the ask box that asks in it
// and attaches files to it. Closing the thread, or moving its chat into the assistant panel, lets
// the next question start a new chat.
import { useRef, useState } from "react";
import { RecordingComposer, type RecordingComposerProps } from "../recordings/actions/composer";
import { useTranslator } from "../i18n/react";
import { fileProblemToast } from "./composer";
import { useAssistantChats } from "./context";
import { askInThread, NO_THREAD, withFileChat, type PageThread } from "./page-thread";
import type { AskOptions } from "../home/assistant-port";
import { RecordingThread } from "./thread";

export function RecordingAsk(props: Omit<RecordingComposerProps, "chatId" | "onAsk" | "onAttach"> & { onRewrite?: (watch: boolean) => void }) {
  const { onRewrite, ...composer } = props;
  const t = useTranslator();
  const store = useAssistantChats();
  const [thread, setThread] = useState<PageThread>(NO_THREAD);
  // the latest thread, for a question or a file that follows another before the page renders again
  const current = useRef(thread);
  const update = (next: PageThread) => {
    current.current = next;
    setThread(next);
  };
  const ask = (text: string, options: AskOptions): boolean => {
    if (!store) return false;
    const next = askInThread(current.current, store, text, options);
    if (next) update(next);
    return next !== null;
  };
  const attach = (files: File[]) => {
    if (!store || files.length === 0) return;
    const next = withFileChat(current.current, store);
    update(next);
    store.attach(next.chatId, files, (name, problem) => fileProblemToast(t, name, problem));
  };
  const openInAssistant = () => {
    if (!store || !thread.chatId) return;
    store.setPanelChatId(thread.chatId);
    store.setOpen(true);
    update(NO_THREAD);
  };
  return (
    <>
      <RecordingThread
        chatId={thread.asked ? thread.chatId : null}
        onOpenInAssistant={openInAssistant}
        onClose={() => update(NO_THREAD)}
        {...(onRewrite ? { onRewrite } : {})}
      />
      <RecordingComposer {...composer} chatId={thread.chatId} onAsk={ask} {...(store ? { onAttach: attach } : {})} />
    </>
  );
}
