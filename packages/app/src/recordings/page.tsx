// The recording page at /app/recordings/<id>: its summary, notes and transcript, its progress while
// the service works on it, its audio and pictures, and the rail of speakers, place and mood.
import type { RecordingDetail } from "@zuvo/contract";
import { Skeleton, cn } from "@zuvo/ui";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { MissingView } from "../failure/views";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import type { Translator } from "../i18n/translator";
import { useCitationPlayer } from "../markdown/citations";
import { MarkdownView } from "../markdown/view";
import { usePlatform } from "../platform";
import { PlaceChip, RecordingRail, WhoSaidWhat, voiceResolver } from "../speakers";
import { RecordingAsk } from "../assistant/recording-ask";
import { RecordingMoreMenu } from "./actions/more-menu";
import { WorkspaceBanner } from "./actions/workspace-banner";
import { ExportButton } from "./export/export-button";
import { ShareButton } from "./export/share-dialog";
import { TranslateControl, useReading } from "./export/translate-control";
import { FolderButton, FolderChips, FolderOfferBanner, type PageOffer } from "./folder-button";
import { AudioCard, GLOW_MIN_WIDTH, PlayerBar, usePagePlayer, useWideEnough } from "./audio";
import { notesFailed, useRecordingDetail, useRetry } from "./page-data";
import { inProgress, metaParts } from "./page-model";
import { Pictures, PointPictures, usePictures } from "./pictures";
import { Progress } from "./progress";
import { SummaryTab, useRewrite } from "./summary";
import { RecordingEvents, RecordingTodos } from "./todos";
import { addRecordingPageTexts } from "../i18n/catalogs/recording-en";

addRecordingPageTexts();

/** How long the progress stays after the work finishes, before the result shows. */
export const PROGRESS_LINGER_MS = 2_200;

export type RecordingTab = "summary" | "notes" | "transcript";
const TABS: readonly [RecordingTab, string][] = [
  ["summary", "recordingPage.tabSummary"],
  ["notes", "recordingPage.tabNotes"],
  ["transcript", "recordingPage.tabTranscript"],
];

export interface RecordingPageProps {
  id: string;
}

export function RecordingPage({ id }: RecordingPageProps) {
  const t = useTranslator();
  const { result, reload } = useRecordingDetail(id);
  if (result.state === "loading") return <PageSkeleton />;
  if (result.state === "refused") {
    return (
      <div data-recording-missing="" className="h-full">
        <MissingView kind="recording" />
      </div>
    );
  }
  if (result.state === "failed") {
    return (
      <div role="alert" data-recording-failed="" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
        <h1 className="m-0 text-title">{t("recordingPage.loadFailed")}</h1>
        <button type="button" className="press h-9 rounded-pill bg-primary px-4 text-on-primary" onClick={reload}>
          {t("recordingPage.tryAgain")}
        </button>
      </div>
    );
  }
  return <RecordingView key={id} recording={result.data as unknown as RecordingDetail} reload={reload} />;
}

function PageSkeleton() {
  return (
    <div data-recording-loading="" aria-busy="true" className="mx-auto grid w-full max-w-content gap-6 px-6 py-6 lg:max-w-[calc(var(--spacing-content)+19.5rem)] lg:grid-cols-[1fr_18rem]">
      <div className="flex flex-col gap-4">
        <Skeleton width="55%" height={28} />
        <Skeleton width="40%" height={14} />
        <Skeleton width="100%" height={14} />
        <Skeleton width="92%" height={14} />
        <Skeleton width="78%" height={14} />
        <Skeleton width="85%" height={14} />
      </div>
      <div className="flex flex-col gap-3">
        <Skeleton width="100%" height={96} radius={16} />
        <Skeleton width="100%" height={40} radius={16} />
      </div>
    </div>
  );
}

/** The number of distinct known voices once merges are followed. */
export function speakerCount(recording: Pick<RecordingDetail, "transcript" | "merges">): number {
  const resolve = voiceResolver(recording.merges);
  const voices = new Set<number>();
  for (const seg of recording.transcript) {
    const v = resolve(seg.sp);
    if (v !== null) voices.add(v);
  }
  return voices.size;
}

export function metaLine(t: Translator, recording: Pick<RecordingDetail, "recordedAt" | "durationMs" | "transcript" | "merges">, now: Date): string {
  const lang = t.lang;
  const parts = metaParts(recording.recordedAt ?? null, now, recording.durationMs, speakerCount(recording), {
    time: (d) => formatDate(lang, d, { hour: "2-digit", minute: "2-digit" }),
    weekday: (d) => formatDate(lang, d, { weekday: "long" }),
    day: (d, year) => formatDate(lang, d, year ? { day: "numeric", month: "long", year: "numeric" } : { day: "numeric", month: "long" }),
  });
  return parts.map((p) => t(p.key, ...p.args)).join(" · ");
}

