// The Summary tab: the written summary (citations play through the page's player), and its tools:
// "Copy", "Export", "Follow-up email", "Rewrite" with its choices (watched until the new summary
// arrives) and the rating.
import { useCacheInvalidate, useCachePoll, useCachedData, useClient } from "@zuvo/api-client";
import type { RecordingDetail } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { Check, Copy, Envelope, Export } from "@zuvo/icons";
import { Chip, PillButton, showToast } from "@zuvo/ui";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslator } from "../i18n/react";
import { attempt, describeRefusal, unreachableText } from "../i18n/translator";
import { MarkdownView } from "../markdown/view";
import { plainText } from "../markdown/plain";
import { useFrame } from "../frame/overlays";
import { mayDraftFollowUp } from "./actions/rules";
import { ExportDialog } from "./export/export-dialog";
import { FollowUpDialog } from "./export/follow-up-dialog";
import { detailKey } from "./page-data";
import { MinutesLine, SummaryRating } from "./rating";
import { addRecordingPageTexts } from "../i18n/catalogs/recording-en";
import { addExportTexts } from "../i18n/catalogs/export-en";
import { useDismiss } from "./dismiss";

addExportTexts();

addRecordingPageTexts();

export const COPY_TOAST_ID = "recording-copy";
export const REWRITE_TOAST_ID = "recording-rewrite";
export const REWRITE_POLL_MS = 2_500;
export const REWRITE_SLOW_MS = 90_000;
export const REWRITE_SLOW_POLL_MS = 15_000;
export const REWRITE_GIVE_UP_MS = 510_000;
export const FOCUS_MAX = 300;

export const SHAPES = [
  ["meeting", "recordingPage.shapeMeeting"],
  ["one_to_one", "recordingPage.shapeOneToOne"],
  ["standup", "recordingPage.shapeStandup"],
  ["sales_call", "recordingPage.shapeSalesCall"],
  ["interview", "recordingPage.shapeInterview"],
  ["class", "recordingPage.shapeClass"],
] as const;

export type RewriteChoice = { length: "shorter" | "longer" } | { focus: string | null } | { shape: (typeof SHAPES)[number][0] } | { templateId: string };

/** A focus as it is sent: runs of white space made single, trimmed, at most 300 characters. */
export function cleanFocus(text: string): string {
  return text.replace(/\s+/gu, " ").trim().slice(0, FOCUS_MAX).trimEnd();
}

interface TemplateLite {
  id: string;
  name: string;
}

type Watch = { from: string | null; startedAt: number; slow: boolean } | null;

export interface Rewriter {
  /** Whether a rewrite is under way and not yet slow. */
  rewriting: boolean;
  rewrite: (choice: RewriteChoice) => Promise<void>;
  /** Starts watching for a new summary asked for elsewhere (the assistant's action), or stops. */
  watch: (on: boolean) => void;
}

/** Rewrites the summary and watches for the new one. The page holds it, so that its assistant
 * thread can start the watch as well as the Summary tab. */
export function useRewrite(recording: RecordingDetail): Rewriter {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const [watch, setWatch] = useState<Watch>(null);
  const id = recording.id;
  useCachePoll(detailKey(id), watch !== null, watch?.slow ? REWRITE_SLOW_POLL_MS : REWRITE_POLL_MS);

  useEffect(() => {
    if (!watch) return;
    const left = watch.startedAt + (watch.slow ? REWRITE_SLOW_MS + REWRITE_GIVE_UP_MS : REWRITE_SLOW_MS) - Date.now();
    const timer = setTimeout(() => {
      if (watch.slow) return setWatch(null);
      showToast({ id: REWRITE_TOAST_ID, title: t("recordingPage.rewriteSlow") });
      setWatch({ ...watch, slow: true });
    }, Math.max(0, left));
    return () => clearTimeout(timer);
  }, [watch, t]);

  const summary = recording.summaryMarkdown;
  useEffect(() => {
    if (!watch || summary === watch.from) return;
    setWatch(null);
    invalidate("recordings.list");
    showToast({
      id: REWRITE_TOAST_ID,
      tone: "success",
      title: t("recordingPage.rewritten"),
      action: {
        label: t("recordingPage.undo"),
        onClick: () => {
          void client.recordings.restoreVersion({ id, index: 0 }).then(
            (answer) => {
              if (isRefusal(answer)) throw new Error(describeRefusal(answer));
              invalidate("recordings.");
            },
            () => {
              throw new Error(unreachableText());
            },
          ).catch((e: unknown) => showToast({ id: REWRITE_TOAST_ID, tone: "error", title: t("recordingPage.restoreFailed"), body: e instanceof Error ? e.message : undefined }));
        },
      },
    });
  }, [summary, watch, client, id, invalidate, t]);

  const watchFor = (on: boolean) => setWatch(on ? { from: summary, startedAt: Date.now(), slow: false } : null);
  const rewrite = async (choice: RewriteChoice) => {
    const failure = await attempt(() => client.recordings.rewriteSummary({ id, ...choice }));
    if (failure !== null) {
      showToast({ id: REWRITE_TOAST_ID, tone: "error", title: t("recordingPage.rewriteFailed"), body: failure });
      return;
    }
    watchFor(true);
  };
  return { rewriting: watch !== null && !watch.slow, rewrite, watch: watchFor };
}

