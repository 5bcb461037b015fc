// The import dialog: the title, the ordered list of files with their states, and the buttons that
// start, hide, retry or stop the job. Closing it while nothing is under way drops the job; while
// files are being sent it only hides, and the job goes on.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { trafficMeter } from "@zuvo/recorder/traffic";
import { ArrowUp, Check, CircleNotch, Trash, Warning, X } from "@zuvo/icons";
import { ConfirmDialog, cn, showToast, useModal } from "@zuvo/ui";
import { useId, useRef, useState } from "react";
import { useTranslator } from "../i18n/react";
import { formatBytes } from "../i18n/format";
import type { Translator } from "../i18n/translator";
import { clockText } from "../live/clock";
import { usePlatform } from "../platform";
import { readMediaLength } from "../recordings/actions/add-file";
import { FILE_MAX_SEALED_BYTES, IMPORT_ACCEPT } from "../recordings/actions/rules";
import {
  MAX_IMPORT_FILES,
  MAX_IMPORT_HOURS,
  MAX_TITLE,
  addFiles,
  discardImport,
  knownTotalMs,
  moveImportFile,
  overallPercent,
  removeImportFile,
  setImportOpen,
  setImportTitle,
  startImport,
  stopImport,
  totalTooLong,
  underWay,
  type ImportFile,
  type LeftOutReason,
} from "./job";
import { useImport } from "./react";
import { addImportTexts } from "../i18n/catalogs/import-en";

addImportTexts();

export const IMPORT_TOAST_ID = "import-done";

/** Lengths as m:ss, or h:mm:ss from one hour, in the UI language's digits. */
export const lengthClock = (ms: number, lang: string) => clockText(Math.round(ms / 1000), lang);

/** One error toast per reason files were left out. */
export function reportLeftOut(t: Translator, reason: LeftOutReason, count: number): void {
  const body =
    reason === "type"
      ? t("importing.leftOutType")
      : reason === "size"
        ? t("importing.leftOutSize", FILE_MAX_SEALED_BYTES / 1_000_000)
        : reason === "length"
          ? t("importing.leftOutLength", MAX_IMPORT_HOURS)
          : t("importing.leftOutCount", MAX_IMPORT_FILES);
  showToast({ id: `import-left-out-${reason}`, tone: "error", title: count === 1 ? t("importing.leftOutOne") : t("importing.leftOutMany", count), body });
}

function statusLine(f: ImportFile, locked: boolean, t: Translator): string {
  switch (f.state) {
    case "waiting": {
      if (locked) return t("importing.waiting");
      const size = formatBytes(t.lang, f.file.size);
      return typeof f.durationMs === "number" ? `${lengthClock(f.durationMs, t.lang)} · ${size}` : size;
    }
    case "preparing":
      return t("importing.preparing");
    case "sending":
      return t("importing.sendingPercent", f.total > 0 ? Math.min(100, Math.floor((100 * Math.min(f.sent, f.total)) / f.total)) : 0);
    case "sent":
      return t("importing.sent");
    case "failed":
      return t("importing.failed");
  }
}

function Bar({ percent }: { percent: number }) {
  return (
    <div className="mt-1 h-1 w-full overflow-hidden rounded-full bg-hover" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
      <div className="h-full bg-primary" style={{ width: `${percent}%` }} />
    </div>
  );
}

export interface ImportDialogProps {
  /** The workspace chosen on the home screen (null: personal). */
  organizationId: string | null;
}

