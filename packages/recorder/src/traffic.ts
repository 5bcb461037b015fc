// Counts the bytes the page sends and receives, by category and by local day, for the network
// usage settings. Each page keeps its own record in local storage and reads the others'; the
// last 10 seconds are kept in a ring for the current rate.

export const TRAFFIC_CATEGORIES = ["live", "recordings", "playback", "files", "assistant", "other"] as const;
export type TrafficCategory = (typeof TRAFFIC_CATEGORIES)[number];
export interface UpDown {
  up: number;
  down: number;
}
type Day = Partial<Record<TrafficCategory, UpDown>>;
type Days = Record<string, Day>;
export type Totals = Record<TrafficCategory | "total", UpDown>;

export const TRAFFIC_KEY_PREFIX = "zuvo:network:v1:";
const TAB_KEY = "zuvo:network:tab";
const KEEP_DAYS = 30;
const WRITE_DELAY_MS = 2_000;
const RING_SECONDS = 10;

const isCategory = (c: string): c is TrafficCategory => (TRAFFIC_CATEGORIES as readonly string[]).includes(c);

/** Local date as "YYYY-MM-DD", so dates sort as text. */
export function dayKey(at: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${at.getFullYear()}-${p(at.getMonth() + 1)}-${p(at.getDate())}`;
}

function daysBefore(now: Date, days: number): string {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days);
  return dayKey(d);
}

function randomTabId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("");
}

function pageId(session: Storage | undefined): string {
  try {
    if (!session) return randomTabId();
    const known = session.getItem(TAB_KEY);
    if (known && /^[0-9a-z]{1,8}$/.test(known)) return known;
    const id = randomTabId();
    session.setItem(TAB_KEY, id);
    return id;
  } catch {
    return randomTabId();
  }
}

const amount = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

/** A stored record's days, or null when it isn't one. */
function parseRecord(text: string | null): Days | null {
  if (text === null) return null;
  try {
    const doc = JSON.parse(text) as { v?: unknown; days?: unknown };
    if (doc?.v !== 1 || typeof doc.days !== "object" || doc.days === null || Array.isArray(doc.days)) return null;
    const days: Days = {};
    for (const [date, cats] of Object.entries(doc.days as Record<string, unknown>)) {
      if (typeof cats !== "object" || cats === null) continue;
      const day: Day = {};
      for (const [c, v] of Object.entries(cats as Record<string, unknown>)) {
        if (!isCategory(c) || typeof v !== "object" || v === null) continue;
        const r = v as Record<string, unknown>;
        day[c] = { up: amount(r.up), down: amount(r.down) };
      }
      days[date] = day;
    }
    return days;
  } catch {
    return null;
  }
}

function dropOld(days: Days, now: Date): Days {
  const oldest = daysBefore(now, KEEP_DAYS);
  const kept: Days = {};
  for (const [date, day] of Object.entries(days)) if (date >= oldest) kept[date] = day;
  return kept;
}

function addDays(into: Days, from: Days): void {
  for (const [date, day] of Object.entries(from)) {
    const target = (into[date] ??= {});
    for (const c of TRAFFIC_CATEGORIES) {
      const v = day[c];
      if (!v) continue;
      const t = (target[c] ??= { up: 0, down: 0 });
      t.up += v.up;
      t.down += v.down;
    }
  }
}

export interface TrafficMeterOptions {
  local?: Storage;
  session?: Storage;
  /** Wall clock (ms). */
  now?: () => number;
  /** Window whose `storage` and `pagehide` events the meter follows. */
  events?: Pick<Window, "addEventListener" | "removeEventListener">;
}

export class TrafficMeter {
  persistent = true;
  private readonly key: string;
  private readonly local: Storage | undefined;
  private readonly now: () => number;
  private days: Days = {};
  private others: Days = {};
  private ring: { second: number; up: number; down: number }[] = [];
  private listeners = new Set<() => void>();
  private writeTimer: ReturnType<typeof setTimeout> | null = null;
  private dirty = false;
  version = 0;

  constructor(options: TrafficMeterOptions = {}) {
    this.local = options.local ?? (typeof localStorage === "undefined" ? undefined : safe(() => localStorage));
    const session = options.session ?? (typeof sessionStorage === "undefined" ? undefined : safe(() => sessionStorage));
    this.now = options.now ?? Date.now;
    this.key = TRAFFIC_KEY_PREFIX + pageId(session);
    this.load();
    const events = options.events ?? (typeof window === "undefined" ? undefined : window);
    events?.addEventListener("storage", (e) => this.onStorage(e as StorageEvent));
    events?.addEventListener("pagehide", () => this.write());
  }

  /** Counts bytes sent and received under a category (an unknown one enters only the rate). */
  count(category: string, upBytes: number, downBytes: number): void {
    const up = Math.max(0, Math.round(upBytes) || 0);
    const down = Math.max(0, Math.round(downBytes) || 0);
    if (up === 0 && down === 0) return;
    const now = this.now();
    if (isCategory(category)) {
      const day = (this.days[dayKey(new Date(now))] ??= {});
      const v = (day[category] ??= { up: 0, down: 0 });
      v.up += up;
      v.down += down;
      this.dirty = true;
      if (this.writeTimer === null) this.writeTimer = setTimeout(() => this.write(), WRITE_DELAY_MS);
    }
    const second = Math.floor(now / 1000);
    const slot = second % RING_SECONDS;
    const bucket = this.ring[slot];
    if (!bucket || bucket.second !== second) this.ring[slot] = { second, up, down };
    else {
      bucket.up += up;
      bucket.down += down;
    }
    this.notify();
  }

  /** Bytes per second over the last 10 s. */
  rate(): UpDown {
    const second = Math.floor(this.now() / 1000);
    let up = 0;
    let down = 0;
    for (const b of this.ring) {
      if (b && b.second > second - RING_SECONDS && b.second <= second) {
        up += b.up;
        down += b.down;
      }
    }
    return { up: up / RING_SECONDS, down: down / RING_SECONDS };
  }

  /** Per category and in total, this page's and the others' bytes over the last `days` days up to `now`. */
  totals(days: number, now: Date = new Date(this.now())): Totals {
    const from = daysBefore(now, days - 1);
    const to = dayKey(now);
    const out = Object.fromEntries([...TRAFFIC_CATEGORIES, "total"].map((c) => [c, { up: 0, down: 0 }])) as Totals;
    for (const source of [this.days, this.others]) {
      for (const [date, day] of Object.entries(source)) {
        if (date < from || date > to) continue;
        for (const c of TRAFFIC_CATEGORIES) {
          const v = day[c];
          if (!v) continue;
          out[c].up += v.up;
          out[c].down += v.down;
          out.total.up += v.up;
          out.total.down += v.down;
        }
      }
    }
    return out;
  }

  reset(): void {
    this.cancelWrite();
    this.days = {};
    this.others = {};
    this.ring = [];
    this.dirty = false;
    for (const key of this.keys()) safe(() => this.local?.removeItem(key));
    this.notify();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Stores this page's record when it changed (old days dropped). */
  write(): void {
    this.cancelWrite();
    if (!this.dirty) return;
    this.dirty = false;
    this.days = dropOld(this.days, new Date(this.now()));
    try {
      if (!this.local) throw new Error("no local storage");
      this.local.setItem(this.key, JSON.stringify({ v: 1, days: this.days }));
      this.persistent = true;
    } catch {
      this.persistent = false;
    }
  }

  private cancelWrite(): void {
    if (this.writeTimer !== null) clearTimeout(this.writeTimer);
    this.writeTimer = null;
  }

  private keys(): string[] {
    const out: string[] = [];
    try {
      if (!this.local) return out;
      for (let i = 0; i < this.local.length; i++) {
        const k = this.local.key(i);
        if (k?.startsWith(TRAFFIC_KEY_PREFIX)) out.push(k);
      }
    } catch {
      // Unusable storage: nothing to list.
    }
    return out;
  }

  private load(): void {
    const now = new Date(this.now());
    try {
      if (!this.local) throw new Error("no local storage");
      this.days = dropOld(parseRecord(this.local.getItem(this.key)) ?? {}, now);
      this.readOthers(true);
    } catch {
      this.persistent = false;
    }
  }

  /** Sums the other pages' records; at load, removes those unreadable or wholly out of date. */
  private readOthers(clean: boolean): void {
    const now = new Date(this.now());
    this.others = {};
    for (const key of this.keys()) {
      if (key === this.key) continue;
      const days = parseRecord(safe(() => this.local?.getItem(key) ?? null) ?? null);
      const kept = days ? dropOld(days, now) : null;
      if (!kept || Object.keys(kept).length === 0) {
        if (clean) safe(() => this.local?.removeItem(key));
        continue;
      }
      addDays(this.others, kept);
    }
  }

  private onStorage(e: StorageEvent): void {
    if (e.key === null || !e.key.startsWith(TRAFFIC_KEY_PREFIX)) return;
    if (e.key === this.key) {
      if (e.newValue !== null) return;
      // A reset on another page: forget this page's days without writing them back.
      this.cancelWrite();
      this.days = {};
      this.dirty = false;
    } else {
      this.readOthers(false);
    }
    this.notify();
  }

  private notify(): void {
    this.version++;
    for (const l of [...this.listeners]) l();
  }
}

function safe<T>(f: () => T): T | undefined {
  try {
    return f();
  } catch {
    return undefined;
  }
}

/** Size of a WebSocket message: text as UTF-8, buffers and views by length, blobs by size. */
export function messageBytes(data: unknown): number {
  if (typeof data === "string") return new TextEncoder().encode(data).length;
  if (data instanceof ArrayBuffer) return data.byteLength;
  if (ArrayBuffer.isView(data)) return data.byteLength;
  if (typeof Blob !== "undefined" && data instanceof Blob) return data.size;
  return 0;
}

let pageMeter: TrafficMeter | null = null;

/** The page's one meter, made on first use: every counter and the network settings share it. */
export function trafficMeter(): TrafficMeter {
  pageMeter ??= new TrafficMeter();
  return pageMeter;
}

/**
 * A meter, or a function that gives one when the first bytes are counted: the page's own meter
 * reads and cleans the stored records when it is made, which its start need not wait for.
 */
export type MeterSource = TrafficMeter | (() => TrafficMeter);

function meterOf(source: MeterSource): () => TrafficMeter {
  return typeof source === "function" ? source : () => source;
}

const installed = new WeakSet<object>();

/**
 * Replaces the page's WebSocket constructor, once, by one that counts the messages of
 * connections to the speech service's domain (or a subdomain) under `live`.
 */
export function installTrafficCountingWebSocket(meter: MeterSource, speechDomain: string, scope: { WebSocket: typeof WebSocket } = globalThis as never): void {
  if (installed.has(scope)) return;
  installed.add(scope);
  const counter = meterOf(meter);
  const Base = scope.WebSocket;
  const domain = speechDomain.toLowerCase();
  const counted = (url: string | URL) => {
    try {
      const host = new URL(url).hostname.toLowerCase();
      return host === domain || host.endsWith(`.${domain}`);
    } catch {
      return false;
    }
  };
  class CountingWebSocket extends Base {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      if (counted(url)) {
        this.addEventListener("message", (e) => counter().count("live", 0, messageBytes((e as MessageEvent).data)));
        const send = this.send.bind(this);
        this.send = (data) => {
          send(data);
          counter().count("live", messageBytes(data), 0);
        };
      }
    }
  }
  scope.WebSocket = CountingWebSocket;
}

/** The RPC client's transfer observer: the assistant stream under `assistant`, every other call under `other`. */
export function rpcTransferObserver(meter: MeterSource): (report: { kind: string; up: number; down: number }) => void {
  const counter = meterOf(meter);
  return (r) => counter().count(r.kind === "assistant" ? "assistant" : "other", r.up, r.down);
}
