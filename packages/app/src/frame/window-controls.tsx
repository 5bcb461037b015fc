import { useTranslator } from "../i18n/react";

/** The window actions the own buttons call. */
export interface WindowButtons {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
}

type Report = (error: unknown, boundary: string) => void;

function Glyph({ d }: { d: string }) {
  return (
    <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.2">
      <path d={d} />
    </svg>
  );
}

/** Minimise, maximise or restore, and close, for a window without the system's frame. */
export function WindowControls({ win, state, report }: { win: WindowButtons; state: { maximized: boolean }; report: Report }) {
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
