// What a page asks of the screen: the animation frames its own code requests, and the animations
// that keep running. Install `countFrames` before the page loads.
import type { Page } from "playwright-core";

declare global {
  interface Window {
    __framesAsked: number;
    __ownFrame: (cb: FrameRequestCallback) => number;
  }
}

/** An init script: counts every requestAnimationFrame of the page; the test's own frames go around it. */
export async function countFrames(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const request = window.requestAnimationFrame.bind(window);
    window.__framesAsked = 0;
    window.__ownFrame = request;
    window.requestAnimationFrame = (cb) => {
      window.__framesAsked += 1;
      return request(cb);
    };
  });
}

/**
 * Over the next `frames` frames of the page: how many frames its code asked for, and the
 * animations still running at their end within `scope` (CSS animations and transitions; the
 * name of each).
 */
export function framesOver(page: Page, scope = "body", frames = 12): Promise<{ asked: number; running: string[] }> {
  return page.evaluate(async ([selector, n]) => {
    const from = window.__framesAsked;
    for (let i = 0; i < n; i++) await new Promise((done) => window.__ownFrame(done));
    const running = (document.querySelector(selector)?.getAnimations({ subtree: true }) ?? [])
      .filter((a) => a.playState === "running")
      .map((a) => (a as CSSAnimation).animationName ?? (a as CSSTransition).transitionProperty ?? "?");
    return { asked: window.__framesAsked - from, running };
  }, [scope, frames] as const);
}

/** Makes the document report itself hidden (or shown again), as when its window is hidden. */
export function setHidden(page: Page, hidden: boolean): Promise<void> {
  return page.evaluate((h) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}