function RewriteMenu({ recording, onChoose }: { recording: RecordingDetail; onChoose: (choice: RewriteChoice) => void }) {
  const t = useTranslator();
  const frame = useFrame();
  const [open, setOpen] = useState(false);
  const [focus, setFocus] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const { result } = useCachedData<TemplateLite[]>(open ? "templates.list" : null, (c) => c.templates.list({}) as Promise<TemplateLite[]>);
  const templates = result.state === "ready" ? result.data : [];

  useDismiss(open, box, () => setOpen(false));

  const choose = (choice: RewriteChoice) => {
    setOpen(false);
    onChoose(choice);
  };
  const item = (label: ReactNode, choice: RewriteChoice, checked?: boolean, key?: string) => (
    <button
      key={key}
      type="button"
      role={checked === undefined ? "menuitem" : "menuitemradio"}
      aria-checked={checked}
      className="flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-start text-body hover:bg-hover"
      onClick={() => choose(choice)}
    >
      <span className="flex-1">{label}</span>
      {checked ? <Check size={14} aria-hidden="true" /> : null}
    </button>
  );
  const heading = (key: string) => <div className="px-3 pt-2 text-meta text-soft">{t(key)}</div>;
  const sent = cleanFocus(focus);
  const templateId = recording.templateId ?? null;

  return (
    <div className="relative" ref={box}>
      <PillButton size="sm" caret aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {t("recordingPage.rewrite")}
      </PillButton>
      {open ? (
        <div role="menu" aria-label={t("recordingPage.rewrite")} className="absolute end-0 z-20 mt-1 flex w-72 flex-col rounded-card bg-card py-1 shadow-quiet">
          {item(t("recordingPage.shorter"), { length: "shorter" })}
          {item(t("recordingPage.longer"), { length: "longer" })}
          {heading("recordingPage.onlyAbout")}
          <form
            className="flex flex-col gap-1 px-3 py-1"
            onSubmit={(e) => {
              e.preventDefault();
              if (sent) choose({ focus: sent });
            }}
          >
            <div className="flex gap-2">
              <input
                aria-label={t("recordingPage.onlyAbout")}
                className="min-w-0 flex-1 rounded-md border border-line bg-field px-2 py-1 text-body"
                maxLength={FOCUS_MAX * 2}
                placeholder={recording.summaryFocus ?? t.raw("recordingPage.onlyAboutExample")}
                value={focus}
                onChange={(e) => setFocus(e.currentTarget.value)}
              />
              <PillButton size="sm" type="submit" disabled={!sent}>
                {t("recordingPage.rewrite")}
              </PillButton>
            </div>
            <span className="text-meta text-soft">{t("recordingPage.onlyAboutHint")}</span>
          </form>
          {heading("recordingPage.asA")}
          {SHAPES.map(([shape, key]) => item(t(key), { shape }, templateId === null && recording.summaryShape === shape, shape))}
          {templates.length > 0 ? heading("recordingPage.yourTemplates") : null}
          {templates.map((tpl) => item(tpl.name, { templateId: tpl.id }, templateId === tpl.id, tpl.id))}
          {frame?.openSettings ? (
            <button
              type="button"
              role="menuitem"
              className="w-full px-3 py-1.5 text-start text-body hover:bg-hover"
              onClick={() => {
                setOpen(false);
                frame.openSettings?.("templates");
              }}
            >
              {t("recordingPage.manageTemplates")}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

export function SummaryTab({ recording, rewriter, afterPoint }: { recording: RecordingDetail; rewriter: Rewriter; afterPoint?: (point: number) => ReactNode }) {
  const t = useTranslator();
  const { rewriting, rewrite } = rewriter;
  const [dialog, setDialog] = useState<"export" | "followUp" | null>(null);
  const summary = recording.summaryMarkdown;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(plainText(summary ?? ""));
      showToast({ id: COPY_TOAST_ID, tone: "success", title: t("recordingPage.copied") });
    } catch {
      showToast({ id: COPY_TOAST_ID, tone: "error", title: t("recordingPage.copyFailed") });
    }
  };
  return (
    <div data-summary-tab="" className="flex flex-col gap-4">
      {recording.summaryFocus ? (
        <div className="flex flex-wrap items-center gap-2">
          <Chip>{t("recordingPage.focusChip", recording.summaryFocus)}</Chip>
          <button type="button" className="text-meta text-soft underline hover:text-fg" onClick={() => void rewrite({ focus: null })}>
            {t("recordingPage.aboutEverything")}
          </button>
        </div>
      ) : null}
      {summary ? (
        <MarkdownView text={summary} language={recording.language} after={afterPoint} />
      ) : (
        <p className="m-0 text-body text-soft">{t("recordingPage.noSummary")}</p>
      )}
      {rewriting ? (
        <p role="status" className="m-0 text-meta text-soft" data-rewriting="">
          {t("recordingPage.rewriting")}
        </p>
      ) : summary ? (
        <div className="flex flex-wrap items-center gap-2" data-summary-tools="">
          <PillButton size="sm" onClick={() => void copy()}>
            <Copy size={16} aria-hidden="true" />
            {t("recordingPage.copy")}
          </PillButton>
          <PillButton size="sm" onClick={() => setDialog("export")} data-summary-export="">
            <Export size={16} aria-hidden="true" />
            {t("recordingExport.export")}
          </PillButton>
          <PillButton size="sm" disabled={!mayDraftFollowUp(recording)} onClick={() => setDialog("followUp")} data-summary-follow-up="">
            <Envelope size={16} aria-hidden="true" />
            {t("recordingExport.followUp")}
          </PillButton>
          <RewriteMenu recording={recording} onChoose={(c) => void rewrite(c)} />
          <SummaryRating recordingId={recording.id} />
        </div>
      ) : null}
      {dialog === "export" ? <ExportDialog recording={recording} onClose={() => setDialog(null)} /> : null}
      {dialog === "followUp" ? <FollowUpDialog recordingId={recording.id} onClose={() => setDialog(null)} /> : null}
      <MinutesLine organizationId={recording.organizationId} />
    </div>
  );
}