/** Whether the progress shows: while the work goes on, and a little longer once it finished. */
function useProgressShown(working: boolean): boolean {
  const [linger, setLinger] = useState(false);
  const was = useRef(working);
  useEffect(() => {
    if (was.current && !working) {
      setLinger(true);
      const timer = setTimeout(() => setLinger(false), PROGRESS_LINGER_MS);
      was.current = working;
      return () => clearTimeout(timer);
    }
    was.current = working;
    return undefined;
  }, [working]);
  return working || linger;
}

function RecordingView({ recording, reload }: { recording: RecordingDetail; reload: () => void }) {
  const t = useTranslator();
  const platform = usePlatform();
  const router = platform.useRouter();
  const id = recording.id;
  const [tab, setTab] = useState<RecordingTab>("summary");
  const [folderOffer, setFolderOffer] = useState<PageOffer | null>(null);
  const player = usePagePlayer(id, recording.durationMs);
  const pictures = usePictures(id);
  // a steady object: the player itself changes with every position
  const play = player.play;
  const citations = useMemo(() => ({ play: (fromMs: number, toMs: number) => play(fromMs, toMs) }), [play]);
  useCitationPlayer(id, citations, router);
  const retry = useRetry(recording as never, reload);
  const reading = useReading(recording);
  // held here, not in the tab: the assistant thread below starts it too, and a tab switch keeps it
  const rewriter = useRewrite(recording);
  const failedNotes = notesFailed(recording);
  const progressInput = { status: recording.status, error: recording.error, notesFailed: failedNotes };
  const showProgress = useProgressShown(inProgress(progressInput));
  const title = recording.title.trim() || t.raw("recordingPage.untitled");
  const runningHere = (platform.live?.useRecordingId ?? (() => null))() === id;
  const elsewhere =
    recording.status === "recording" && recording.recordingOn && !runningHere ? { device: recording.recordingOn.device, startedAt: recording.recordingOn.heardAt ?? null } : null;
  const meta = useMemo(() => metaLine(t, recording, new Date()), [t, recording]);
  // the player bar: at the top of a wide enough content, with its glow; else just above the composer
  const contentBox = useRef<HTMLDivElement>(null);
  const wide = useWideEnough(contentBox, GLOW_MIN_WIDTH);

  const progress = (
    <Progress
      recordingId={id}
      status={recording.status}
      error={recording.error}
      notesFailed={failedNotes}
      elsewhere={elsewhere}
      retry={retry.retry}
      retrying={retry.pending}
    />
  );

  let content: ReactNode;
  if (tab === "summary") content = showProgress ? progress : <SummaryTab recording={reading.shown} rewriter={rewriter} afterPoint={(i) => <PointPictures pictures={pictures} point={i} />} />;
  else if (tab === "notes") content = <NotesTab recording={reading.shown} />;
  else if (recording.transcript.length === 0) content = showProgress ? progress : <p className="m-0 text-body text-soft">{t("recordingPage.noTranscript")}</p>;
  else
    content = (
      // lines out of view are neither laid out nor painted until they scroll near
      <div data-transcript="" className="[&_li[data-line]]:[contain-intrinsic-size:auto_3.5rem] [&_li[data-line]]:[content-visibility:auto]">
        <WhoSaidWhat recording={reading.shown} reload={reload} onPlayFrom={(ms) => player.play(ms)} />
      </div>
    );

  return (
    <div data-recording-page={id} className="mx-auto grid w-full max-w-content gap-6 px-6 py-6 lg:max-w-[calc(var(--spacing-content)+19.5rem)] lg:grid-cols-[minmax(0,1fr)_18rem]">
      <div ref={contentBox} className="flex min-w-0 flex-col gap-4">
        <header className="flex flex-col gap-3">
          <div className="flex flex-wrap items-start gap-3">
            <h1 dir="auto" className="m-0 min-w-0 flex-1 text-title" data-recording-title="">
              {title}
            </h1>
            <div className="flex items-center gap-2" data-header-buttons="">
              <FolderButton recording={recording} takeOffer={setFolderOffer} />
              <ExportButton recording={recording} />
              <ShareButton recordingId={id} />
              <RecordingMoreMenu recording={recording} reload={reload} onChangeWhoSpoke={() => setTab("transcript")} />
            </div>
          </div>
          <div role="tablist" aria-label={t("recordingPage.tabs")} className="flex gap-1 border-b border-line">
            {TABS.map(([name, key]) => (
              <button
                key={name}
                type="button"
                role="tab"
                id={`recording-tab-${name}`}
                aria-selected={tab === name}
                aria-controls="recording-tab-panel"
                className={cn("press -mb-px border-b-2 px-3 py-2 text-ui", tab === name ? "border-primary font-semibold" : "border-transparent text-soft hover:text-fg")}
                onClick={() => setTab(name)}
              >
                {t(key)}
              </button>
            ))}
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <PlaceChip recording={recording} />
            <FolderChips recording={recording} />
            <span className="text-meta text-soft" data-meta="">
              {meta}
            </span>
            <TranslateControl reading={reading} recording={recording} />
          </div>
        </header>
        <WorkspaceBanner recording={recording} />
        <FolderOfferBanner offer={folderOffer} workspaceId={recording.organizationId ?? "personal"} onDone={() => setFolderOffer(null)} />
        {player.started && wide ? <PlayerBar player={player} glow /> : null}
        <div role="tabpanel" id="recording-tab-panel" aria-labelledby={`recording-tab-${tab}`} data-tab={tab}>
          <ErrorBoundary name="recording.tab" fallback="section">
            {content}
          </ErrorBoundary>
        </div>
        <ErrorBoundary name="recording.pictures" fallback="section">
          <Pictures recordingId={id} pictures={pictures} player={player} />
        </ErrorBoundary>
        {player.started && !wide ? <PlayerBar player={player} /> : null}
        <RecordingAsk recordingId={id} organizationId={recording.organizationId} onRewrite={rewriter.watch} />
      </div>
      <aside className="flex min-w-0 flex-col gap-4">
        <ErrorBoundary name="recording.file" fallback="section">
          <AudioCard player={player} title={title} durationMs={player.durationMs} />
        </ErrorBoundary>
        <ErrorBoundary name="recording.rail" fallback="section">
          <RecordingTodos recording={recording} reload={reload} />
          <RecordingEvents recording={recording} />
          <RecordingRail recording={recording} reload={reload} player={player.clips} onChangeWhoSpoke={() => setTab("transcript")} />
        </ErrorBoundary>
      </aside>
    </div>
  );
}

