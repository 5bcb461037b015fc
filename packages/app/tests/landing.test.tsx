// @vitest-environment happy-dom
// The frame's landing after the welcome screen hands over: when it starts, what it does to the
// session, and the home screen's blocks waiting unseen until the flight takes off.
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { ServiceProvider } from "@zuvo/api-client";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppPlatform, Link, RouterProvider, Shell, describeRefusal, unreachableText, usePathname, useRouter, type PlatformAdapter } from "../src/index";
import { ARRIVAL_DONE_MS, FROM_WELCOME_KEY, Landing, ONBOARDED_KEY, OPENED_KEY, landingStart, type Store } from "../src/frame/landing";
import { loopbackService } from "./loopback";

class MemoryStore implements Store {
  readonly map = new Map<string, string>();
  getItem = (k: string) => this.map.get(k) ?? null;
  setItem = (k: string, v: string) => void this.map.set(k, v);
  removeItem = (k: string) => void this.map.delete(k);
}

describe("when the landing starts", () => {
  it.each([
    // [case, path, recording, onboarded, from-welcome, opened before, reopened, landing]
    ["the hand-over, awake", "/app", false, true, "awake", true, false, "awake"],
    ["the hand-over, asleep", "/app", false, true, "asleep", true, false, "asleep"],
    ["the window session's first opening", "/app", false, true, null, false, false, "awake"],
    ["a later draw in the same session", "/app", false, true, null, true, false, null],
    ["the window shown again", "/app", false, true, null, true, true, "awake"],
    ["another screen", "/app/recordings", false, true, "awake", false, false, null],
    ["a recording under way", "/app", true, true, "awake", false, false, null],
    ["onboarding never finished", "/app", false, false, "awake", false, false, null],
  ] as const)("%s", (_, path, recording, onboarded, from, opened, reopened, expected) => {
    const local = new MemoryStore();
    const session = new MemoryStore();
    if (onboarded) local.setItem(ONBOARDED_KEY, "1");
    if (from) session.setItem(FROM_WELCOME_KEY, from);
    if (opened) session.setItem(OPENED_KEY, "1");
    expect(landingStart({ path, recording, local, session, reopened })).toBe(expected);
    if (expected) {
      // the hand-over's word is used once; the session counts as opened
      expect([session.getItem(FROM_WELCOME_KEY), session.getItem(OPENED_KEY)]).toEqual([null, "1"]);
    } else {
      expect(session.getItem(FROM_WELCOME_KEY)).toBe(from);
    }
  });

  it("a storage that refuses still lets the landing play", () => {
    const local = new MemoryStore();
    local.setItem(ONBOARDED_KEY, "1");
    const session = { getItem: () => null, setItem: () => { throw new Error("quota"); }, removeItem: () => { throw new Error("quota"); } };
    expect(landingStart({ path: "/app", recording: false, local, session, reopened: false })).toBe("awake");
  });
});

describe("a landing's course", () => {
  function rig() {
    let now = 5_000;
    const timers: Array<{ at: number; run: () => void; gone?: boolean }> = [];
    const landing = new Landing({
      now: () => now,
      later: (ms, run) => {
        const t = { at: now + ms, run };
        timers.push(t);
        return t as unknown as ReturnType<typeof setTimeout>;
      },
      cancel: (t) => void ((t as unknown as { gone: boolean }).gone = true),
    });
    const seen: boolean[] = [];
    landing.subscribe(() => {
      if (seen.at(-1) !== landing.state.welcoming) seen.push(landing.state.welcoming);
    });
    const advance = (ms: number) => {
      now += ms;
      for (const t of timers.filter((t) => !t.gone && t.at <= now)) {
        t.gone = true;
        t.run();
      }
    };
    return { landing, seen, advance };
  }

  it("sets welcoming, takes off at the clock's time, clears welcoming once at the end and the arrival when home is in", () => {
    const { landing, seen, advance } = rig();
    expect(landing.start("awake")).toBe(true);
    expect(landing.state).toMatchObject({ welcoming: true, arrival: null, avatar: "awake" });
    // a second start while one runs changes nothing
    expect(landing.start("asleep")).toBe(false);
    advance(100);
    landing.takeOff();
    expect(landing.state.arrival).toEqual({ at: 5_100, now: false });
    advance(1_610);
    landing.end();
    landing.end();
    expect(landing.state).toMatchObject({ welcoming: false, avatar: null, arrival: { at: 5_100, now: false } });
    advance(ARRIVAL_DONE_MS - 1_610);
    expect(landing.state.arrival).toBeNull();
    expect(seen).toEqual([true, false]);
  });

  it("a key or click during the flight lands at once; a failure ends it with everything shown", () => {
    const { landing, seen, advance } = rig();
    landing.start("awake");
    landing.takeOff();
    advance(300);
    landing.landNow();
    expect(landing.state).toMatchObject({ welcoming: false, arrival: { at: 5_000, now: true } });

    landing.start("asleep");
    landing.fail();
    expect(landing.state).toMatchObject({ welcoming: false, arrival: null, avatar: null });
    expect(seen).toEqual([true, false, true, false]);
  });
});

