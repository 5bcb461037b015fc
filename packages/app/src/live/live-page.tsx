// The live recording page at /app/record: a view of the live adapter's recording. It starts
// nothing itself; leaving it does not stop the recording.
import { Microphone, Pause, Play } from "@zuvo/icons";
import { ConfirmDialog, Chip, SteadyText, VoiceGlow, cn, prefersReducedMotion, usePageShown } from "@zuvo/ui";
import { useEffect, useRef, useState } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { useFailureToast } from "../failure/window-errors";
import { subscribeFinishAsk, takeFinishAsk } from "../frame/requests";
import { useMinWidth } from "../frame/min-width";
import { useFrame } from "../frame/overlays";
import { useTranslator } from "../i18n/react";
import { usePlatform, type LiveAdapter, type LiveRecordingInfo } from "../platform";
import { LiveCards } from "./cards";
import { clockText } from "./clock";
import { NOTICE_OFFSET } from "../notices/host";
import { Composer, PickTip } from "./composer";
import { useFinishRecording } from "./finish";
import { HeardWhileRecording } from "./heard";
import { LiveTranscript } from "./transcript";

const ZERO = () => 0;
const IDLE = () => false;
const NO_INFO = () => null;
const NO_TURNS = () => [] as const;

export function LiveRecordingPage() {
  const live = usePlatform().live;
  const active = (live?.useActive ?? IDLE)();
  if (!live || !active) return <NothingRecording />;
  return <LiveView live={live} />;
}

function NothingRecording() {
  const t = useTranslator();
  const frame = useFrame();
  // an ask to finish that came with no recording has nothing to finish
  useEffect(() => void takeFinishAsk(), []);
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center" data-live-empty="">
      <h1 className="m-0 text-title">{t("live.nothingTitle")}</h1>
      <p className="m-0 max-w-[420px] text-body text-soft">{t("live.nothingBody")}</p>
      {frame ? (
        <button type="button" onClick={() => frame.confirmStart()} className="press mt-2 flex h-10 items-center gap-2 rounded-pill bg-primary px-5 text-label font-medium text-on-primary shadow-primary">
          <Microphone weight="fill" />
          {t("live.startButton")}
        </button>
      ) : null}
    </div>
  );
}

function LiveView({ live }: { live: LiveAdapter }) {
  const t = useTranslator();
  const info = ((live.useInfo as (() => LiveRecordingInfo) | undefined) ?? NO_INFO)();
  const turns = (live.useTranscript ?? NO_TURNS)();
  const wide = useMinWidth(1280);
  const cards = (
    <>
      <ErrorBoundary name="live.heard">
        <HeardWhileRecording live={live} />
      </ErrorBoundary>
      <ErrorBoundary name="live.cards">
        <LiveCards live={live} info={info} />
      </ErrorBoundary>
    </>
  );
  return (
    <div className="flex h-full min-h-0 flex-col" data-live-page="">
      <LiveHeader live={live} info={info} />
      <div className="flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col">
          <div className={cn("flex min-h-0 flex-1 flex-col", !wide && "overflow-auto")}>
            <ErrorBoundary name="live.transcript" className="min-h-0 flex-1">
              <LiveTranscript live={live} info={info} />
            </ErrorBoundary>
            {!wide ? <div className="mx-auto flex w-full max-w-content flex-col gap-3 px-6 pb-4">{cards}</div> : null}
          </div>
          {/* The composer rises above the window's notice card while one shows, so that the card
              never covers its buttons. */}
          <div style={{ paddingBottom: NOTICE_OFFSET }} data-composer-area="">
            <ErrorBoundary name="live.composer">
              <PickTip turns={turns.length} />
              <Composer live={live} wide={wide} />
            </ErrorBoundary>
          </div>
        </div>
        {wide ? (
          <aside aria-label={t("live.whileRecording")} className="flex w-[300px] shrink-0 flex-col gap-3 overflow-auto border-s border-line p-4">
            <h2 className="m-0 text-caption font-medium text-muted">{t("live.whileRecording")}</h2>
            {cards}
          </aside>
        ) : null}
      </div>
    </div>
  );
}

/** How often the level is read under reduced motion: as often as it comes. */
const STILL_LEVEL_EVERY_MS = 100;
/**
 * The finest level step painted. A steady sound still moves the level in its sixth decimal from
 * one reading to the next; on the 16 px ring a step of 1/100 is a twentieth of a pixel, so nothing
 * finer is ever seen, while each write would start the ring's transition and repaint the header.
 */
const LEVEL_STEP = 100;

/**
 * Calls `paint` with the voice level (in steps of 1/LEVEL_STEP) on every animation frame while
 * `running`, and only when it differs from the one painted last; stopped, it paints silence once.
 * Under reduced motion nothing else on the page animates, so the level is read as often as it
 * comes instead of asking the page for a frame sixty times a second.
 */