/** The user's notes: lines "<m:ss or h:mm:ss> <text>"; a line without a time joins the one before. */
export function parseYourNotes(text: string): { at: string | null; text: string }[] {
  const out: { at: string | null; text: string }[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    const m = /^(\d{1,2}:\d{2}(?::\d{2})?)\s+(.*)$/.exec(line);
    if (m) out.push({ at: m[1]!, text: m[2]! });
    else if (out.length > 0) out[out.length - 1]!.text += `\n${line}`;
    else out.push({ at: null, text: line });
  }
  return out;
}

function NotesTab({ recording }: { recording: RecordingDetail }) {
  const t = useTranslator();
  const written = recording.notesMarkdown;
  const [whose, setWhose] = useState<"zuvo" | "yours">(written ? "zuvo" : "yours");
  const yours = useMemo(() => parseYourNotes(recording.yourNotes), [recording.yourNotes]);
  return (
    <div data-notes-tab="" className="flex flex-col gap-4">
      {written ? (
        <div role="radiogroup" aria-label={t("recordingPage.whoseNotes")} className="flex gap-1">
          {(["zuvo", "yours"] as const).map((w) => (
            <button
              key={w}
              type="button"
              role="radio"
              aria-checked={whose === w}
              className={cn("press rounded-pill px-3 py-1 text-small", whose === w ? "bg-primary text-on-primary" : "text-soft hover:bg-hover")}
              onClick={() => setWhose(w)}
            >
              {t(w === "zuvo" ? "recordingPage.zuvoNotes" : "recordingPage.yourNotes")}
            </button>
          ))}
        </div>
      ) : null}
      {written && whose === "zuvo" ? (
        <MarkdownView text={written} language={recording.language} />
      ) : yours.length === 0 ? (
        <p className="m-0 text-body text-soft">{t("recordingPage.noNotes")}</p>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {yours.map((line, i) => (
            <li key={i} className="flex gap-3">
              {line.at ? <span className="shrink-0 text-meta tabular-nums text-soft">{line.at}</span> : null}
              <p dir="auto" className="m-0 whitespace-pre-line text-body">
                {line.text}
              </p>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

