// The main window's answers to the tray and the island: `ui:open-recording` opens the live page,
// `ui:confirm-start` the frame's start dialog, `ui:confirm-finish` the live page with its
// "Finish recording?" confirmation.
import { requestConfirmFinish, requestConfirmStart } from "@zuvo/app";
import { useEffect } from "react";
import type { Bridge, Unsubscribe } from "../bridge";

export function useNavigationEvents(bridge: Bridge, inShell: () => boolean, push: (path: string) => void): void {
  useEffect(() => {
    if (!inShell()) return;
    let gone = false;
    const made: Unsubscribe[] = [];
    const keep = (subscription: Promise<Unsubscribe>) =>
      void subscription.then(
        (off) => (gone ? void off() : made.push(off)),
        () => undefined,
      );
    keep(bridge.onOpenRecording(() => push("/app/record")));
    keep(bridge.onConfirmStart(() => requestConfirmStart()));
    keep(bridge.onConfirmFinish(() => requestConfirmFinish()));
    return () => {
      gone = true;
      for (const off of made) void off();
    };
  }, [bridge, inShell, push]);
}
