// The landing: the avatar's flight onto the home screen after the welcome screen hands over, or
// when the window opens at the home screen. While it runs the frame is `welcoming` (the home
// screen's greeting and ask box wait unseen); its take-off sets `arrival`, from which they come in.

export const ONBOARDED_KEY = "zuvo:onboarded";
export const FROM_WELCOME_KEY = "zuvo:from-welcome";
export const OPENED_KEY = "zuvo:opened";

/** How long after take-off the home screen's last block is in (the ask box: 1200 + 900 ms). */
export const ARRIVAL_DONE_MS = 2_100;

export interface Store {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export type Avatar = "awake" | "asleep";

export interface LandingCheck {
  path: string;
  recording: boolean;
  local: Store | null;
  session: Store | null;
  /** The native side showed the window again: the first-opening condition is skipped. */
  reopened: boolean;
}

function read(store: Store | null, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/**
 * Whether the landing starts, with the avatar it flies: at the home screen, nothing recording and
 * onboarding finished, when the welcome screen just handed over, or on the window session's first
 * opening, or on a reopening of the window. Marks the window session opened and takes the
 * hand-over's word out of the session.
 */
export function landingStart(c: LandingCheck): Avatar | null {
  if (c.path !== "/app" || c.recording || read(c.local, ONBOARDED_KEY) !== "1") return null;
  const from = read(c.session, FROM_WELCOME_KEY);
  const first = read(c.session, OPENED_KEY) === null;
  if (from === null && !first && !c.reopened) return null;
  try {
    c.session?.setItem(OPENED_KEY, "1");
    c.session?.removeItem(FROM_WELCOME_KEY);
  } catch {
    // a session storage that refuses only means the landing may play again
  }
  return from === "asleep" ? "asleep" : "awake";
}

export interface Arrival {
  /** The take-off, in `performance.now` ms. */
  at: number;
  /** Land at once: what is still coming in shows now. */
  now: boolean;
}

export interface LandingState {
  welcoming: boolean;
  arrival: Arrival | null;
  /** The avatar of the running landing, null when none runs. */
  avatar: Avatar | null;
  /** Counts the landings, so a view can tell a new one from the last. */
  run: number;
}

/**
 * One window's landings: `start` begins one (not over a running one), `takeOff` sets the
 * arrival, `landNow` finishes the flight at once, `end` closes it and `fail` closes it with
 * everything shown. The arrival stays until the home screen's blocks are in, then clears.
 */
export class Landing {
  private s: LandingState = { welcoming: false, arrival: null, avatar: null, run: 0 };
  private readonly listeners = new Set<() => void>();
  private clear: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly clock: { now(): number; later(ms: number, run: () => void): ReturnType<typeof setTimeout>; cancel(t: ReturnType<typeof setTimeout>): void }) {}

  get state(): LandingState {
    return this.s;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(change: Partial<LandingState>): void {
    this.s = { ...this.s, ...change };
    for (const l of [...this.listeners]) l();
  }

  /** Starts a landing when none runs; answers whether one started. */
  start(avatar: Avatar): boolean {
    if (this.s.welcoming) return false;
    if (this.clear !== undefined) this.clock.cancel(this.clear);
    this.clear = undefined;
    this.set({ welcoming: true, arrival: null, avatar, run: this.s.run + 1 });
    return true;
  }

  takeOff(): void {
    if (!this.s.welcoming || this.s.arrival) return;
    this.set({ arrival: { at: this.clock.now(), now: false } });
    this.clearLater();
  }

  /** Lands at once (a key or click during the flight): what is still coming in shows now. */
  landNow(): void {
    if (!this.s.welcoming) return;
    this.set({ arrival: { at: this.s.arrival?.at ?? this.clock.now(), now: true } });
    if (this.clear === undefined) this.clearLater();
    this.end();
  }

  end(): void {
    if (!this.s.welcoming) return;
    // the arrival stays while the home screen's blocks still come in
    this.set({ welcoming: false, avatar: null, ...(this.clear === undefined ? { arrival: null } : {}) });
  }

  private clearLater(): void {
    this.clear = this.clock.later(ARRIVAL_DONE_MS, () => {
      this.clear = undefined;
      if (!this.s.welcoming) this.set({ arrival: null });
    });
  }

  fail(): void {
    if (this.clear !== undefined) this.clock.cancel(this.clear);
    this.clear = undefined;
    if (this.s.welcoming || this.s.arrival) this.set({ welcoming: false, arrival: null, avatar: null });
  }
}

/** The home screen's recordings list (its cache key and read), which the hand-over waits for. */
export function homeRecordingsKey(workspaceId: string): string {
  return `recordings.list:${workspaceId}`;
}

export function homeRecordingsInput(workspaceId: string) {
  return { organizationId: workspaceId === "personal" ? null : workspaceId, limit: 100, cursor: null };
}
