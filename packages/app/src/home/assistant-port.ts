// The assistant's chat store as the home screen's ask box reaches it. The store is provided by
// the host once chats exist; without one, asking does nothing.
import { createContext, useContext } from "react";

export interface AskOptions {
  scope: { organizationId: string | null; placeId: string | null };
  recipe?: { name: string; over: "recording" | "recordings" };
  dictated: boolean;
  recordingId?: string;
}

export interface AssistantChatStore {
  askIn(chatId: string, text: string, options: AskOptions): boolean;
  stop(chatId: string): void;
  draft?(): string;
}

const AssistantStore = createContext<AssistantChatStore | null>(null);

export const AssistantStoreProvider = AssistantStore.Provider;

/** The chat store, or null where the host has none. */
export function useAssistantStore(): AssistantChatStore | null {
  return useContext(AssistantStore);
}

let lastAsk: { height: number; at: number } | null = null;
const ASK_HEIGHT_KEPT_MS = 2_000;

/** Remembers the ask box's height as a question leaves it (the chat page glides its box from it). */
export function rememberAskHeight(height: number, at: number = Date.now()): void {
  lastAsk = { height, at };
}

/** The ask box's height of a question asked within the last 2 s, else null. */
export function recentAskHeight(now: number = Date.now()): number | null {
  return lastAsk && now - lastAsk.at <= ASK_HEIGHT_KEPT_MS ? lastAsk.height : null;
}
