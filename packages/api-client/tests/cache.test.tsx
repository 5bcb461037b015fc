// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, renderHook, waitFor } from "@testing-library/react";
import { APP_ORIGIN, type FakeService } from "@zuvo/fake-service";
import { withFakeService } from "./fake";
import type { ReactNode } from "react";
import {
  createRpcClient,
  DataCache,
  ServiceProvider,
  SectionCache,
  useCachedData,
  useCachedValue,
  useSectionData,
  useServiceAction,
  type ServiceClient,
} from "../src/index";

let fake: FakeService;
withFakeService((f) => (fake = f), { origins: [APP_ORIGIN, location.origin] });
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const describeRefusal = (r: { error: string; message?: string }) => `refused: ${r.error}`;
const unreachableText = () => "Couldn't reach the server";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
const flush = () => act(async () => {});

describe("data cache", () => {
  const client = {} as ServiceClient;
  const make = (doc?: { hidden: boolean } & Pick<Document, "addEventListener" | "removeEventListener">) => new DataCache(client, { describeRefusal, document: doc });

  it("drops late answers and keeps ready data through failed and forced reloads", async () => {
    const cache = make();
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const seen: string[] = [];
    cache.subscribe("me.get", () => seen.push(cache.get("me.get").state));
    cache.load("me.get", () => first.promise);
    cache.load("me.get", () => second.promise, true);
    second.resolve({ name: "new" });
    await flush();
    first.resolve({ name: "old" });
    await flush();
    expect(cache.get("me.get")).toEqual({ state: "ready", data: { name: "new" } });
    cache.load("me.get", () => Promise.reject(new Error("down")), true);
    await flush();
    expect(cache.get("me.get")).toEqual({ state: "ready", data: { name: "new" } });
    expect(seen).toEqual(["ready"]);
    // Without force a ready entry is not read again.
    const read = vi.fn(() => Promise.resolve(1));
    cache.load("me.get", read);
    expect(read).not.toHaveBeenCalled();
  });

  it("tells refusals from data that carries an id", async () => {
    const cache = make();
    cache.load("a.x", () => Promise.resolve({ error: "rate" }));
    cache.load("a.y", () => Promise.resolve({ id: "1", error: "draft" }));
    cache.load("a.z", () => Promise.reject(new Error("x")));
    await flush();
    expect(cache.get("a.x")).toEqual({ state: "refused", text: "refused: rate" });
    expect(cache.get("a.y")).toEqual({ state: "ready", data: { id: "1", error: "draft" } });
    expect(cache.get("a.z")).toEqual({ state: "failed" });
    // A forced reload of a failed entry shows loading first.
    cache.load("a.z", () => new Promise(() => {}), true);
    expect(cache.get("a.z")).toEqual({ state: "loading" });
  });

  it("releases a hanging request after 20 s", async () => {
    vi.useFakeTimers();
    const cache = make();
    const read = vi.fn(() => new Promise(() => {}));
    cache.load("k.v", read);
    cache.load("k.v", read);
    expect(read).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(20_000);
    cache.load("k.v", read);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it("invalidates watched entries and forgets unwatched ones", async () => {
    const cache = make();
    const reads: string[] = [];
    const reader = (key: string) => () => {
      reads.push(key);
      return Promise.resolve(key);
    };
    for (const key of ["recordings.get:1", "recordings.list:personal", "recordings.get:2", "me.get"]) cache.load(key, reader(key));
    cache.subscribe("recordings.get:1", () => {});
    cache.subscribe("recordings.list:personal", () => {});
    cache.subscribe("recordings.live", () => {});
    await flush();
    reads.length = 0;
    cache.invalidate("recordings.");
    await flush();
    expect(reads).toEqual(["recordings.get:1", "recordings.list:personal"]);
    expect(cache.get("recordings.live")).toEqual({ state: "loading" });
    const unwatched = vi.fn(() => Promise.resolve(2));
    cache.load("recordings.get:2", unwatched);
    expect(unwatched).toHaveBeenCalledTimes(1);
    expect(cache.get("me.get").state).toBe("ready");
  });

  it("shares one poll at the first user's interval and skips hidden pages", async () => {
    vi.useFakeTimers();
    const doc = Object.assign(new EventTarget(), { hidden: false });
    const cache = make(doc);
    let reads = 0;
    cache.load("n.c", () => Promise.resolve(++reads));
    await vi.advanceTimersByTimeAsync(0);
    cache.subscribe("n.c", () => {});
    const releaseA = cache.poll("n.c", 5000);
    const releaseB = cache.poll("n.c", 15_000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(reads).toBe(4);
    doc.hidden = true;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads).toBe(4);
    doc.hidden = false;
    doc.dispatchEvent(new Event("visibilitychange"));
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(5);
    releaseA();
    releaseA();
    await vi.advanceTimersByTimeAsync(5000);
    expect(reads).toBe(6);
    releaseB();
    await vi.advanceTimersByTimeAsync(20_000);
    doc.dispatchEvent(new Event("visibilitychange"));
    expect(reads).toBe(6);
  });

  it("does not poll a key nobody watches", async () => {
    vi.useFakeTimers();
    const cache = make();
    const read = vi.fn(() => Promise.resolve(1));
    cache.load("x.y", read);
    const release = cache.poll("x.y", 1000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(read).toHaveBeenCalledTimes(1);
    release();
  });
});

describe("hooks with the RPC client", () => {
  let client: ServiceClient;
  beforeEach(() => {
    client = createRpcClient({ baseUrl: fake.url });
  });
  const wrap = ({ children }: { children?: ReactNode }) => (
    <ServiceProvider client={client} describeRefusal={describeRefusal} unreachableText={unreachableText}>
      {children}
    </ServiceProvider>
  );

  it("makes one request for two components reading me.get", async () => {
    function Name() {
      const { result } = useCachedData("me.get", (c) => c.me.get());
      return <p>{result.state === "ready" ? (result.data as { name: string }).name : result.state}</p>;
    }
    const view = render(
      <>
        <Name />
        <Name />
      </>,
      { wrapper: wrap },
    );
    await waitFor(() => expect(view.getAllByText("Test User")).toHaveLength(2));
    expect(fake.log.filter((r) => r.method === "POST" && r.path === "/rpc/me/get")).toHaveLength(1);
    expect(fake.log.find((r) => r.method === "POST")!.headers.origin).toBe(location.origin);
  });

  it("watches a value without reading it: it shows what another reader loaded", async () => {
    const watched = renderHook(() => useCachedValue<{ name: string }>("me.get"), { wrapper: wrap });
    await flush();
    expect(watched.result.current).toEqual({ state: "loading" });
    expect(fake.log).toHaveLength(0);
    renderHook(() => useCachedData("me.get", (c) => c.me.get()), { wrapper: wrap });
    await waitFor(() => expect(watched.result.current.state).toBe("ready"));
    expect(fake.log.filter((r) => r.method === "POST")).toHaveLength(1);
  });

  it("loads nothing for a null key", async () => {
    const { result } = renderHook(() => useCachedData(null, (c) => c.me.get()), { wrapper: wrap });
    await flush();
    expect(result.current.result).toEqual({ state: "loading" });
    expect(fake.log).toHaveLength(0);
  });

  it("runs actions: refusals, failures and unmounting", async () => {
    fake.script("me.introSeen", { answer: { error: "rate" } }, { drop: true }, { delayMs: 100, answer: { ok: true } });
    const { result, unmount } = renderHook(() => useServiceAction(), { wrapper: wrap });
    let ok: boolean | undefined;
    await act(async () => {
      ok = await result.current.run((c) => c.me.introSeen());
    });
    expect([ok, result.current.error, result.current.pending]).toEqual([false, "refused: rate", false]);
    await act(async () => {
      ok = await result.current.run((c) => c.me.introSeen());
    });
    expect([ok, result.current.error]).toEqual([false, "Couldn't reach the server"]);
    const late = result.current.run((c) => c.me.introSeen());
    unmount();
    expect(await late).toBe(false);
  });

  it("shares section data within a section cache", async () => {
    const both = () => ({ a: useSectionData("me.prefs", (c) => c.me.get()), b: useSectionData("me.prefs", (c) => c.me.get()) });
    const { result } = renderHook(both, {
      wrapper: ({ children }) => wrap({ children: <SectionCache>{children}</SectionCache> }),
    });
    await waitFor(() => expect(result.current.b.result.state).toBe("ready"));
    expect(fake.log.filter((r) => r.method === "POST")).toHaveLength(1);
    act(() => result.current.a.reload());
    expect(result.current.a.result.state).toBe("loading");
    await waitFor(() => expect(result.current.a.result.state).toBe("ready"));
    expect(fake.log.filter((r) => r.method === "POST")).toHaveLength(2);
  });
});
