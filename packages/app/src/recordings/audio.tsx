// The recording page's audio: one player over the recording's runs (opened once, on the first
// play or download), the audio card of the side rail and the player bar over the content.
import { useClient } from "@zuvo/api-client";
import { DownloadSimple, Pause, Play } from "@zuvo/icons";
import { downloadName, loadPlayback, type PlaybackClient, type PlaybackPart } from "@zuvo/recorder/playback";
import { trafficMeter } from "@zuvo/recorder/traffic";
import { PillButton, VoiceGlow, cn, showToast } from "@zuvo/ui";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useTranslator } from "../i18n/react";
import { playbackFailureText } from "../live/playback-text";
import { meterScale } from "../meter";
import { useOptionalPlatform } from "../platform";
import type { CitationPlayback } from "../markdown/citations";
import type { ClipPlayer } from "../speakers";
import type { Clip } from "../speakers/voices";
import { disposeAudio, hiddenAudio, openSource } from "./audio-element";
import { durationText } from "./page-model";
import { addRecordingPageTexts } from "../i18n/catalogs/recording-en";

addRecordingPageTexts();

export const SKIP_SECONDS = 15;
export const SPEEDS = [1, 1.25, 1.5, 2] as const;
export const DOWNLOAD_TOAST_ID = "recording-download";
/** The player bar sits at the top of the content, with its glow, from this content width on. */
export const GLOW_MIN_WIDTH = 440;

export type PlayerStatus = "idle" | "loading" | "playing" | "paused" | "failed";

export interface PagePlayer extends CitationPlayback {
  status: PlayerStatus;
  /** Whether playback has been started on this page (the player bar shows from then on). */
  started: boolean;
  positionMs: number;
  durationMs: number;
  speed: number;
  error: unknown;
  /** The range last asked for by a clip (the rail's speakers panel). */
  clip: Clip | null;
  /** Plays from a time (ms into the whole recording), stopping at `toMs` when given. */
  play(fromMs: number, toMs?: number): void;
  toggle(): void;
  seek(ms: number): void;
  cycleSpeed(): void;
  /** Saves every run of the audio as a file. */
  download(title: string): Promise<void>;
  downloading: boolean;
  /** The player as the rail's clip player. */
  clips: ClipPlayer;
  /** The level of the sound playing now, 0..1 (0 while nothing is heard or it can't be measured). */
  level(): number;
}

/** Reads the level of what an element plays. */
interface Meter {
  read(): number;
  close(): void;
}

/**
 * Puts an analyser between the element and the speakers. Once an element feeds an audio graph it
 * is heard only through it, so this happens only when the graph runs; otherwise there is no meter.
 */
async function attachMeter(el: HTMLAudioElement): Promise<Meter | null> {
  if (typeof AudioContext !== "function") return null;
  const ctx = new AudioContext();
  try {
    await ctx.resume();
    if (ctx.state !== "running") throw new Error("suspended");
    const source = ctx.createMediaElementSource(el);
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 1024;
    source.connect(analyser);
    analyser.connect(ctx.destination);
    const samples = new Float32Array(analyser.fftSize);
    return {
      read: () => {
        analyser.getFloatTimeDomainData(samples);
        let peak = 0;
        for (const v of samples) peak = Math.max(peak, Math.abs(v));
        return meterScale(peak);
      },
      close: () => void ctx.close(),
    };
  } catch {
    void ctx.close();
    return null;
  }
}

/** Where a time of the whole recording falls: the run and the time within it. */
export function placeInRuns(ms: number, runs: readonly { durationMs: number }[]): { index: number; offsetMs: number; withinMs: number } | null {
  let start = 0;
  for (let index = 0; index < runs.length; index++) {
    const length = runs[index]!.durationMs;
    if (ms < start + length || index === runs.length - 1) return { index, offsetMs: start, withinMs: Math.max(0, Math.min(ms - start, length)) };
    start += length;
  }
  return null;
}