function useLevelFrames(live: LiveAdapter, running: boolean, paint: (level: number) => void): void {
  const latest = useRef(paint);
  latest.current = paint;
  useEffect(() => {
    let painted = -1;
    const put = (level: number) => {
      if (level === painted) return;
      painted = level;
      latest.current(level);
    };
    if (!running || !live.voiceLevel || typeof requestAnimationFrame !== "function") {
      put(0);
      return;
    }
    const read = () => put(Math.round(Math.max(0, Math.min(1, live.voiceLevel?.() ?? 0)) * LEVEL_STEP) / LEVEL_STEP);
    if (prefersReducedMotion()) {
      const timer = setInterval(read, STILL_LEVEL_EVERY_MS);
      return () => clearInterval(timer);
    }
    let frame = 0;
    const tick = () => {
      read();
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [live, running]);
}

/** The soft glow behind the header that follows the voice level (light or dark variant). */
function HeaderGlow({ live, active }: { live: LiveAdapter; active: boolean }) {
  const theme = usePlatform().useTheme().resolvedTheme;
  return <VoiceGlow level={live.voiceLevel ? () => live.voiceLevel?.() ?? 0 : undefined} active={active} theme={theme} />;
}

/**
 * The recording's elapsed time as text. It is a component of its own so that the second's change
 * renders this text alone, not the header (its glow, its buttons) around it.
 */
function LiveTime({ live }: { live: LiveAdapter }) {
  const t = useTranslator();
  const seconds = (live.useSeconds ?? ZERO)();
  return clockText(seconds, t.lang);
}

function LiveHeader({ live, info }: { live: LiveAdapter; info: LiveRecordingInfo | null }) {
  const t = useTranslator();
  const paused = (live.usePaused ?? IDLE)();
  // (the halo's ping runs only while it can be seen)
  const onScreen = usePageShown();
  return (
    <header className="relative flex shrink-0 flex-wrap items-center gap-x-3 gap-y-2 overflow-hidden border-b border-line px-6 py-3">
      <ErrorBoundary name="live.aura" fallback="quiet">
        <HeaderGlow live={live} active={!paused} />
      </ErrorBoundary>
      <div className="relative flex items-center gap-2" role="status" data-live-status="">
        <span aria-hidden="true" className={cn("relative flex size-2.5", paused && "opacity-40")}>
          {!paused && onScreen ? <span className="absolute inset-0 animate-ping rounded-full bg-record opacity-50" /> : null}
          <span className="relative size-2.5 rounded-full bg-record" />
        </span>
        <span className="text-label font-medium text-fg">{paused ? t("live.paused") : t("live.recording")}</span>
        <SteadyText className="font-mono text-timer text-fg tabular-nums" data-live-time="">
          <LiveTime live={live} />
        </SteadyText>
      </div>
      {info?.source ? <Chip className="relative h-6 px-2 text-soft">{t("live.sourceChip", info.source)}</Chip> : null}
      {info?.place ? <Chip className="relative h-6 px-2 text-soft">{info.place}</Chip> : null}
      <div className="relative ms-auto flex items-center gap-2">
        {live.togglePause ? (
          <button
            type="button"
            onClick={() => live.togglePause?.()}
            className="press flex h-[38px] items-center gap-1.5 rounded-pill border border-line bg-card px-4 text-label text-fg hover:bg-hover"
          >
            {paused ? <Play weight="fill" /> : <Pause weight="fill" />}
            {paused ? t("live.resume") : t("live.pause")}
          </button>
        ) : null}
        <FinishControl live={live} running={!paused && onScreen} />
      </div>
    </header>
  );
}

function FinishControl({ live, running }: { live: LiveAdapter; running: boolean }) {
  const t = useTranslator();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const finish = useFinishRecording();
  const showFailure = useFailureToast();
  const ring = useRef<HTMLSpanElement>(null);
  useLevelFrames(live, running, (level) => {
    if (ring.current) ring.current.style.transform = `scale(${1 + level * 0.35})`;
  });
  useEffect(() => {
    const take = () => {
      if (takeFinishAsk()) setAsking(true);
    };
    take();
    return subscribeFinishAsk(take);
  }, []);
  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await finish();
    } catch {
      showFailure();
    }
    setBusy(false);
    setAsking(false);
  };
  return (
    <>
      <div className="-m-2 cursor-pointer p-2" onClick={() => setAsking(true)} data-finish-area="">
        <button
          type="button"
          aria-label={t("live.finishLabel")}
          onClick={(e) => {
            e.stopPropagation();
            setAsking(true);
          }}
          className="press relative flex h-[38px] items-center gap-2 rounded-pill bg-record ps-3 pe-4 text-label font-medium text-white shadow-primary"
        >
          <span className="relative flex size-4 items-center justify-center">
            <span ref={ring} aria-hidden="true" className="absolute inset-0 rounded-full bg-white/35 transition-transform duration-100" />
            <span aria-hidden="true" className="relative size-2 rounded-[2px] bg-white" />
          </span>
          {t("live.finish")}
        </button>
      </div>
      <ConfirmDialog
        open={asking}
        title={t("live.finishTitle")}
        description={t("live.finishText")}
        facts={
          <dl className="m-0 flex gap-2">
            <dt className="text-muted">{t("live.factLength")}</dt>
            <dd className="m-0 font-mono text-fg">
              <LiveTime live={live} />
            </dd>
          </dl>
        }
        confirmLabel={t("live.finishConfirm")}
        cancelLabel={t("live.keepRecording")}
        tone="destructive"
        busy={busy}
        onConfirm={() => void confirm()}
        onCancel={() => setAsking(false)}
      />
    </>
  );
}
