// The data cache shared by all screens: one entry per key ("me.get", "recordings.get:<id>"), one
// outstanding request per key, late answers dropped, ready data kept through failed and forced
// reloads, and polls that run only for watched keys on a visible page.
import { isRefusal } from "@zuvo/contract/refusal";
import type { ServiceClient } from "./client";

export type CacheValue<T = unknown> =
  | { state: "loading" }
  | { state: "ready"; data: T }
  | { state: "refused"; text: string }
  | { state: "failed" };

export type Read<T = unknown> = (client: ServiceClient) => Promise<T>;

interface Entry {
  value: CacheValue;
  listeners: Set<() => void>;
  loading: boolean;
  read: Read | null;
  run: number;
}

interface Poll {
  count: number;
  timer: ReturnType<typeof setInterval>;
  onShow: () => void;
}

export const LOADING_RELEASE_MS = 20_000;
const LOADING: CacheValue = { state: "loading" };

export interface DataCacheOptions {
  /** The text shown for a refusal. */
  describeRefusal: (refusal: { error: string; message?: string }) => string;
  /** The page whose visibility gates polls; absent outside a page. */
  document?: Pick<Document, "hidden" | "addEventListener" | "removeEventListener">;
}

/** A refusal, unless it carries an `id` next to its `error`: that is data. */
function refusalOf(answer: unknown): { error: string; message?: string } | null {
  if (!isRefusal(answer)) return null;
  return "id" in (answer as object) ? null : answer;
}

export class DataCache {
  private readonly entries = new Map<string, Entry>();
  private readonly polls = new Map<string, Poll>();

  constructor(
    private readonly client: ServiceClient,
    private readonly options: DataCacheOptions,
  ) {}

  private entry(key: string): Entry {
    let entry = this.entries.get(key);
    if (!entry) {
      entry = { value: LOADING, listeners: new Set(), loading: false, read: null, run: 0 };
      this.entries.set(key, entry);
    }
    return entry;
  }

  private change(entry: Entry, value: CacheValue) {
    entry.value = value;
    for (const listener of [...entry.listeners]) listener();
  }

  get<T = unknown>(key: string): CacheValue<T> {
    return this.entry(key).value as CacheValue<T>;
  }

  /** The key's value without making an entry for it (`loading` when there is none). */
  peek<T = unknown>(key: string): CacheValue<T> {
    return (this.entries.get(key)?.value ?? LOADING) as CacheValue<T>;
  }

  subscribe(key: string, listener: () => void): () => void {
    const entry = this.entry(key);
    entry.listeners.add(listener);
    return () => {
      entry.listeners.delete(listener);
    };
  }

  load(key: string, read: Read, force = false): void {
    const entry = this.entry(key);
    entry.read = read;
    const state = entry.value.state;
    if (!force && (entry.loading || state === "ready" || state === "refused")) return;
    if (force && state === "failed") this.change(entry, LOADING);
    entry.loading = true;
    const run = ++entry.run;
    const release = setTimeout(() => {
      if (entry.run === run) entry.loading = false;
    }, LOADING_RELEASE_MS);
    let answer: Promise<unknown>;
    try {
      answer = Promise.resolve(read(this.client));
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(
      (value) => {
        clearTimeout(release);
        if (entry.run !== run) return;
        entry.loading = false;
        const refusal = refusalOf(value);
        this.change(entry, refusal ? { state: "refused", text: this.options.describeRefusal(refusal) } : { state: "ready", data: value });
      },
      () => {
        clearTimeout(release);
        if (entry.run !== run) return;
        entry.loading = false;
        if (entry.value.state !== "ready") this.change(entry, { state: "failed" });
      },
    );
  }

  set<T>(key: string, change: (data: T) => T): void {
    const entry = this.entries.get(key);
    if (!entry || entry.value.state !== "ready") return;
    this.change(entry, { state: "ready", data: change(entry.value.data as T) });
  }

  setAll<T>(prefix: string, change: (data: T) => T): void {
    for (const key of [...this.entries.keys()]) if (key.startsWith(prefix)) this.set(key, change);
  }

  /** Starts or joins the key's poll (the first user's interval holds); answers the release. */
  poll(key: string, intervalMs: number): () => void {
    let poll = this.polls.get(key);
    if (poll) {
      poll.count++;
    } else {
      const tick = () => {
        const entry = this.entries.get(key);
        if (!entry || !entry.read || entry.listeners.size === 0 || entry.loading) return;
        if (this.options.document?.hidden) return;
        this.load(key, entry.read, true);
      };
      const onShow = () => {
        if (!this.options.document?.hidden) tick();
      };
      poll = { count: 1, timer: setInterval(tick, intervalMs), onShow };
      this.options.document?.addEventListener("visibilitychange", onShow);
      this.polls.set(key, poll);
    }
    const held = poll;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      if (--held.count > 0) return;
      clearInterval(held.timer);
      this.options.document?.removeEventListener("visibilitychange", held.onShow);
      if (this.polls.get(key) === held) this.polls.delete(key);
    };
  }

  invalidate(prefix: string): void {
    for (const [key, entry] of [...this.entries]) {
      if (!key.startsWith(prefix)) continue;
      if (entry.listeners.size === 0) this.entries.delete(key);
      else if (entry.read) this.load(key, entry.read, true);
    }
  }
}

const caches = new WeakMap<object, DataCache>();
/** The cache of a client object, made the first time it is asked for. */
export function cacheOf(client: ServiceClient, options: DataCacheOptions): DataCache {
  let cache = caches.get(client);
  if (!cache) {
    cache = new DataCache(client, options);
    caches.set(client, cache);
  }
  return cache;
}