export function ImportDialog({ organizationId }: ImportDialogProps) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const router = usePlatform().useRouter();
  const { job, open } = useImport();
  const panel = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const titleId = useId();
  const fieldId = useId();
  const [asking, setAsking] = useState(false);
  const going = underWay(job);
  const close = () => {
    if (!going) discardImport();
    setImportOpen(false);
  };
  useModal(open && !asking, panel, close);
  if (!open) return null;

  const files = job?.files ?? [];
  const choosing = !job || job.phase === "choosing";
  const locked = !choosing || job?.made === true;
  const total = knownTotalMs(files);
  const tooLong = totalTooLong(files);
  const error = job?.error ?? (tooLong ? t("importing.togetherTooLong", MAX_IMPORT_HOURS) : null);
  const percent = overallPercent(files);

  const pick = (list: FileList | null) => {
    if (!list || list.length === 0) return;
    addFiles(Array.from(list), {
      organizationId,
      readLength: readMediaLength,
      onLeftOut: (reason, count) => reportLeftOut(t, reason, count),
    });
  };
  const start = () =>
    void startImport(client, t, {
      invalidate,
      navigate: (path) => router.push(path),
      count: (up) => trafficMeter().count("files", up, 0),
      toast: ({ title, body, open: go }) =>
        showToast({ id: IMPORT_TOAST_ID, tone: "success", title, body, action: { label: t("importing.open"), onClick: go } }),
    });
  const stop = () => {
    if (job?.made) setAsking(true);
    else stopImport(client);
  };

  return (
    <div data-zuvo-layer="" className="zuvo-fade fixed inset-0 z-[2147481000] flex items-center justify-center bg-scrim p-4">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        data-import-dialog=""
        className="flex max-h-full w-full max-w-[520px] flex-col rounded-dialog bg-card p-6 text-fg shadow-card"
      >
        <div className="flex items-start gap-2">
          <h2 id={titleId} className="m-0 flex-1 text-ui font-semibold">
            {t("importing.title")}
          </h2>
          <button type="button" aria-label={going ? t("importing.hide") : t("importing.cancel")} onClick={close} className="press rounded-full p-1 text-soft hover:bg-hover">
            <X aria-hidden="true" />
          </button>
        </div>
        <p className="mt-2 mb-0 text-body text-soft">{t("importing.hint")}</p>
        <label htmlFor={fieldId} className="mt-4 text-meta font-medium text-soft">
          {t("importing.titleField")}
        </label>
        <input
          id={fieldId}
          dir="auto"
          value={job?.title ?? ""}
          maxLength={MAX_TITLE}
          readOnly={locked}
          onChange={(e) => setImportTitle(e.target.value)}
          className="mt-1 h-9 rounded-item border border-line bg-transparent px-3 text-body read-only:text-soft"
        />
        <ol className="mt-4 mb-0 flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-0" data-import-files="">
          {files.length === 0 ? <li className="list-none text-body text-soft">{t("importing.empty")}</li> : null}
          {files.map((f, i) => (
            <li
              key={f.key}
              data-import-file={f.state}
              data-import-length={f.durationMs === undefined ? "reading" : (f.durationMs ?? "unknown")}
              className="flex list-none items-center gap-3">
              <span className="w-5 text-meta text-soft tabular-nums">{i + 1}</span>
              <div className="min-w-0 flex-1">
                <div dir="auto" className="truncate text-body">
                  {f.name}
                </div>
                <div className="text-caption text-soft" data-import-status="">
                  {statusLine(f, locked, t)}
                </div>
                {f.state === "preparing" || f.state === "sending" ? <Bar percent={f.total > 0 ? Math.floor((100 * Math.min(f.sent, f.total)) / f.total) : 0} /> : null}
              </div>
              {locked ? (
                <span aria-hidden="true" className="text-soft">
                  {f.state === "sent" ? <Check /> : f.state === "failed" ? <Warning /> : f.state === "waiting" ? null : <CircleNotch className="animate-spin" />}
                </span>
              ) : (
                <span className="flex gap-1">
                  <button type="button" aria-label={t("importing.moveUp")} disabled={i === 0} onClick={() => moveImportFile(f.key, -1)} className="press rounded-full p-1 hover:bg-hover disabled:opacity-40">
                    <ArrowUp aria-hidden="true" />
                  </button>
                  <button
                    type="button"
                    aria-label={t("importing.moveDown")}
                    disabled={i === files.length - 1}
                    onClick={() => moveImportFile(f.key, 1)}
                    className="press rounded-full p-1 hover:bg-hover disabled:opacity-40"
                  >
                    <ArrowUp aria-hidden="true" className="rotate-180" />
                  </button>
                  <button type="button" aria-label={t("importing.remove")} onClick={() => removeImportFile(f.key)} className="press rounded-full p-1 hover:bg-hover">
                    <Trash aria-hidden="true" />
                  </button>
                </span>
              )}
            </li>
          ))}
        </ol>
        {choosing ? (
          <div className="mt-3">
            <button
              type="button"
              disabled={files.length >= MAX_IMPORT_FILES}
              onClick={() => picker.current?.click()}
              className="press h-8 rounded-pill border border-line px-3 text-label hover:bg-hover disabled:opacity-50"
            >
              {t("importing.addFiles")}
            </button>
            <input
              ref={picker}
              type="file"
              multiple
              hidden
              accept={IMPORT_ACCEPT}
              data-import-input=""
              onChange={(e) => {
                pick(e.currentTarget.files);
                e.currentTarget.value = "";
              }}
            />
          </div>
        ) : null}
        {error ? (
          <p role="alert" className="mt-3 mb-0 text-meta text-record" data-import-error="">
            {error}
          </p>
        ) : null}
        <div className="mt-6 flex items-center gap-2">
          {choosing ? (
            <>
              <span className="flex-1 text-meta text-soft" data-import-summary="">
                {files.length > 0 ? (total !== null ? `${t("importing.files", files.length)} · ${lengthClock(total, t.lang)}` : t("importing.files", files.length)) : null}
              </span>
              <button type="button" onClick={close} className="press h-9 rounded-pill border border-line px-4 text-label text-soft hover:bg-hover hover:text-fg">
                {t("importing.cancel")}
              </button>
              <button
                type="button"
                disabled={files.length === 0 || tooLong}
                onClick={start}
                className="press h-9 rounded-pill bg-primary px-4 text-label font-medium text-on-primary disabled:opacity-50"
              >
                {files.length > 1 ? t("importing.transcribeFiles", files.length) : t("importing.transcribe")}
              </button>
            </>
          ) : (
            <>
              <div className="flex-1 text-meta text-soft" data-import-summary="">
                {job?.phase === "starting" ? t("importing.startingTranscript") : t("importing.sendingPercent", percent)}
                <Bar percent={job?.phase === "starting" ? 100 : percent} />
              </div>
              <button type="button" onClick={stop} className="press h-9 rounded-pill border border-line px-4 text-label text-record hover:bg-hover">
                {t("importing.stop")}
              </button>
              {job?.phase === "failed" ? (
                <button type="button" onClick={start} className={cn("press h-9 rounded-pill bg-primary px-4 text-label font-medium text-on-primary")}>
                  {t("importing.tryAgain")}
                </button>
              ) : (
                <button type="button" onClick={close} className="press h-9 rounded-pill border border-line px-4 text-label hover:bg-hover">
                  {t("importing.hide")}
                </button>
              )}
            </>
          )}
        </div>
      </div>
      <ConfirmDialog
        open={asking}
        title={t("importing.stopTitle")}
        description={t("importing.stopText")}
        confirmLabel={t("importing.stop")}
        cancelLabel={t("importing.cancel")}
        tone="destructive"
        initialFocus="cancel"
        onConfirm={() => {
          setAsking(false);
          stopImport(client);
        }}
        onCancel={() => setAsking(false)}
      />
    </div>
  );
}
