// The chat store reaches the screens through this context; the home screen's ask box reaches the
// same store through its own port.
import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";
import { AssistantStoreProvider, type AssistantChatStore } from "../home/assistant-port";
import type { AssistantChats } from "./store";

const Chats = createContext<AssistantChats | null>(null);

/** Provides the store to the screens and to the ask boxes' port. */
export function AssistantChatsProvider({ value, children }: { value: AssistantChats | null; children?: ReactNode }) {
  return (
    <Chats.Provider value={value}>
      <AssistantStoreProvider value={value as AssistantChatStore | null}>{children}</AssistantStoreProvider>
    </Chats.Provider>
  );
}

const NONE = () => () => {};
const ZERO = () => 0;

/** The store (re-rendering on each of its changes), or null where the host has none. */
export function useAssistantChats(): AssistantChats | null {
  const store = useContext(Chats);
  useSyncExternalStore(store?.subscribe ?? NONE, store?.version ?? ZERO, store?.version ?? ZERO);
  return store;
}
