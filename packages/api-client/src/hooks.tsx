// React hooks of the screens over the client and its data cache.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { isRefusal } from "@zuvo/contract/refusal";
import { createStandbyClient, type ServiceClient } from "./client";
import { cacheOf, type CacheValue, type DataCache, type Read } from "./cache";

export interface ServiceContextValue {
  client: ServiceClient;
  /** The text shown for a refusal, in the user's language. */
  describeRefusal: (refusal: { error: string; message?: string }) => string;
  /** The text shown when a call fails outright. */
  unreachableText: () => string;
}

const standby = createStandbyClient();
const fallback: ServiceContextValue = {
  client: standby,
  describeRefusal: (refusal) => refusal.message ?? refusal.error,
  unreachableText: () => "Couldn't reach the server",
};
const ServiceContext = createContext<ServiceContextValue>(fallback);

export function ServiceProvider(props: ServiceContextValue & { children?: ReactNode }) {
  const { client, describeRefusal, unreachableText, children } = props;
  const value = useMemo(() => ({ client, describeRefusal, unreachableText }), [client, describeRefusal, unreachableText]);
  return <ServiceContext.Provider value={value}>{children}</ServiceContext.Provider>;
}

function useService(): ServiceContextValue {
  return useContext(ServiceContext);
}

function useCache(): DataCache {
  const { client, describeRefusal } = useService();
  return cacheOf(client, {
    describeRefusal,
    document: typeof document === "undefined" ? undefined : document,
  });
}

/** The platform's client; without one, a client whose every method answers {error: "unavailable"}. */
export function useClient(): ServiceClient {
  return useService().client;
}

const LOADING: CacheValue = { state: "loading" };
const noop = () => () => {};

export function useCachedData<T = unknown>(key: string | null, read: Read<T>) {
  const cache = useCache();
  const latest = useRef(read);
  latest.current = read;
  const subscribe = useCallback((listener: () => void) => (key === null ? noop() : cache.subscribe(key, listener)), [cache, key]);
  const result = useSyncExternalStore(subscribe, () => (key === null ? LOADING : cache.get(key))) as CacheValue<T>;
  useEffect(() => {
    if (key !== null) cache.load(key, (client) => latest.current(client));
  }, [cache, key]);
  const reload = useCallback(() => {
    if (key !== null) cache.load(key, (client) => latest.current(client), true);
  }, [cache, key]);
  const set = useCallback((change: (data: T) => T) => {
    if (key !== null) cache.set(key, change);
  }, [cache, key]);
  return { result, reload, set };
}

/** Watches a key's cached value without reading it: it shows what another screen loaded, else `loading`. */
export function useCachedValue<T = unknown>(key: string | null): CacheValue<T> {
  const cache = useCache();
  const subscribe = useCallback((listener: () => void) => (key === null ? noop() : cache.subscribe(key, listener)), [cache, key]);
  return useSyncExternalStore(subscribe, () => (key === null ? LOADING : cache.peek(key))) as CacheValue<T>;
}

export function useCachePoll(key: string | null, enabled: boolean, intervalMs: number): void {
  const cache = useCache();
  useEffect(() => {
    if (!enabled || key === null) return;
    return cache.poll(key, intervalMs);
  }, [cache, key, enabled, intervalMs]);
}

export function useCacheInvalidate(): (prefix: string) => void {
  const cache = useCache();
  return useCallback((prefix: string) => cache.invalidate(prefix), [cache]);
}

export function dataOr<T, F>(result: CacheValue<T>, fallbackValue: F): T | F {
  return result.state === "ready" ? result.data : fallbackValue;
}

export function useServiceAction() {
  const { client, describeRefusal, unreachableText } = useService();
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const run = useCallback(
    async (action: (client: ServiceClient) => Promise<unknown>): Promise<boolean> => {
      setPending(true);
      setError(null);
      let ok = false;
      let text: string | null = null;
      try {
        const answer = await action(client);
        if (isRefusal(answer)) text = describeRefusal(answer);
        else ok = true;
      } catch {
        text = unreachableText();
      }
      if (!mounted.current) return false;
      if (text !== null) setError(text);
      setPending(false);
      return ok;
    },
    [client, describeRefusal, unreachableText],
  );
  const clearError = useCallback(() => setError(null), []);
  return { run, pending, error, clearError };
}

// A cache of answer promises for one subtree (the settings overlay), dropped with it.
const SectionContext = createContext<Map<string, Promise<unknown>> | null>(null);

export function SectionCache({ children }: { children?: ReactNode }) {
  const [map] = useState(() => new Map<string, Promise<unknown>>());
  return <SectionContext.Provider value={map}>{children}</SectionContext.Provider>;
}

export function useSectionData<T = unknown>(key: string, read: Read<T>) {
  const shared = useContext(SectionContext);
  const { client, describeRefusal } = useService();
  const [result, setResult] = useState<CacheValue<T>>(LOADING as CacheValue<T>);
  const [attempt, setAttempt] = useState(0);
  const latest = useRef(read);
  latest.current = read;
  useEffect(() => {
    let live = true;
    let promise = shared?.get(key) as Promise<T> | undefined;
    if (!promise) {
      promise = latest.current(client);
      shared?.set(key, promise);
    }
    promise.then(
      (answer) => {
        if (!live) return;
        setResult(isRefusal(answer) ? { state: "refused", text: describeRefusal(answer) } : { state: "ready", data: answer });
      },
      () => {
        if (shared?.get(key) === promise) shared.delete(key);
        if (live) setResult({ state: "failed" });
      },
    );
    return () => {
      live = false;
    };
  }, [shared, key, client, describeRefusal, attempt]);
  const set = useCallback(
    (change: (data: T) => T) => {
      setResult((current) => {
        if (current.state !== "ready") return current;
        const data = change(current.data);
        shared?.set(key, Promise.resolve(data));
        return { state: "ready", data };
      });
    },
    [shared, key],
  );
  const reload = useCallback(() => {
    shared?.delete(key);
    setResult(LOADING as CacheValue<T>);
    setAttempt((n) => n + 1);
  }, [shared, key]);
  return { result, set, reload };
}

export function useSectionDrop(): (key: string) => void {
  const shared = useContext(SectionContext);
  return useCallback((key: string) => void shared?.delete(key), [shared]);
}
