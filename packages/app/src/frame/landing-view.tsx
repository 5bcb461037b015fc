// The landing drawn: the welcome screen's backdrop with the avatar at the centre, where the welcome
// screen left it; the avatar flies onto the home screen's avatar while the backdrop fades, then
// settles. A key press or click during the flight lands at once.
import { prefersReducedMotion } from "@zuvo/ui";
import { createPortal } from "react-dom";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { AvatarDrawing } from "../welcome/avatar";
import { Landing, landingStart, type Avatar } from "./landing";
import type { PlatformAdapter } from "../platform";

export const FLIGHT_MS = 1_150;
export const BACKDROP_FADE_MS = 850;
export const SETTLE_MS = 460;
/** How long the flight waits for the home screen's avatar to be drawn before it goes anyway. */
export const TARGET_WAIT_MS = 3_000;
const FLIGHT_EASING = "cubic-bezier(0.32, 0.72, 0, 1)";

function storage(kind: "localStorage" | "sessionStorage") {
  try {
    return typeof window === "undefined" ? null : window[kind];
  } catch {
    return null;
  }
}

/**
 * The frame's landing: checked on the frame's first draw and whenever the native side shows the
 * window again.
 */
export function useLanding(path: string, recording: boolean, platform: PlatformAdapter): Landing {
  const [landing] = useState(
    () =>
      new Landing({
        now: () => performance.now(),
        later: (ms, run) => setTimeout(run, ms),
        cancel: (t) => clearTimeout(t),
      }),
  );
  const latest = useRef({ path, recording });
  latest.current = { path, recording };
  const check = (reopened: boolean) => {
    const avatar = landingStart({ ...latest.current, local: storage("localStorage"), session: storage("sessionStorage"), reopened });
    if (avatar) landing.start(avatar);
  };
  // before the first paint, so the home screen never shows before the landing covers it
  useLayoutEffect(() => check(false), []);
  useEffect(() => platform.onWindowOpened?.(() => check(true)), [platform]);
  return landing;
}

export function useLandingState(landing: Landing) {
  return useSyncExternalStore(
    (l) => landing.subscribe(l),
    () => landing.state,
  );
}

export function LandingView({ landing }: { landing: Landing }) {
  const state = useLandingState(landing);
  if (!state.avatar) return null;
  return createPortal(<Flight key={state.run} landing={landing} avatar={state.avatar} />, document.body);
}

function Flight({ landing, avatar }: { landing: Landing; avatar: Avatar }) {
  const layer = useRef<HTMLDivElement>(null);
  const backdrop = useRef<HTMLDivElement>(null);
  const bird = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let over = false;
    let frame = 0;
    const runs: Animation[] = [];
    const finish = (how: "end" | "now" | "fail") => {
      if (over) return;
      over = true;
      cancelAnimationFrame(frame);
      if (how === "now") {
        for (const a of runs) a.finish();
        landing.landNow();
      } else if (how === "fail") landing.fail();
      else landing.end();
    };
    const landNow = () => finish("now");
    const fly = (target: Element | null) => {
      const el = bird.current;
      const fade = layer.current;
      const bg = backdrop.current;
      if (!el || !fade || !bg || typeof el.animate !== "function") {
        landing.takeOff();
        return finish("now");
      }
      landing.takeOff();
      if (prefersReducedMotion()) {
        runs.push(fade.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 300, easing: "ease-out", fill: "forwards" }));
      } else {
        const from = el.getBoundingClientRect();
        const to = target?.getBoundingClientRect();
        const dx = to ? to.left + to.width / 2 - (from.left + from.width / 2) : 0;
        const dy = to ? to.top + to.height / 2 - (from.top + from.height / 2) : 0;
        const scale = to && from.width > 0 ? to.width / from.width : 1;
        const there = `translate(${dx}px, ${dy}px) scale(${scale})`;
        runs.push(bg.animate([{ opacity: 1 }, { opacity: 0 }], { duration: BACKDROP_FADE_MS, easing: "ease-out", fill: "forwards" }));
        const flight = el.animate([{ transform: "none" }, { transform: there }], { duration: FLIGHT_MS, easing: FLIGHT_EASING, fill: "forwards" });
        runs.push(flight);
        // settles onto the home screen's avatar, handing the place over to it
        const settle = el.animate(
          [
            { transform: there, opacity: 1 },
            { transform: `${there} scale(1.06)`, opacity: 1, offset: 0.4 },
            { transform: there, opacity: 0 },
          ],
          { duration: SETTLE_MS, delay: FLIGHT_MS, easing: "ease-out", fill: "forwards" },
        );
        runs.push(settle);
      }
      Promise.all(runs.map((a) => a.finished)).then(
        () => finish("end"),
        () => finish("fail"),
      );
    };
    try {
      const since = performance.now();
      const seek = () => {
        if (over) return;
        const target = document.querySelector("[data-zuvo-home]");
        if (!target && performance.now() - since < TARGET_WAIT_MS) {
          frame = requestAnimationFrame(seek);
          return;
        }
        try {
          fly(target);
        } catch {
          finish("fail");
        }
      };
      frame = requestAnimationFrame(seek);
    } catch {
      finish("fail");
    }
    addEventListener("keydown", landNow, { capture: true });
    addEventListener("pointerdown", landNow, { capture: true });
    return () => {
      // the view goes when the landing ends, or is drawn again: what runs here stops, and the
      // landing goes on in the view drawn next
      cancelAnimationFrame(frame);
      removeEventListener("keydown", landNow, { capture: true });
      removeEventListener("pointerdown", landNow, { capture: true });
      if (!over) {
        over = true;
        for (const a of runs) {
          a.finished.catch(() => undefined);
          a.cancel();
        }
      }
    };
  }, [landing]);
  return (
    <div ref={layer} data-landing={avatar} aria-hidden="true" className="pointer-events-auto fixed inset-0 z-[2147480001]">
      <div ref={backdrop} className="absolute inset-0 bg-welcome-bg" />
      <div className="absolute inset-0 flex items-center justify-center">
        <div ref={bird} data-landing-avatar="">
          <AvatarDrawing asleep={avatar === "asleep"} id="landing-avatar" />
        </div>
      </div>
    </div>
  );
}