export function usePagePlayer(recordingId: string, fallbackDurationMs: number): PagePlayer {
  const client = useClient();
  const platform = useOptionalPlatform();
  const t = useTranslator();
  const [status, setStatus] = useState<PlayerStatus>("idle");
  const [started, setStarted] = useState(false);
  const [positionMs, setPosition] = useState(0);
  const [speed, setSpeed] = useState(1);
  const [error, setError] = useState<unknown>(null);
  const [clip, setClip] = useState<Clip | null>(null);
  const [runsMs, setRunsMs] = useState<number | null>(null);
  const [downloading, setDownloading] = useState(false);
  const parts = useRef<Promise<PlaybackPart[]> | null>(null);
  const loaded = useRef<PlaybackPart[] | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const runIndex = useRef(0);
  const stopAt = useRef<number | null>(null);
  const request = useRef(0);
  const speedRef = useRef(1);
  const meter = useRef<Promise<Meter | null> | null>(null);

  const load = useCallback(() => {
    parts.current ??= loadPlayback(client as unknown as PlaybackClient, recordingId, { meter: trafficMeter() });
    const loading = parts.current;
    loading.then(
      (list) => {
        loaded.current = list;
        setRunsMs(list.reduce((sum, p) => sum + p.durationMs, 0));
      },
      () => {
        // a failed load is tried again next time
        if (parts.current === loading) parts.current = null;
      },
    );
    return loading;
  }, [client, recordingId]);

  const offsetOf = (index: number) => (loaded.current ?? []).slice(0, index).reduce((sum, p) => sum + p.durationMs, 0);

  /** Opens run `index` in the element and seeks to `withinMs`. */
  const openRun = useCallback(async (el: HTMLAudioElement, list: PlaybackPart[], index: number, withinMs: number) => {
    const url = list[index]!.url;
    runIndex.current = index;
    await openSource(el, url);
    el.playbackRate = speedRef.current;
    el.currentTime = withinMs / 1000;
  }, []);

  useEffect(() => {
    const el = hiddenAudio("pagePlayer");
    audio.current = el;
    const onTime = () => {
      const at = offsetOf(runIndex.current) + el.currentTime * 1000;
      setPosition(at);
      if (stopAt.current !== null && at >= stopAt.current) {
        stopAt.current = null;
        el.pause();
        setStatus("paused");
      }
    };
    const onEnded = () => {
      const list = loaded.current ?? [];
      const next = runIndex.current + 1;
      if (next >= list.length) {
        setStatus("paused");
        return;
      }
      const run = ++request.current;
      void openRun(el, list, next, 0)
        .then(() => (run === request.current ? el.play() : undefined))
        .catch(() => setStatus("failed"));
    };
    el.addEventListener("timeupdate", onTime);
    el.addEventListener("ended", onEnded);
    return () => {
      void meter.current?.then((m) => m?.close());
      meter.current = null;
      loaded.current = null;
      disposeAudio(el, audio, parts);
    };
    // offsetOf reads refs only
  }, [recordingId, openRun]);

  const play = useCallback(
    (fromMs: number, toMs?: number) => {
      const run = ++request.current;
      setStarted(true);
      setStatus("loading");
      setError(null);
      stopAt.current = toMs ?? null;
      load().then(
        async (list) => {
          const el = audio.current;
          if (run !== request.current || !el) return;
          const where = placeInRuns(fromMs, list);
          if (!where) throw new Error("no audio");
          await openRun(el, list, where.index, where.withinMs);
          if (run !== request.current) return;
          setPosition(fromMs);
          await el.play();
          if (run === request.current) setStatus("playing");
          // the element plays by now, so the page may run sound: measure it for the glow
          meter.current ??= attachMeter(el);
        },
      ).catch((e: unknown) => {
        if (run !== request.current) return;
        setError(e);
        setStatus("failed");
      });
    },
    [load, openRun],
  );

  const toggle = useCallback(() => {
    const el = audio.current;
    if (!el) return;
    if (!el.src || status === "failed") return play(positionMs);
    if (el.paused) {
      stopAt.current = null;
      void el.play().then(
        () => setStatus("playing"),
        (e: unknown) => {
          setError(e);
          setStatus("failed");
        },
      );
    } else {
      el.pause();
      setStatus("paused");
    }
  }, [play, positionMs, status]);

  const seek = useCallback(
    (ms: number) => {
      const el = audio.current;
      const list = loaded.current;
      if (!el || !list) return play(Math.max(0, ms));
      const total = list.reduce((sum, p) => sum + p.durationMs, 0);
      const target = Math.max(0, Math.min(ms, total));
      const where = placeInRuns(target, list);
      if (!where) return;
      const wasPlaying = !el.paused;
      const run = ++request.current;
      void openRun(el, list, where.index, where.withinMs).then(
        () => {
          if (run !== request.current) return;
          setPosition(target);
          if (wasPlaying) void el.play();
        },
        () => setStatus("failed"),
      );
    },
    [openRun, play],
  );

  const cycleSpeed = useCallback(() => {
    const next = SPEEDS[(SPEEDS.indexOf(speedRef.current as (typeof SPEEDS)[number]) + 1) % SPEEDS.length]!;
    speedRef.current = next;
    setSpeed(next);
    if (audio.current) audio.current.playbackRate = next;
  }, []);

  const download = useCallback(
    async (title: string) => {
      setDownloading(true);
      try {
        const list = await load();
        const names: string[] = [];
        for (let i = 0; i < list.length; i++) {
          const part = list[i]!;
          const name = downloadName(title, i, list.length, part.blob.type, t.raw("recordingPage.fileFallback"));
          names.push(name);
          if (platform?.saveFile) await platform.saveFile(name, part.blob);
          else {
            const a = document.createElement("a");
            a.href = part.url;
            a.download = name;
            a.click();
          }
        }
        showToast({ id: DOWNLOAD_TOAST_ID, tone: "success", title: platform?.saveFile ? t("recordingPage.saved", names.join(", ")) : t("recordingPage.downloaded") });
      } catch (e) {
        showToast({ id: DOWNLOAD_TOAST_ID, tone: "error", title: t("recordingPage.openFailed"), body: playbackFailureText(e) });
      } finally {
        setDownloading(false);
      }
    },
    [load, platform, t],
  );

  const durationMs = runsMs ?? fallbackDurationMs;
  const playClip = useCallback(
    (c: Clip) => {
      setClip(c);
      play(c.fromMs, c.toMs);
    },
    [play],
  );
  const clipStatus = status === "loading" || status === "playing" || status === "paused" || status === "failed" ? status : "idle";
  const clips = useMemo<ClipPlayer>(() => ({ play: playClip, toggle, clip, status: clip ? clipStatus : "idle" }), [playClip, toggle, clip, clipStatus]);
  const reader = useRef<Meter | null>(null);
  useEffect(() => {
    void meter.current?.then((m) => (reader.current = m));
  }, [status]);
  const level = useCallback(() => (audio.current && !audio.current.paused ? (reader.current?.read() ?? 0) : 0), []);

  return useMemo(
    () => ({ status, started, positionMs, durationMs, speed, error, clip, play, toggle, seek, cycleSpeed, download, downloading, clips, level }),
    [status, started, positionMs, durationMs, speed, error, clip, play, toggle, seek, cycleSpeed, download, downloading, clips, level],
  );
}

