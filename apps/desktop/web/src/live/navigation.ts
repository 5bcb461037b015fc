// The recorder's hold on the main window's navigation: a run stopped elsewhere leaves the live
// page for home (the tray's and the island's events are answered in shell/navigation).
import { subscriptions, useRouter } from "@zuvo/app";
import { useEffect, useRef } from "react";
import type { RecordingSummary } from "../bridge";

export interface NavigationOptions {
  inShell: () => boolean;
  onRecordingStopped: (listener: (summary: RecordingSummary) => void) => () => void;
  /** A finish from this window is under way (it navigates by itself). */
  isFinishing: () => boolean;
}

export const LIVE_PAGE = "/app/record";

export function useRecordingNavigation(o: NavigationOptions): void {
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
