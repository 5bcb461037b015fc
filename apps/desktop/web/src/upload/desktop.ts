// The desktop entry's upload pieces: the one state queue of the page, the one runner (only in
// the desktop shell with a service), the listeners of its results, and the hook that ties the
// recorder's events to the runner.
import { subscriptions } from "@zuvo/app";
import type { UploadResult } from "@zuvo/recorder";
import { useEffect } from "react";
import type { Bridge } from "../bridge";
import { UploadRunner, makePut, type Put, type RunnerClient } from "./runner";
import { LIVE_WRITE_COALESCE_MS, UploadStateQueue } from "./state";

export interface DesktopUploadsOptions {
  bridge: Bridge;
  client: RunnerClient;
  inShell: () => boolean;
  /** The build has a service address. */
  hasService: boolean;
  /** True when a session token is held. */
  signedIn: () => Promise<boolean>;
  put?: Put;
  /** Counts the sealed bytes each upload sends (when no `put` is given). */
  countSent?: (upBytes: number) => void;
}

export interface DesktopUploads {
  queue: UploadStateQueue;
  runner: UploadRunner | null;
  /** Adds a listener of every upload result; answers its removal. */
  onOutcome(listener: (result: UploadResult) => void): () => void;
}

export function createDesktopUploads(o: DesktopUploadsOptions): DesktopUploads {
  const listeners = new Set<(result: UploadResult) => void>();
  const queue = new UploadStateQueue({ bridge: o.bridge, inShell: o.inShell, coalesceMs: LIVE_WRITE_COALESCE_MS });
  const runner =
    o.hasService && o.inShell()
      ? new UploadRunner({
          client: o.client,
          signedIn: o.signedIn,
          onOutcome: (result) => {
            for (const listener of [...listeners]) listener(result);
          },
          bridge: o.bridge,
          inShell: o.inShell,
          queue,
          put: o.put ?? makePut({ count: o.countSent }),
        })
      : null;
  return {
    queue,
    runner,
    onOutcome(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The session token's setter for the sign-in client: stores the token, then a stored one starts a pass. */
export function kickingTokenSetter(store: (token: string | null) => Promise<void>, uploads: DesktopUploads) {
  return async (token: string | null): Promise<void> => {
    await store(token);
    if (token !== null) void uploads.runner?.kick();
  };
}

export interface UploadHookOptions {
  uploads: DesktopUploads;
  bridge: Pick<Bridge, "onRecorderStarted">;
  /** The live runner's stop notification. */
  onRecordingStopped: (listener: () => void) => () => void;
  /** True while this window's own finish of a recording runs (it kicks the runner itself). */
  finishing: () => boolean;
  /** Invalidates every data-cache entry whose key begins with the prefix. */
  invalidate: (prefix: string) => void;
}

/**
 * Starts the runner (its first pass, then its timers), kicks it when a recording stops, hands
 * each start to its claim, and invalidates the recordings on an upload. Answers the undo.
 */
export function startUploadHook(o: UploadHookOptions): () => void {
  const runner = o.uploads.runner;
  if (!runner) return () => {};
  const stop = runner.start();
  const offOutcome = o.uploads.onOutcome((result) => {
    if (result.result === "uploaded") o.invalidate("recordings.");
  });
  const held = subscriptions();
  held.add(o.onRecordingStopped(() => void (o.finishing() ? undefined : runner.kick())));
  held.add(o.bridge.onRecorderStarted((status) => void runner.started(status)));
  return () => {
    stop();
    offOutcome();
    held.close();
  };
}

/** The upload hook of the main window's shell. */
export function useUploadHook(o: UploadHookOptions): void {
  const { uploads, bridge, finishing, onRecordingStopped, invalidate } = o;
  useEffect(
    () => startUploadHook({ uploads, bridge, finishing, onRecordingStopped, invalidate }),
    [uploads, bridge, finishing, onRecordingStopped, invalidate],
  );
}
