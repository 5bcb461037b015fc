// What the host asks of the frame from outside the component tree (the tray's record and stop
// items reach the main window as events): the mounted frame handles them. A start asked while no
// frame is mounted (the welcome screen) waits for the next frame to mount, which opens its dialog;
// a finish asked then opens the live page, which asks it.

export type FrameRequest = "confirm-start" | "confirm-finish";

const handlers = new Set<(request: FrameRequest) => void>();

let startAsked = false;

/** Opens the start dialog of the mounted frame; answers false when none is mounted (the next one opens it). */
export function requestConfirmStart(): boolean {
  if (handlers.size === 0) {
    startAsked = true;
    return false;
  }
  for (const h of [...handlers]) h("confirm-start");
  return true;
}

/**
 * Brings the live page forward with its "Finish recording?" confirmation through the mounted
 * frame; answers false when none is mounted (the caller opens the live page itself).
 */
export function requestConfirmFinish(): boolean {
  if (handlers.size === 0) return false;
  for (const h of [...handlers]) h("confirm-finish");
  return true;
}

export function onFrameRequest(handler: (request: FrameRequest) => void): () => void {
  handlers.add(handler);
  if (startAsked) {
    startAsked = false;
    handler("confirm-start");
  }
  return () => handlers.delete(handler);
}

// The live page's finish confirmation, asked before the page may be mounted.
let finishAsked = false;
const finishListeners = new Set<() => void>();

export function askFinish(): void {
  finishAsked = true;
  for (const l of [...finishListeners]) l();
}

/** Takes (and clears) a pending ask for the finish confirmation. */
export function takeFinishAsk(): boolean {
  const asked = finishAsked;
  finishAsked = false;
  return asked;
}

export function subscribeFinishAsk(listener: () => void): () => void {
  finishListeners.add(listener);
  return () => finishListeners.delete(listener);
}
