// The island page's root: a pill with the recording dot, the elapsed time, a five-bar level meter,
// pause and stop; a finish dialog before stopping; a click opens the recording in the main window,
// a press moved 4 px drags the window. The page reports its size (island_fit) and fades itself in
// and out; the native side shows and hides the window.
import { Pause, Play, Stop } from "@zuvo/icons";
import { cn, prefersReducedMotion, usePageShown } from "@zuvo/ui";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import { elapsedText } from "../i18n/format";
import { type MeterLevel, levelOf } from "../meter";

type Unsubscribe = () => Promise<void>;
// What the page needs of a running recording's status.
interface IslandStatus {
  startedAtMs: number;
  paused: boolean;
}
// What the page uses of the desktop bridge.
export interface IslandBridge {
  on<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe>;
  recordingStatus(): Promise<IslandStatus | null>;
  pauseRecording(paused: boolean): Promise<unknown>;
  stopRecording(): Promise<unknown>;
  islandFit(width: number, height: number): Promise<unknown>;
  islandFaded(): Promise<unknown>;
  islandOpen(): Promise<unknown>;
  currentWindow: { startDragging(): Promise<unknown> };
}
// The events it follows.
const EVENTS = {
  recorderStarted: "recorder:started",
  recorderStopped: "recorder:stopped",
  recorderPaused: "recorder:paused",
  recorderLevel: "recorder:level",
  islandShow: "island:show",
  islandHide: "island:hide",
} as const;

export const BAR_COUNT = 5;
// How far a press moves before it becomes a drag of the window, CSS pixels.
export const DRAG_DISTANCE = 4;
// The fade-out's length; island_faded follows it.
export const FADE_OUT_MS = 180;
const HELD_SCALE = 0.25;

// The height factor of bar `n` at frame time `t` (ms) for a meter level of 0..1.
export function barScale(level: number, n: number, t: number): number {
  const wobble = 0.65 + 0.35 * Math.sin(t / (140 + 37 * n) + 1.7 * n);
  return Math.max(0.2, Math.min(1, level * wobble * 1.3));
}

const ignore = (p: Promise<unknown>) => void p.catch(() => undefined);
const wholeSeconds = (ms: number) => Math.floor(ms / 1000);

function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(prefersReducedMotion);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const m = matchMedia("(prefers-reduced-motion: reduce)");
    const on = () => setReduced(prefersReducedMotion());
    m.addEventListener("change", on);
    return () => m.removeEventListener("change", on);
  }, []);
  return reduced;
}

/** The recording's elapsed time, held apart from the island's state: it changes every second. */
class ElapsedClock {
  private ms = 0;
  private readonly listeners = new Set<() => void>();
  readonly read = () => this.ms;
  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  set(ms: number): void {
    if (ms === this.ms) return;
    this.ms = ms;
    for (const listener of [...this.listeners]) listener();
  }
}

/**
 * The pill's elapsed time, written into its text when the second changes, as the meter's bars are
 * written on every frame: rendering the pill anew each second cost the island's web process as
 * much again as drawing the text.
 */
function ElapsedTime({ clock }: { clock: ElapsedClock }) {
  const text = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const el = text.current;
    if (!el) return;
    const write = () => {
      const next = elapsedText(clock.read());
      if (el.textContent !== next) el.textContent = next;
    };
    write();
    return clock.subscribe(write);
  }, [clock]);
  return <span ref={text} data-elapsed className="font-mono text-[14px] font-medium tabular-nums" />;
}

