import { useTranslator, type WindowChrome } from "@zuvo/app";
import { useEffect, useRef, useState } from "react";
import type { CurrentWindow } from "../bridge";

export interface ChromeState {
  framed: boolean;
  maximized: boolean;
  fullscreen: boolean;
}

type Report = (error: unknown, boundary: string) => void;

/**
 * The window's state for its own controls. It starts unframed except on a Mac, asks the window on
 * mount and after every resize (once per animation frame), and applies only the latest query's
 * answer while mounted.
 */
export function useChromeState(win: CurrentWindow | null, report: Report, userAgent = navigator.userAgent): ChromeState {
  const [state, setState] = useState<ChromeState>({ framed: userAgent.includes("Mac"), maximized: false, fullscreen: false });
  const reportRef = useRef(report);
  reportRef.current = report;
  useEffect(() => {
    if (!win) return;
    let generation = 0;
    let mounted = true;
    let frame = 0;
    const query = () => {
      const mine = ++generation;
      Promise.all([win.isDecorated(), win.isMaximized(), win.isFullscreen()]).then(
        ([framed, maximized, fullscreen]) => {
          if (!mounted || mine !== generation) return;
          setState((s) =>
            s.framed === framed && s.maximized === maximized && s.fullscreen === fullscreen ? s : { framed, maximized, fullscreen },
          );
        },
        (error) => reportRef.current(error, "window.state"),
      );
    };
    query();
    const onResize = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        query();
      });
    };
    window.addEventListener("resize", onResize);
    return () => {
      mounted = false;
      if (frame) cancelAnimationFrame(frame);
      window.removeEventListener("resize", onResize);
    };
  }, [win]);
  return state;
}

function Glyph({ d }: { d: string }) {
  return (
    <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.2">
      <path d={d} />
    </svg>
  );
}

export function WindowControls({ win, state, report }: { win: CurrentWindow; state: ChromeState; report: Report }) {
  const t = useTranslator();
  const act = (run: () => Promise<void>, boundary: string) => () => void run().catch((e) => report(e, boundary));
  const cls = "flex h-8 w-11 items-center justify-center rounded-control text-soft hover:bg-hover hover:text-fg";
  return (
    <div className="flex items-center" data-window-controls="">
      <button type="button" aria-label={t("shell.minimize")} className={cls} onClick={act(() => win.minimize(), "window.minimize")}>
        <Glyph d="M3 8h10" />
      </button>
      <button
        type="button"
        aria-label={state.maximized ? t("shell.restore") : t("shell.maximize")}
        className={cls}
        onClick={act(() => win.toggleMaximize(), "window.toggleMaximize")}
      >
        <Glyph d={state.maximized ? "M5 3h8v8M3 5h8v8H3z" : "M3.5 3.5h9v9h-9z"} />
      </button>
      <button
        type="button"
        aria-label={t("common.close")}
        className="flex h-8 w-11 items-center justify-center rounded-control text-soft hover:bg-[#c42b1c] hover:text-white"
        onClick={act(() => win.close(), "window.close")}
      >
        <Glyph d="M4 4l8 8M12 4l-8 8" />
      </button>
    </div>
  );
}

/** The chrome the frame, the welcome screen and the failure frame draw. */
export function useWindowChrome(win: CurrentWindow | null, report: Report, userAgent = navigator.userAgent): WindowChrome {
  const state = useChromeState(win, report, userAgent);
  const mac = userAgent.includes("Mac");
  return {
    inset: mac && !state.fullscreen ? 88 : undefined,
    drag: true,
    controls: state.framed || !win ? null : <WindowControls win={win} state={state} report={report} />,
  };
}
