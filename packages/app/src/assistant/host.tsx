// The chat store of the main window: made once from the platform (its answer stream, the live
// recording's word sync) and the service client, kept for the application's life, and its
// streams aborted when the page goes.
import { useCacheInvalidate, useClient, type AssistantStream } from "@zuvo/api-client";
import { trafficMeter } from "@zuvo/recorder/traffic";
import { useEffect, useRef, type ReactNode } from "react";
import { usePlatform } from "../platform";
import { AssistantChatsProvider } from "./context";
import { AssistantChats, type Sealer } from "./store";

// Sealing pulls in the ciphers: it is fetched with the first file attached.
const lazySealer: Sealer = {
  seal: (plain, fileId, key) => import("./sealer").then((m) => m.chatFileSealer.seal(plain, fileId, key)),
};

export function AssistantHost({ children }: { children?: ReactNode }) {
  const platform = usePlatform();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const latest = useRef({ invalidate, live: platform.live });
  latest.current = { invalidate, live: platform.live };
  const store = useRef<AssistantChats | null>(null);
  store.current ??= new AssistantChats({
    client,
    stream: (platform.assistant as AssistantStream | undefined) ?? null,
    invalidate: (prefix) => latest.current.invalidate(prefix),
    sendWordsNow: (id, ms) => latest.current.live?.sendWordsNow?.(id, ms) ?? Promise.resolve(),
    sealer: lazySealer,
    countFiles: (up) => trafficMeter().count("files", up, 0),
  });
  useEffect(() => {
    const current = store.current;
    const close = () => current?.close();
    window.addEventListener("pagehide", close);
    return () => window.removeEventListener("pagehide", close);
  }, []);
  return <AssistantChatsProvider value={store.current}>{children}</AssistantChatsProvider>;
}
