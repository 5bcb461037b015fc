// The page's side of the bridge as the desktop shell's web-view framework provides it: a global
// `__ZUVO__` with `invoke` and `listen`, and the presence flag `isZuvo`. Outside the desktop
// shell neither exists and every call fails.

export type RawArgs = ArrayBuffer | ArrayBufferView;
export type InvokeArgs = Record<string, unknown> | RawArgs;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

// What a listener receives; the client's subscriptions pass on only `payload`.
export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => Promise<void> | void;

export interface Transport {
  // Resolves with the command's answer (JSON, or an ArrayBuffer for raw bytes); rejects with the
  // command's error value (a text for every own command).
  invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  // Subscribes for every window's emission of `event` (the framework's listen command with the
  // target {kind: "Any"}); resolves once the subscription exists.
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten>;
}

export const NO_BRIDGE = "Not running in the desktop app";

interface ShellGlobals {
  isZuvo?: unknown;
  __ZUVO__?: Partial<Transport>;
}

function globals(): ShellGlobals {
  return globalThis as unknown as ShellGlobals;
}

// True inside the desktop shell: the framework sets the flag in every one of its web views.
export function inDesktopShell(): boolean {
  return globals().isZuvo === true;
}

// The framework's bridge, looked up on every call so that nothing is cached before the page
// knows where it runs. Outside the desktop shell every call rejects with NO_BRIDGE.
export const shellTransport: Transport = {
  invoke(command, args, options) {
    const bridge = globals().__ZUVO__;
    if (!bridge || typeof bridge.invoke !== "function") return Promise.reject(new Error(NO_BRIDGE));
    return options === undefined ? bridge.invoke(command, args) : bridge.invoke(command, args, options);
  },
  listen(event, handler) {
    const bridge = globals().__ZUVO__;
    if (!bridge || typeof bridge.listen !== "function") return Promise.reject(new Error(NO_BRIDGE));
    return bridge.listen(event, handler);
  },
};
