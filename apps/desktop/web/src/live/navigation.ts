// The recorder's hold on the main window's navigation: the island's open and the tray's stop
// bring the live page forward; a run stopped elsewhere leaves the live page for home.
import { subscriptions, useRouter } from "@zuvo/app";
import { useEffect, useRef } from "react";
import type { Bridge, RecordingSummary } from "../bridge";

export interface NavigationOptions {
  bridge: Pick<Bridge, "onOpenRecording" | "onConfirmFinish">;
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
  const { bridge, inShell, onRecordingStopped, isFinishing } = o;
  useEffect(() => {
    if (!inShell()) return;
    const held = subscriptions();
    held.add(bridge.onOpenRecording(() => push(LIVE_PAGE)));
    held.add(bridge.onConfirmFinish(() => push(LIVE_PAGE)));
    held.add(onRecordingStopped(() => void (path.current === LIVE_PAGE && !isFinishing() ? push("/app") : undefined)));
    return () => held.close();
  }, [push, bridge, inShell, onRecordingStopped, isFinishing]);
}
