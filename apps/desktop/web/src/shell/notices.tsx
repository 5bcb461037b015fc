// The main window's update notices and required-update gate, each in its own boundary beside the
// shell, over the desktop bridge.
import { ErrorBoundary, RequiredUpdateGate, UpdateToasts, type NoticeHost } from "@zuvo/app";
import { useMemo } from "react";
import type { Bridge, RecordingSummary } from "../bridge";

export interface NoticeHostOptions {
  bridge: Bridge;
  inShell: () => boolean;
  /** The product website ("https://<host>"), or "" when the build names none. */
  website: string;
  userAgent?: () => string;
  /** The live runner's stop notification (the summary after every stopped run); unset: no saved notices. */
  onRecordingStopped?: (handler: (summary: RecordingSummary) => void) => () => void;
  /** The upload runner's results; unset where no runner exists. */
  onUploadOutcome?: NoticeHost["onUploadOutcome"];
}

export function createNoticeHost(o: NoticeHostOptions): NoticeHost {
  const { bridge } = o;
  const website = o.website.replace(/\/+$/, "");
  let websiteHost = "";
  try {
    websiteHost = website ? new URL(website).hostname : "";
  } catch {
    websiteHost = "";
  }
  return {
    inShell: o.inShell,
    updateStatus: () => bridge.updateStatus(),
    installUpdate: () => bridge.updateInstall(),
    recordingStatus: () => bridge.recordingStatus(),
    onUpdateReady: (handler) => bridge.onUpdateReady(handler),
    listenRecorder: (h) =>
      bridge.listenRecorder({
        started: () => h.started(),
        stopped: () => h.stopped(),
        status: (status) => h.status(status),
        piece: () => undefined,
      }),
    ...(o.onRecordingStopped ? { onRecordingStopped: o.onRecordingStopped } : {}),
    ...(o.onUploadOutcome ? { onUploadOutcome: o.onUploadOutcome } : {}),
    revealFolder: (dir) => bridge.opener.revealItemInDir(dir),
    websiteHost,
    openDownloadPage: () => bridge.opener.openUrl(`${website}/download`),
    userAgent: o.userAgent ?? (() => navigator.userAgent),
  };
}

/** `UpdateToasts` in the boundary `notes` and the gate in `required-update`; each fails alone. */
export function DesktopNotices(props: NoticeHostOptions) {
  const { bridge, inShell, website, userAgent, onRecordingStopped, onUploadOutcome } = props;
  const host = useMemo(
    () => createNoticeHost({ bridge, inShell, website, userAgent, onRecordingStopped, onUploadOutcome }),
    [bridge, inShell, website, userAgent, onRecordingStopped, onUploadOutcome],
  );
  return (
    <>
      <ErrorBoundary name="notes" fallback="quiet">
        <UpdateToasts host={host} />
      </ErrorBoundary>
      <ErrorBoundary name="required-update" fallback="quiet">
        <RequiredUpdateGate host={host} />
      </ErrorBoundary>
    </>
  );
}
