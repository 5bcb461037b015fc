// A recording page's chat: none until a question or a file needs one. Files attached before the
// first question go to a chat reserved for them, which that question then asks in; otherwise the
// first question makes a new chat. The thread shows the chat once a question went to it.
import { questionText, type AskInOptions, type AssistantChats } from "./store";

export interface PageThread {
  /** The page's chat, reserved for files or asked in; null before either. */
  chatId: string | null;
  /** Whether a question went to the chat, so the thread shows it. */
  asked: boolean;
}

export const NO_THREAD: PageThread = { chatId: null, asked: false };

/** The page's chat with a chat id for files: the one it has, or one reserved now. */
export function withFileChat(thread: PageThread, store: Pick<AssistantChats, "draft">): PageThread & { chatId: string } {
  return thread.chatId ? { ...thread, chatId: thread.chatId } : { chatId: store.draft(), asked: false };
}

/** Asks in the page's chat, or in a new one when it has none; the page's chat after, or null when the question wasn't taken. */
export function askInThread(thread: PageThread, store: Pick<AssistantChats, "askIn" | "askNew">, text: string, options: AskInOptions): PageThread | null {
  if (thread.chatId) return store.askIn(thread.chatId, text, options) ? { chatId: thread.chatId, asked: true } : null;
  if (questionText(text) === "") return null;
  return { chatId: store.askNew(text, options), asked: true };
}
