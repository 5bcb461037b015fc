// What the main window's notices and the required-update gate reach of their host. The desktop
// entry builds it over its bridge; elsewhere `inShell` answers false and both render nothing.

export interface UpdateInfo {
  version: string;
  notes: string | null;
  required: boolean;
}

/** A stopped recording as the recorder sums it up. */
export interface StoppedRecording {
  dir: string;
  durationMs: number;
  pieces: readonly unknown[];
  error: string | null;
}

/** One result of an upload pass: `uploaded` and `no_minutes` make notices. */
export interface UploadOutcome {
  id: string;
  result: string;
}

/** Removes a subscription; safe to call more than once. */
export type Unsubscribe = () => void | Promise<void>;

export interface RecorderNoticeHandlers {
  started(): void;
  stopped(): void;
  /** A recorder status: `channelFailed` and `channelReady` name their side in `channel`. */
  status(status: { kind: string; channel?: unknown; error?: unknown }): void;
}

export interface NoticeHost {
  /** Whether the page runs in the desktop shell. */
  inShell(): boolean;
  updateStatus(): Promise<UpdateInfo | null>;
  /** Rejects with the refusal or the failure; on success the program restarts. */
  installUpdate(): Promise<void>;
  /** The running recording's status, or null. */
  recordingStatus(): Promise<unknown>;
  onUpdateReady(handler: (update: UpdateInfo) => void): Promise<Unsubscribe>;
  listenRecorder(handlers: RecorderNoticeHandlers): Promise<Unsubscribe>;
  /** Called with the summary after every stopped recording; unset where nothing reports it. */
  onRecordingStopped?(handler: (summary: StoppedRecording) => void): Unsubscribe | Promise<Unsubscribe>;
  /** The upload runner's outcomes; unset where no runner exists. */
  onUploadOutcome?(handler: (outcome: UploadOutcome) => void): Unsubscribe | Promise<Unsubscribe>;
  /** Shows a folder in the file manager. */
  revealFolder(dir: string): Promise<void>;
  /** The product website's host name ("" when the build has none) and its download page. */
  websiteHost: string;
  openDownloadPage(): Promise<void>;
  userAgent(): string;
}

/**
 * Subscriptions made while a component is mounted: those that resolve after it went away are
 * removed at once. A subscription that cannot be made is left out.
 */
export function subscriptions() {
  const held: Unsubscribe[] = [];
  let closed = false;
  const drop = (off: Unsubscribe) => void Promise.resolve(off()).catch(() => undefined);
  return {
    add(made: Promise<Unsubscribe> | Unsubscribe | undefined) {
      if (!made) return;
      if (typeof made === "function") {
        if (closed) drop(made);
        else held.push(made);
        return;
      }
      made.then(
        (off) => (closed ? drop(off) : held.push(off)),
        () => undefined,
      );
    },
    close() {
      closed = true;
      for (const off of held.splice(0)) drop(off);
    },
  };
}

/** The download button's label, or null when the build names no website. */
export function downloadLabel(host: NoticeHost): string | null {
  return host.websiteHost ? `Download from ${host.websiteHost}` : null;
}


/** The CSS length the toast stack rises by so that it sits above the card (0px without one). */
export const NOTICE_OFFSET = "var(--zuvo-notice-offset, 0px)";
