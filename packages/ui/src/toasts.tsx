import { useEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import { cn } from "./cn";

export type ToastTone = "default" | "success" | "error";
export interface ToastOptions {
  id?: string;
  tone?: ToastTone;
  title: string;
  body?: string;
  action?: { label: string; onClick: () => void };
  icon?: ReactNode;
  /** Milliseconds on screen (Infinity: until closed); by default 8 s for an error, 7 s with an action, else 5 s. */
  duration?: number;
  lang?: string;
}
export interface Toast extends ToastOptions {
  id: string;
  tone: ToastTone;
}

export const MAX_TOASTS = 3;
/** What is left of a toast's time at least, when a pause (hover, focus, hidden page) ends. */
export const MIN_REMAINING_MS = 800;

interface Entry {
  toast: Toast;
  duration: number;
  remaining: number;
  runningSince: number | undefined;
  timer: ReturnType<typeof setTimeout> | undefined;
}

let entries: Entry[] = [];
let snapshot: readonly Toast[] = [];
let counter = 0;
const listeners = new Set<() => void>();
const pauses = new Set<string>();

function publish(): void {
  snapshot = entries.map((e) => e.toast);
  for (const l of [...listeners]) l();
}

function defaultDuration(o: ToastOptions): number {
  if (o.duration !== undefined) return o.duration;
  if (o.tone === "error") return 8000;
  if (o.action) return 7000;
  return 5000;
}

function stop(e: Entry): void {
  if (e.timer !== undefined) clearTimeout(e.timer);
  if (e.runningSince !== undefined) e.remaining -= Date.now() - e.runningSince;
  e.timer = undefined;
  e.runningSince = undefined;
}

function run(e: Entry): void {
  if (pauses.size > 0 || e.timer !== undefined || !Number.isFinite(e.remaining)) return;
  e.runningSince = Date.now();
  e.timer = setTimeout(() => dismissToast(e.toast.id), Math.max(0, e.remaining));
}

/** Shows a toast and answers its id; an id already on screen is replaced in place, keeping its age. */
export function showToast(options: ToastOptions): string {
  const id = options.id ?? `toast-${++counter}`;
  const toast: Toast = { ...options, id, tone: options.tone ?? "default" };
  const duration = defaultDuration(options);
  const same = entries.find((e) => e.toast.id === id);
  if (same) {
    stop(same);
    // a lasting toast keeps no age
    const elapsed = Number.isFinite(same.duration) ? same.duration - same.remaining : 0;
    same.toast = toast;
    same.duration = duration;
    same.remaining = duration - elapsed;
    run(same);
  } else {
    const e: Entry = { toast, duration, remaining: duration, runningSince: undefined, timer: undefined };
    entries.push(e);
    while (entries.length > MAX_TOASTS) {
      const oldest = entries.shift()!;
      stop(oldest);
    }
    run(e);
  }
  publish();
  return id;
}

export function dismissToast(id: string): void {
  const e = entries.find((x) => x.toast.id === id);
  if (!e) return;
  stop(e);
  entries = entries.filter((x) => x !== e);
  publish();
}

/** Pauses every toast's time-out for a reason (hover, focus, hidden) until resumed. */
export function pauseToasts(reason: string): void {
  if (pauses.has(reason)) return;
  pauses.add(reason);
  if (pauses.size === 1) for (const e of entries) stop(e);
}

export function resumeToasts(reason: string): void {
  if (!pauses.delete(reason) || pauses.size > 0) return;
  for (const e of entries) {
    e.remaining = Math.max(e.remaining, MIN_REMAINING_MS);
    run(e);
  }
}

export function subscribeToasts(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function currentToasts(): readonly Toast[] {
  return snapshot;
}

/** Clears every toast and pause (tests and page teardown). */
export function resetToasts(): void {
  for (const e of entries) stop(e);
  entries = [];
  pauses.clear();
  counter = 0;
  publish();
}

export function useToasts(): readonly Toast[] {
  return useSyncExternalStore(subscribeToasts, currentToasts);
}

const TONE_ICON: Record<ToastTone, string> = { default: "text-soft", success: "text-fg", error: "text-record" };

/** The stack at the window's bottom end; it rises above anything placed in `offset` (the notice card). */
export function ToastStack({ label = "Messages", closeLabel = "Close", offset }: { label?: string; closeLabel?: string; offset?: string }) {
  const toasts = useToasts();
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    const onVisibility = () => (document.hidden ? pauseToasts("hidden") : resumeToasts("hidden"));
    onVisibility();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      resumeToasts("hidden");
      resumeToasts("hover");
      resumeToasts("focus");
    };
  }, []);
  const latest = toasts[toasts.length - 1];
  return (
    <section
      ref={ref}
      aria-label={label}
      className="pointer-events-none fixed end-4 z-[2147483000] flex w-[min(22rem,calc(100vw-2rem))] flex-col gap-[10px]"
      style={{ bottom: `calc(1rem + env(safe-area-inset-bottom, 0px)${offset ? ` + ${offset}` : ""})` }}
      onPointerEnter={() => pauseToasts("hover")}
      onPointerLeave={() => resumeToasts("hover")}
      onFocus={() => pauseToasts("focus")}
      onBlur={(e) => {
        if (!ref.current?.contains(e.relatedTarget as Node | null)) resumeToasts("focus");
      }}
    >
      {toasts.map((t) => (
        <div
          key={t.id}
          lang={t.lang}
          data-toast-id={t.id}
          data-tone={t.tone}
          className="zuvo-fade pointer-events-auto flex items-start gap-3 rounded-card bg-card p-3 text-fg shadow-card"
        >
          {t.icon ? <span className={cn("mt-0.5 shrink-0", TONE_ICON[t.tone])}>{t.icon}</span> : null}
          <div className="min-w-0 flex-1">
            <div className="text-body font-medium">{t.title}</div>
            {t.body ? <div className="line-clamp-2 text-meta text-soft">{t.body}</div> : null}
            {t.action ? (
              <button
                type="button"
                className="press mt-2 h-[30px] rounded-pill border border-line px-[11px] text-small text-soft hover:bg-hover hover:text-fg"
                onClick={() => {
                  dismissToast(t.id);
                  t.action!.onClick();
                }}
              >
                {t.action.label}
              </button>
            ) : null}
          </div>
          <button
            type="button"
            aria-label={closeLabel}
            className="press -m-1 flex size-7 items-center justify-center rounded-full text-muted hover:bg-hover hover:text-fg"
            onClick={() => dismissToast(t.id)}
          >
            <svg viewBox="0 0 256 256" width="14" height="14" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="20" strokeLinecap="round">
              <path d="M64 64 192 192M192 64 64 192" />
            </svg>
          </button>
        </div>
      ))}
      <div className="sr-only" role={latest?.tone === "error" ? "alert" : "status"} aria-live={latest?.tone === "error" ? "assertive" : "polite"}>
        {latest ? [latest.title, latest.body].filter(Boolean).join(". ") : ""}
      </div>
    </section>
  );
}
