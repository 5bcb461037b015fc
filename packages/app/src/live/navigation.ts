// The main window's navigation around a recording: the tray's and the island's requests open the
// live page or the frame's confirmations, and a run stopped elsewhere leaves the live page for
// home. The host passes its own subscriptions (the desktop its bridge's event listeners).
import { useEffect, useRef } from "react";
import { askFinish, requestConfirmFinish, requestConfirmStart } from "../frame/requests";
import { subscriptions, type Unsubscribe } from "../notices/host";
import { useRouter } from "../shell/router";
import type { RecordingSummary } from "./recorder-port";

/** Subscribes a handler to one of the host's events; answers its removal. */
export type Subscribe<T = void> = (handler: (value: T) => void) => Unsubscribe | Promise<Unsubscribe>;

export const LIVE_PAGE = "/app/record";

/** The host's requests from outside the window: `ui:open-recording`, `ui:confirm-start`, `ui:confirm-finish`. */
export interface NavigationEvents {
  openRecording: Subscribe;
  confirmStart: Subscribe;
  confirmFinish: Subscribe;
}

/**
 * Opens the live page on `openRecording`, the start dialog on `confirmStart` (from a page without
 * the frame, such as the welcome screen, home opens first with the dialog), the live page's
 * "Finish recording?" on `confirmFinish` (from a page without the frame too).
 */
export function useNavigationEvents(events: NavigationEvents, inShell: () => boolean, push: (path: string) => void): void {
  const { openRecording, confirmStart, confirmFinish } = events;
  useEffect(() => {
    if (!inShell()) return;
    const held = subscriptions();
    held.add(openRecording(() => push(LIVE_PAGE)));
    held.add(confirmStart(() => void (requestConfirmStart() ? undefined : push("/app"))));
    held.add(
      confirmFinish(() => {
        if (requestConfirmFinish()) return;
        askFinish();
        push(LIVE_PAGE);
      }),
    );
    return () => held.close();
  }, [openRecording, confirmStart, confirmFinish, inShell, push]);
}

export interface RecordingNavigationOptions {
  inShell: () => boolean;
  onRecordingStopped: Subscribe<RecordingSummary>;
  /** A finish from this window is under way (it navigates by itself). */
  isFinishing: () => boolean;
}

/** Leaves the live page for home when a run stops, unless this window's own finish stopped it. */
export function useRecordingNavigation(o: RecordingNavigationOptions): void {
  const router = useRouter();
  const { push } = router;
  const path = useRef(router.pathname);
  path.current = router.pathname;
  const { inShell, onRecordingStopped, isFinishing } = o;
  useEffect(() => {
    if (!inShell()) return;
    const held = subscriptions();
    held.add(onRecordingStopped(() => void (path.current === LIVE_PAGE && !isFinishing() ? push("/app") : undefined)));
    return () => held.close();
  }, [push, inShell, onRecordingStopped, isFinishing]);
}