/** The rail's audio card: play or pause, the title and length, and "Download the recording". */
export function AudioCard({ player, title, durationMs }: { player: PagePlayer; title: string; durationMs: number }) {
  const t = useTranslator();
  const playing = player.status === "playing";
  return (
    <section data-audio-card="" className="flex flex-col gap-2 rounded-card bg-card p-3 shadow-quiet">
      <div className="flex items-center gap-3">
        <button
          type="button"
          className="press flex size-10 shrink-0 items-center justify-center rounded-full bg-primary text-on-primary"
          aria-label={playing ? t("recordingPage.pause") : t("recordingPage.play")}
          onClick={() => (player.started ? player.toggle() : player.play(0))}
        >
          {playing ? <Pause size={18} weight="fill" /> : <Play size={18} weight="fill" />}
        </button>
        <div className="min-w-0 flex-1">
          <div dir="auto" className="truncate text-body font-medium">
            {title}
          </div>
          <div className="text-meta text-soft">{durationText(durationMs)}</div>
        </div>
      </div>
      {player.status === "loading" || player.downloading ? <div className="text-meta text-soft" role="status">{t("recordingPage.opening")}</div> : null}
      {player.status === "failed" ? (
        <div className="text-meta text-record" role="alert">
          {t("recordingPage.openFailed")}
        </div>
      ) : null}
      <PillButton size="sm" disabled={player.downloading} onClick={() => void player.download(title)} data-download="">
        <DownloadSimple size={16} aria-hidden="true" />
        {t("recordingPage.download")}
      </PillButton>
    </section>
  );
}

