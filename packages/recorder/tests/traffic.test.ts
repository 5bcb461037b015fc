import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TRAFFIC_KEY_PREFIX, TrafficMeter, dayKey, installTrafficCountingWebSocket, messageBytes, rpcTransferObserver } from "../src/traffic";

class MemoryStorage implements Storage {
  map = new Map<string, string>();
  failWrites = false;
  get length() {
    return this.map.size;
  }
  clear() {
    this.map.clear();
  }
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new Error("quota");
    this.map.set(k, v);
  }
}

const NOON = new Date(2026, 5, 15, 12, 0, 0).getTime();

function setup(local = new MemoryStorage(), session = new MemoryStorage()) {
  const events = new EventTarget();
  let now = NOON;
  const meter = new TrafficMeter({ local, session, now: () => now, events: events as never });
  return { meter, local, session, events, advance: (ms: number) => (now += ms), at: (t: number) => (now = t) };
}

describe("TrafficMeter", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("counts by category and day, writes 2 s after the first count, and sums the other pages", () => {
    const local = new MemoryStorage();
    const today = dayKey(new Date(NOON));
    local.setItem(`${TRAFFIC_KEY_PREFIX}other1`, JSON.stringify({ v: 1, days: { [today]: { live: { up: 5, down: 7 } } } }));
    const { meter, session } = setup(local);
    const seen = vi.fn();
    meter.subscribe(seen);
    meter.count("live", 10.4, 20.6);
    meter.count("other", 0, 0);
    expect(seen).toHaveBeenCalledTimes(1);
    const key = `${TRAFFIC_KEY_PREFIX}${session.getItem("zuvo:network:tab")}`;
    expect(local.getItem(key)).toBeNull();
    vi.advanceTimersByTime(2_000);
    expect(JSON.parse(local.getItem(key)!)).toEqual({ v: 1, days: { [today]: { live: { up: 10, down: 21 } } } });
    expect(meter.totals(1).live).toEqual({ up: 15, down: 28 });
    expect(meter.totals(1).total).toEqual({ up: 15, down: 28 });
    expect(meter.persistent).toBe(true);
  });

  it("keeps the same page id across a reload in the same tab", () => {
    const session = new MemoryStorage();
    const local = new MemoryStorage();
    setup(local, session).meter.count("files", 1, 0);
    vi.advanceTimersByTime(2_000);
    const again = setup(local, session).meter;
    expect(again.totals(1).files).toEqual({ up: 1, down: 0 });
  });

  it("rates over the last 10 seconds, an unknown category included but never stored", () => {
    const { meter, advance, local } = setup();
    meter.count("live", 100, 0);
    advance(5_000);
    meter.count("elsewhere", 50, 10);
    expect(meter.rate()).toEqual({ up: 15, down: 1 });
    advance(5_000);
    expect(meter.rate()).toEqual({ up: 5, down: 1 });
    vi.advanceTimersByTime(2_000);
    expect(JSON.stringify([...local.map.values()])).not.toContain("elsewhere");
  });

  it("drops a day 31 days old at the next write and keeps one 30 days old; totals(1) is today only", () => {
    const { meter, at, local } = setup();
    const d = (n: number) => new Date(2026, 5, 15 - n, 12).getTime();
    at(d(31));
    meter.count("other", 1, 0);
    at(d(30));
    meter.count("other", 2, 0);
    at(d(1));
    meter.count("other", 4, 0);
    at(NOON);
    meter.count("other", 8, 0);
    expect(meter.totals(1).other.up).toBe(8);
    expect(meter.totals(2).other.up).toBe(12);
    meter.write();
    const stored = JSON.parse([...local.map.values()][0]!) as { days: Record<string, unknown> };
    expect(Object.keys(stored.days).sort()).toEqual([dayKey(new Date(d(30))), dayKey(new Date(d(1))), dayKey(new Date(NOON))]);
  });

  it("ignores unreadable records, deletes other pages' unreadable or stale ones, and counts bad amounts as 0", () => {
    const local = new MemoryStorage();
    const today = dayKey(new Date(NOON));
    local.setItem(`${TRAFFIC_KEY_PREFIX}bad`, "{nope");
    local.setItem(`${TRAFFIC_KEY_PREFIX}v2`, JSON.stringify({ v: 2, days: {} }));
    local.setItem(`${TRAFFIC_KEY_PREFIX}old`, JSON.stringify({ v: 1, days: { "2020-01-01": { live: { up: 1, down: 1 } } } }));
    local.setItem(`${TRAFFIC_KEY_PREFIX}neg`, JSON.stringify({ v: 1, days: { [today]: { live: { up: -5, down: "9" }, files: { up: 3, down: 0 } } } }));
    const { meter } = setup(local);
    expect([...local.map.keys()].sort()).toEqual([`${TRAFFIC_KEY_PREFIX}neg`]);
    expect(meter.totals(1).live).toEqual({ up: 0, down: 0 });
    expect(meter.totals(1).files).toEqual({ up: 3, down: 0 });
  });

  it("follows other pages: a changed record is re-read, its own key removed elsewhere clears its days", () => {
    const { meter, local, session, events } = setup();
    meter.count("live", 10, 0);
    meter.write();
    const own = `${TRAFFIC_KEY_PREFIX}${session.getItem("zuvo:network:tab")}`;
    local.setItem(`${TRAFFIC_KEY_PREFIX}x`, JSON.stringify({ v: 1, days: { [dayKey(new Date(NOON))]: { live: { up: 1, down: 0 } } } }));
    events.dispatchEvent(Object.assign(new Event("storage"), { key: `${TRAFFIC_KEY_PREFIX}x`, newValue: "…" }));
    expect(meter.totals(1).live.up).toBe(11);
    local.clear();
    events.dispatchEvent(Object.assign(new Event("storage"), { key: own, newValue: null }));
    expect(meter.totals(1).live.up).toBe(1);
    vi.advanceTimersByTime(5_000);
    expect(local.getItem(own)).toBeNull();
  });

  it("reset clears everything it stored; failed storage keeps counting in memory", () => {
    const { meter, local } = setup();
    meter.count("recordings", 5, 5);
    meter.write();
    meter.reset();
    expect(local.map.size).toBe(0);
    expect(meter.totals(30).total).toEqual({ up: 0, down: 0 });
    local.failWrites = true;
    meter.count("recordings", 5, 5);
    vi.advanceTimersByTime(2_000);
    expect(meter.persistent).toBe(false);
    expect(meter.totals(1).recordings).toEqual({ up: 5, down: 5 });
  });

  it("sorts RPC transfers into assistant and other, asking for a meter given late only once bytes come", () => {
    const { meter } = setup();
    let asked = 0;
    const observe = rpcTransferObserver(() => (asked++, meter));
    expect(asked).toBe(0);
    observe({ kind: "assistant", up: 1, down: 2 });
    expect(asked).toBe(1);
    observe({ kind: "call", up: 3, down: 4 });
    expect(meter.totals(1).assistant).toEqual({ up: 1, down: 2 });
    expect(meter.totals(1).other).toEqual({ up: 3, down: 4 });
  });
});