export function IslandView({ bridge }: { bridge: IslandBridge }) {
  const [status, setStatus] = useState<IslandStatus | null>(null);
  const [paused, setPaused] = useState(false);
  const [clock] = useState(() => new ElapsedClock());
  const [confirming, setConfirming] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const reduced = useReducedMotion();
  const onScreen = usePageShown();
  const level = useRef(0);
  const bars = useRef<Array<HTMLSpanElement | null>>([]);
  const wrapper = useRef<HTMLDivElement | null>(null);
  const press = useRef<{ x: number; y: number; dragged: boolean } | null>(null);

  useEffect(() => {
    let live = true;
    const removers: Unsubscribe[] = [];
    const listen = <T,>(event: string, handler: (payload: T) => void) =>
      bridge.on<T>(event, handler).then(
        (remove) => (live ? removers.push(remove) : void remove()),
        () => undefined,
      );
    void listen<IslandStatus>(EVENTS.recorderStarted, (s) => {
      setStatus(s);
      setPaused(false);
      clock.set(0);
      setConfirming(false);
    });
    void listen(EVENTS.recorderStopped, () => {
      setConfirming(false);
      level.current = 0;
    });
    void listen<boolean>(EVENTS.recorderPaused, (p) => {
      setPaused(p === true);
      level.current = 0;
    });
    void listen<MeterLevel>(EVENTS.recorderLevel, (l) => {
      level.current = levelOf(l);
      if (wholeSeconds(l.elapsedMs) !== wholeSeconds(clock.read())) clock.set(l.elapsedMs);
    });
    void listen(EVENTS.islandShow, () => setLeaving(false));
    void listen(EVENTS.islandHide, () => setLeaving(true));
    bridge.recordingStatus().then(
      (s) => {
        if (!live || !s) return;
        setStatus(s);
        setPaused(s.paused);
        clock.set(Math.max(0, Date.now() - s.startedAtMs));
      },
      () => undefined,
    );
    return () => {
      live = false;
      for (const remove of removers) void remove();
    };
  }, [bridge, clock]);

  // The meter: bars written directly on every frame while it runs, held at 25 % otherwise. It
  // asks for no frames while the window is hidden (between recordings the page stays loaded).
  const animating = status !== null && !paused && !reduced && onScreen;
  useEffect(() => {
    const write = (scale: (n: number) => number) =>
      bars.current.forEach((bar, n) => {
        if (bar) bar.style.transform = `scaleY(${scale(n)})`;
      });
    if (!animating) {
      write(() => HELD_SCALE);
      return;
    }
    let frame = 0;
    const tick = (t: number) => {
      write((n) => barScale(level.current, n, t));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [animating]);

  // The window follows the wrapper's size, rounded up.
  useEffect(() => {
    const el = wrapper.current;
    if (!el) return;
    const fit = () => {
      const r = el.getBoundingClientRect();
      ignore(bridge.islandFit(Math.ceil(r.width), Math.ceil(r.height)));
    };
    if (typeof ResizeObserver !== "function") {
      fit();
      return;
    }
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    return () => observer.disconnect();
  }, [bridge]);

  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => ignore(bridge.islandFaded()), reduced ? 0 : FADE_OUT_MS);
    return () => clearTimeout(timer);
  }, [leaving, reduced, bridge]);

  const onPointerDown = (e: ReactPointerEvent) => {
    if (e.button !== 0 || (e.target as Element).closest("button")) return;
    press.current = { x: e.screenX, y: e.screenY, dragged: false };
  };
  const onPointerMove = (e: ReactPointerEvent) => {
    const p = press.current;
    if (!p || p.dragged) return;
    if (Math.hypot(e.screenX - p.x, e.screenY - p.y) >= DRAG_DISTANCE) {
      p.dragged = true;
      ignore(bridge.currentWindow.startDragging());
    }
  };
  const onPointerUp = () => {
    const p = press.current;
    press.current = null;
    if (p && !p.dragged) ignore(bridge.islandOpen());
  };

  return (
    <div ref={wrapper} className="w-max p-[12px]">
      <div className="island" data-leaving={leaving ? "true" : "false"}>
        {confirming ? (
          <FinishDialog
            clock={clock}
            onKeep={() => setConfirming(false)}
            onFinish={() => {
              setConfirming(false);
              ignore(bridge.stopRecording());
            }}
          />
        ) : (
          <div
            role="group"
            aria-label={paused ? "Recording paused" : "Recording"}
            title="Open the recording"
            className="flex h-[44px] cursor-pointer items-center gap-[10px] rounded-full bg-card ps-[16px] pe-[6px] text-fg shadow-card"
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={() => (press.current = null)}
          >
            <span
              aria-hidden="true"
              data-paused={paused ? "true" : "false"}
              className={cn(
                "block size-[10px] shrink-0 rounded-full bg-record transition-opacity",
                paused ? "opacity-40" : "shadow-[0_0_0_4px_color-mix(in_srgb,var(--zuvo-record)_22%,transparent)]",
              )}
            />
            <ElapsedTime clock={clock} />
            <span className="flex items-center gap-[2px]">
              <span aria-hidden="true" data-meter className="flex h-[16px] items-center gap-[3px]">
                {Array.from({ length: BAR_COUNT }, (_, n) => (
                  <span
                    key={n}
                    ref={(el) => {
                      bars.current[n] = el;
                    }}
                    className="block h-[16px] w-[3px] origin-center rounded-[2px] bg-record will-change-transform"
                    style={{ transform: `scaleY(${HELD_SCALE})` }}
                  />
                ))}
              </span>
              <span aria-hidden="true" className="ms-[2px] block h-[20px] w-px bg-line" />
            </span>
            <button
              type="button"
              aria-label={paused ? "Resume" : "Pause"}
              // The button's own title also keeps the pill's "Open the recording" off it.
              title={paused ? "Resume" : "Pause"}
              className="press grid size-[32px] place-items-center rounded-full text-fg hover:bg-hover"
              onClick={() => ignore(bridge.pauseRecording(!paused))}
            >
              {paused ? <Play weight="fill" size={15} trigger="none" /> : <Pause weight="fill" size={15} trigger="none" />}
            </button>
            <button
              type="button"
              aria-label="Stop recording"
              title="Stop recording"
              className="press grid size-[32px] place-items-center rounded-full bg-record text-white hover:opacity-90"
              onClick={() => setConfirming(true)}
            >
              <Stop weight="fill" size={14} trigger="none" />
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

function FinishDialog({ clock, onKeep, onFinish }: { clock: ElapsedClock; onKeep(): void; onFinish(): void }) {
  const elapsed = elapsedText(useSyncExternalStore(clock.subscribe, clock.read, clock.read));
  return (
    <div
      role="alertdialog"
      aria-label="Finish recording?"
      className="w-[18rem] rounded-[1.25rem] bg-card px-[20px] py-[16px] text-fg shadow-card"
    >
      <p className="m-0 text-[15px] font-semibold tracking-[-0.01em]">Finish recording?</p>
      <p className="m-0 text-[13px] leading-[18px] text-soft">{elapsed} so far. Your notes are written next.</p>
      <div className="mt-[16px] grid grid-cols-2 gap-[8px]">
        <button
          type="button"
          className="press h-[28px] rounded-full border border-line bg-transparent px-[10px] text-[12px] font-medium text-soft hover:bg-hover hover:text-fg"
          onClick={onKeep}
        >
          Keep recording
        </button>
        <button
          type="button"
          className="press h-[28px] rounded-full bg-record px-[10px] text-[12px] font-medium text-white hover:opacity-90"
          onClick={onFinish}
        >
          Finish
        </button>
      </div>
    </div>
  );
}