/** Whether the element is at least `min` pixels wide (followed as it resizes). */
export function useWideEnough(box: RefObject<HTMLElement | null>, min: number): boolean {
  const [wide, setWide] = useState(true);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const check = () => setWide(el.getBoundingClientRect().width >= min);
    check();
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(check);
    observer.observe(el);
    return () => observer.disconnect();
  }, [box, min]);
  return wide;
}

/** The bar over the content once playback started; with `glow`, a soft light follows the sound. */
export function PlayerBar({ player, glow = false }: { player: PagePlayer; glow?: boolean }) {
  const t = useTranslator();
  const theme = useOptionalPlatform()?.useTheme().resolvedTheme ?? "light";
  const [drag, setDrag] = useState<number | null>(null);
  const long = player.durationMs >= 3_600_000;
  const playing = player.status === "playing";
  const commit = () => {
    if (drag !== null) player.seek(drag);
    setDrag(null);
  };
  const iconButton = "press flex h-8 min-w-8 items-center justify-center rounded-full px-2 text-small text-soft hover:bg-hover hover:text-fg";
  return (
    <div
      data-player-bar={glow ? "top" : "foot"}
      className={cn("relative z-10 flex items-center gap-2 overflow-hidden rounded-card bg-card px-3 py-2 shadow-quiet [&>:not([data-voice-glow])]:relative", glow && "sticky top-0")}
    >
      {glow ? <VoiceGlow level={player.level} active={playing} theme={theme} className="rounded-card" /> : null}
      <button type="button" className={iconButton} aria-label={playing ? t("recordingPage.pause") : t("recordingPage.play")} onClick={player.toggle}>
        {playing ? <Pause size={16} weight="fill" /> : <Play size={16} weight="fill" />}
      </button>
      <button type="button" className={iconButton} onClick={() => player.seek(player.positionMs - SKIP_SECONDS * 1000)}>
        {t("recordingPage.back", SKIP_SECONDS)}
      </button>
      <span className="text-meta tabular-nums text-soft" data-position="">
        {durationText(drag ?? player.positionMs, long)}
      </span>
      {player.status === "loading" ? (
        <span className="flex-1 text-meta text-soft">{t("recordingPage.opening")}</span>
      ) : player.status === "failed" ? (
        <span className="flex flex-1 items-center gap-2 text-meta text-record">
          {t("recordingPage.openFailed")}
          <button type="button" className="underline" onClick={() => player.play(player.positionMs)}>
            {t("recordingPage.tryAgain")}
          </button>
        </span>
      ) : (
        <input
          type="range"
          className="min-w-0 flex-1"
          aria-label={t("recordingPage.position")}
          min={0}
          max={Math.max(1, Math.round(player.durationMs))}
          step={5000}
          value={Math.round(drag ?? player.positionMs)}
          onChange={(e) => setDrag(Number(e.currentTarget.value))}
          onPointerUp={commit}
          onKeyUp={commit}
          onBlur={commit}
        />
      )}
      <span className="text-meta tabular-nums text-soft">{durationText(player.durationMs, long)}</span>
      <button type="button" className={iconButton} onClick={() => player.seek(player.positionMs + SKIP_SECONDS * 1000)}>
        {t("recordingPage.forward", SKIP_SECONDS)}
      </button>
      <button type="button" className={cn(iconButton, "tabular-nums")} aria-label={t("recordingPage.speed")} onClick={player.cycleSpeed}>
        {t("recordingPage.speedValue", String(player.speed))}
      </button>
    </div>
  );
}