describe("the traffic-counting WebSocket", () => {
  it("counts only the speech service's domain and its subdomains, in both directions", () => {
    class FakeSocket extends EventTarget {
      sent: unknown[] = [];
      constructor(readonly url: string | URL) {
        super();
      }
      send(data: unknown) {
        this.sent.push(data);
      }
    }
    const scope = { WebSocket: FakeSocket as unknown as typeof WebSocket };
    const { meter } = setup();
    let asked = 0;
    installTrafficCountingWebSocket(() => (asked++, meter), "Speech.Example", scope);
    installTrafficCountingWebSocket(meter, "speech.example", scope);
    const live = new scope.WebSocket("wss://eu.SPEECH.example/x");
    expect(asked).toBe(0);
    live.send("héllo");
    live.send(new Uint8Array(10));
    live.dispatchEvent(new MessageEvent("message", { data: new ArrayBuffer(7) }));
    const other = new scope.WebSocket("wss://notspeech.example/x");
    other.send("abc");
    other.dispatchEvent(new MessageEvent("message", { data: "zz" }));
    expect(meter.totals(1).live).toEqual({ up: 16, down: 7 });
    expect(meter.totals(1).total).toEqual({ up: 16, down: 7 });
  });

  it.each([
    ["text as UTF-8", "é", 2],
    ["a buffer", new ArrayBuffer(3), 3],
    ["a view", new Uint16Array(4), 8],
    ["a blob", new Blob(["abcd"]), 4],
    ["anything else", 12, 0],
  ])("sizes %s", (_name, data, bytes) => {
    expect(messageBytes(data)).toBe(bytes);
  });
});
