// "Add a recording": a file recorded elsewhere appended to a finished recording. The file is
// checked, its length read, sealed on this device with the recording's own key as one piece, sent
// to the storage address the service grants, and the service is told it arrived.
import { useCacheInvalidate, useClient, type ServiceClient } from "@zuvo/api-client";
import { uuidv7 } from "@zuvo/contract/ids";
import { isRefusal } from "@zuvo/contract/refusal";
import { fromBase64, importDataKey, sealBlob } from "@zuvo/recorder";
import { showToast } from "@zuvo/ui";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslator } from "../../i18n/react";
import { describeRefusal, type Translator } from "../../i18n/translator";
import { FILE_MAX_HOURS, IMPORT_ACCEPT, addFileRefusal, checkFile, knownLength, tooLong, type ImportMime } from "./rules";
import { addActionsTexts } from "../../i18n/catalogs/actions-en";

addActionsTexts();

export const ADD_FILE_TOAST_ID = "recording-add-file";
/** How long reading a file's length may take before it counts as unknown. */
export const LENGTH_READ_MS = 5_000;

/** The file's length from a hidden media element reading its metadata only; null when unknown. */
export function readMediaLength(file: Blob, video: boolean): Promise<number | null> {
  return new Promise((resolve) => {
    const media = document.createElement(video ? "video" : "audio");
    const url = URL.createObjectURL(file);
    let done = false;
    const finish = (ms: number | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      media.removeAttribute("src");
      media.load();
      URL.revokeObjectURL(url);
      resolve(ms);
    };
    const timer = setTimeout(() => finish(null), LENGTH_READ_MS);
    media.preload = "metadata";
    media.muted = true;
    media.onloadedmetadata = () => finish(knownLength(media.duration));
    media.onerror = () => finish(null);
    media.src = url;
  });
}

/** A step that failed with the text to show under "Couldn't add it". */
class AddFailed extends Error {}

/** Runs the whole addition; throws AddFailed with the reason, or anything else for a lost connection. */
async function addFile(client: ServiceClient, recordingId: string, file: File, mime: ImportMime, t: Translator, announce: () => void): Promise<void> {
  const key = await client.recordings.playbackKey({ id: recordingId });
  if (isRefusal(key)) throw new AddFailed(describeRefusal(key));
  const durationMs = await readMediaLength(file, mime.startsWith("video/"));
  if (tooLong(durationMs)) throw new AddFailed(t("recordingActions.tooLong", FILE_MAX_HOURS));
  const fileId = uuidv7();
  // Sealed from slices into a Blob: a large file is never held whole in the page, in the clear or sealed.
  const sealed = await sealBlob(file, await importDataKey(fromBase64(key.key)), { recordingId, deviceId: fileId, run: 0, seq: 0 });
  const target = await client.recordings.addFile({
    id: recordingId,
    fileId,
    bytes: sealed.size,
    mime,
    ...(durationMs !== null ? { durationMs } : {}),
  });
  if (isRefusal(target)) {
    const known = addFileRefusal(target);
    throw new AddFailed(known ? t(known.key, ...known.args) : describeRefusal(target));
  }
  announce();
  const put = await fetch(target.url, { method: "PUT", headers: target.headers, body: sealed });
  if (!put.ok) throw new Error(`storage answered ${put.status}`);
  const finished = await client.recordings.finishAddFile({ id: recordingId, fileId, mime });
  if (isRefusal(finished)) throw new AddFailed(describeRefusal(finished));
}

export interface AddFileAction {
  /** Opens the file picker. */
  pick(): void;
  /** The hidden file input: render it once, anywhere. */
  input: ReactNode;
  busy: boolean;
}

/**
 * Adding a file to the recording `recordingId`. `onAdded` runs after the service took it (the
 * page reads the recording again there).
 */
export function useAddFile(recordingId: string, onAdded?: () => void): AddFileAction {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const picker = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const added = useRef(onAdded);
  useEffect(() => {
    added.current = onAdded;
  });

  const start = useCallback(
    async (file: File) => {
      const check = checkFile(file);
      if (!check.ok) {
        showToast({ id: ADD_FILE_TOAST_ID, tone: "error", title: t(check.key) });
        return;
      }
      if (running.current) return;
      running.current = true;
      setBusy(true);
      let failure: string | null = null;
      try {
        await addFile(client, recordingId, file, check.mime, t, () =>
          showToast({ id: ADD_FILE_TOAST_ID, tone: "default", title: t("recordingActions.adding"), body: file.name }),
        );
      } catch (error) {
        failure = error instanceof AddFailed ? error.message : t("shared.checkConnection");
      } finally {
        running.current = false;
        setBusy(false);
      }
      invalidate("recordings.");
      if (failure !== null) {
        showToast({ id: ADD_FILE_TOAST_ID, tone: "error", title: t("recordingActions.addFailed"), body: failure });
        return;
      }
      showToast({ id: ADD_FILE_TOAST_ID, tone: "success", title: t("recordingActions.added") });
      added.current?.();
    },
    [client, invalidate, recordingId, t],
  );

  const input = (
    <input
      ref={picker}
      type="file"
      accept={IMPORT_ACCEPT}
      hidden
      data-add-file-input=""
      onChange={(e) => {
        const file = e.currentTarget.files?.[0];
        e.currentTarget.value = "";
        if (file) void start(file);
      }}
    />
  );
  return { pick: () => picker.current?.click(), input, busy };
}