describe("the frame lands the hand-over", () => {
  const service = loopbackService();
  let opened: (() => void) | null = null;

  beforeEach(() => {
    localStorage.clear();
    sessionStorage.clear();
    opened = null;
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  function mount() {
    const adapter: PlatformAdapter = {
      Link,
      usePathname,
      useRouter,
      useTheme: () => ({ theme: "light", resolvedTheme: "light", setTheme: () => {} }),
      client: service.client,
      onWindowOpened: (cb) => {
        opened = cb;
        return () => (opened = null);
      },
    };
    // strict, as the page is: effects run, are cleaned up and run again on mount
    return render(
      <StrictMode>
      <RouterProvider initial="/app">
        <AppPlatform value={adapter}>
          <ServiceProvider client={service.client} describeRefusal={describeRefusal} unreachableText={unreachableText}>
            <Shell chrome={{ drag: false, controls: null }} />
          </ServiceProvider>
        </AppPlatform>
      </RouterProvider>
      </StrictMode>,
    );
  }

  const landingLayer = () => document.querySelector("[data-landing]");
  const hiddenBlocks = () => [...document.querySelectorAll("[data-arriving]")].filter((b) => b.getAttribute("aria-hidden") === "true").map((b) => b.getAttribute("data-arriving"));
  const until = async (check: () => boolean) => {
    for (let i = 0; i < 500 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(check()).toBe(true);
  };

  it("covers home with the avatar, keeps its blocks unseen until the take-off, lands on a click, and uses the hand-over once", async () => {
    localStorage.setItem(ONBOARDED_KEY, "1");
    sessionStorage.setItem(FROM_WELCOME_KEY, "asleep");
    // the home screen's blocks are drawn unseen and shown when the flight takes off
    const shown: string[] = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target as Element;
        if (r.oldValue === "true" && el.hasAttribute("data-arriving") && !el.hasAttribute("aria-hidden")) shown.push(el.getAttribute("data-arriving")!);
      }
    });
    watch.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["aria-hidden"], attributeOldValue: true });
    mount();
    expect(landingLayer()?.getAttribute("data-landing")).toBe("asleep");
    expect(sessionStorage.getItem(FROM_WELCOME_KEY)).toBeNull();
    await until(() => shown.length === 3);
    expect(shown.sort()).toEqual(["askBox", "firstRun", "greeting"]);
    watch.disconnect();

    fireEvent.pointerDown(window);
    await until(() => landingLayer() === null);
    expect(document.querySelector("[data-home-screen]")).not.toBeNull();
    expect(hiddenBlocks()).toEqual([]);

    // drawn again in the same window session: no landing
    cleanup();
    mount();
    expect(landingLayer()).toBeNull();
  });

  it("plays again when the window is shown again at the home screen", async () => {
    localStorage.setItem(ONBOARDED_KEY, "1");
    sessionStorage.setItem(OPENED_KEY, "1");
    mount();
    expect(landingLayer()).toBeNull();
    act(() => opened?.());
    expect(landingLayer()?.getAttribute("data-landing")).toBe("awake");
  });
});
