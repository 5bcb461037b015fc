// The overlays that open over the screen from a route (settings, plans), the frame context that
// screens read, and the keyboard shortcut for the settings.
import { useModal } from "@zuvo/ui";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { ErrorBoundary } from "../failure/boundary";
import { useTranslator } from "../i18n/react";
import { lazyScreen } from "../shell/lazy-screen";
import type { AppRouter } from "../platform";
import { CornerClose } from "./corner-close";

// The settings are a chunk of their own, fetched when they first open.
const SettingsOverlay = lazyScreen(() => import("../settings/overlay").then((m) => m.SettingsOverlay));
const PlansPage = lazyScreen(() => import("../billing/plans-page").then((m) => m.PlansPage));

export type Overlay = "settings" | "plans";

/** The overlay a route opens, or null. */
export function overlayOf(path: string): Overlay | null {
  if (path === "/app/settings" || path.startsWith("/app/settings/")) return "settings";
  if (path === "/app/plans") return "plans";
  return null;
}

export interface OverlayRoutes {
  /** The route of the screen: the one under an open overlay. */
  screenPath: string;
  overlay: Overlay | null;
  /** Opens the settings, at a section and a row of it when given. */
  openSettings(section?: string, row?: string): void;
  openPlans(): void;
  closeOverlay(): void;
}

export interface FrameContextValue extends OverlayRoutes {
  /** Opens the start dialog; `then` runs after a successful start instead of opening the live page. */
  confirmStart(then?: () => void): void;
  /** "personal" or the organization id of the current workspace. */
  workspaceId: string;
  workspaceLoading: boolean;
  /** Picks "personal" or an organization id as the current workspace. */
  setWorkspaceId(workspaceId: string): void;
  /** The hand-over from the welcome screen runs: the home screen's greeting and ask box wait unseen. */
  welcoming?: boolean;
  /** When the hand-over's flight took off (`performance.now` ms), and whether to finish at once. */
  arrival?: { at: number; now: boolean } | null;
}

const FrameContext = createContext<FrameContextValue | null>(null);

/** The frame's context, or null outside a frame. */
export function useFrame(): FrameContextValue | null {
  return useContext(FrameContext);
}

export const FrameProvider = FrameContext.Provider;

/**
 * Keeps the screen behind an overlay and the routes pushed while one is open: closing goes back
 * when the current route was pushed here, else replaces it with the screen behind.
 */
export function useOverlayRoutes(router: AppRouter): OverlayRoutes {
  const path = router.pathname;
  const overlay = overlayOf(path);
  const [behind, setBehind] = useState(() => (overlay ? "/app" : path));
  if (!overlay && behind !== path) setBehind(path);
  const pushed = useRef<string[]>([]);
  if (!overlay) pushed.current = [];

  const open = useCallback(
    (target: string) => {
      if (overlayOf(router.pathname)) {
        const at = pushed.current.lastIndexOf(router.pathname);
        if (at >= 0) pushed.current[at] = target;
        router.replace(target);
      } else {
        pushed.current.push(target);
        router.push(target);
      }
    },
    [router],
  );
  const openSettings = useCallback(
    (section?: string, row?: string) =>
      open(section ? `/app/settings/${encodeURIComponent(section)}${row ? `/${encodeURIComponent(row)}` : ""}` : "/app/settings"),
    [open],
  );
  const openPlans = useCallback(() => open("/app/plans"), [open]);
  const closeOverlay = useCallback(() => {
    if (!overlayOf(router.pathname)) return;
    if (pushed.current.includes(router.pathname)) router.back();
    else router.replace(behind);
  }, [router, behind]);
  const screenPath = overlay ? behind : path;
  return useMemo(
    () => ({ screenPath, overlay, openSettings, openPlans, closeOverlay }),
    [screenPath, overlay, openSettings, openPlans, closeOverlay],
  );
}

/** Ctrl or Cmd with comma opens the settings, unless Alt or Shift is held or a modal is open. */
export function useSettingsShortcut(openSettings: () => void): void {
  const latest = useRef(openSettings);
  latest.current = openSettings;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "," || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
      if (document.querySelector('[aria-modal="true"]')) return;
      e.preventDefault();
      latest.current();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}

function OverlayPanel({
  label,
  onClose,
  escape,
  closeButton = true,
  children,
}: {
  label: string;
  onClose: () => void;
  /** Asked first on Escape; answering true keeps the overlay open. */
  escape?: { current: (() => boolean) | null };
  closeButton?: boolean;
  children?: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  useModal(true, panel, () => {
    if (!escape?.current?.()) onClose();
  });
  useEffect(() => panel.current?.focus(), []);
  return createPortal(
    <div data-zuvo-layer="" className="zuvo-fade fixed inset-0 z-[2147480000] flex items-center justify-center bg-scrim p-6">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        data-overlay={label}
        className="relative flex h-full max-h-[720px] w-full max-w-[960px] flex-col overflow-hidden rounded-dialog bg-card text-fg shadow-card"
      >
        {closeButton ? (
          <CornerClose onClose={onClose} inset="far" />
        ) : null}
        {children}
      </div>
    </div>,
    document.body,
  );
}

/** The open overlay, each in its quiet boundary that goes back to the screen when it fails. */
export function Overlays({ frame }: { frame: OverlayRoutes }) {
  const t = useTranslator();
  const escape = useRef<(() => boolean) | null>(null);
  if (!frame.overlay) return null;
  if (frame.overlay === "settings") {
    return (
      <ErrorBoundary name="settings" fallback="quiet" onCatch={frame.closeOverlay}>
        <OverlayPanel label={t("frame.settings")} onClose={frame.closeOverlay} escape={escape} closeButton={false}>
          <SettingsOverlay frame={frame} escape={escape} />
        </OverlayPanel>
      </ErrorBoundary>
    );
  }
  const name = t("frame.plansOverlay");
  return (
    <ErrorBoundary name={frame.overlay} fallback="quiet" onCatch={frame.closeOverlay}>
      <OverlayPanel label={name} onClose={frame.closeOverlay}>
        <PlansPage />
      </OverlayPanel>
    </ErrorBoundary>
  );
}
