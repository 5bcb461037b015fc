import { WindowControls, type WindowChrome } from "@zuvo/app";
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
