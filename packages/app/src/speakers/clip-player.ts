// A player of short clips of a recording: its runs' playback files are fetched and opened once
// (on the first play), then a clip plays from its start within the run it falls in and pauses at
// its end.
import { useClient } from "@zuvo/api-client";
import { loadPlayback, type PlaybackClient, type PlaybackPart } from "@zuvo/recorder/playback";
import { trafficMeter } from "@zuvo/recorder/traffic";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { disposeAudio, hiddenAudio, openSource } from "../recordings/audio-element";
import type { ClipPlayer } from "./speakers-panel";
import type { Clip } from "./voices";

/** Where a clip plays: the run that holds its start, and its start and end within that run (ms). */
export function clipInRuns(clip: Clip, runs: readonly { durationMs: number }[]): { index: number; fromMs: number; toMs: number } | null {
  let start = 0;
  for (let index = 0; index < runs.length; index++) {
    const length = runs[index]!.durationMs;
    if (clip.fromMs < start + length) {
      const fromMs = clip.fromMs - start;
      return { index, fromMs, toMs: Math.min(length, clip.toMs - start) };
    }
    start += length;
  }
  return null;
}

export function useClipPlayer(recordingId: string): ClipPlayer {
  const client = useClient();
  const [state, setState] = useState<Pick<ClipPlayer, "clip" | "status">>({ clip: null, status: "idle" });
  const parts = useRef<Promise<PlaybackPart[]> | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const endAt = useRef(0);
  const request = useRef(0);

  useEffect(() => {
    const el = hiddenAudio("clipPlayer");
    audio.current = el;
    const onTime = () => {
      if (el.currentTime * 1000 >= endAt.current) {
        el.pause();
        setState((s) => ({ ...s, status: "idle" }));
      }
    };
    const onError = () => setState((s) => ({ ...s, status: "failed" }));
    el.addEventListener("timeupdate", onTime);
    el.addEventListener("error", onError);
    return () => disposeAudio(el, audio, parts);
  }, [recordingId]);

  const play = useCallback(
    (clip: Clip) => {
      const run = ++request.current;
      setState({ clip, status: "loading" });
      parts.current ??= loadPlayback(client as unknown as PlaybackClient, recordingId, { meter: trafficMeter() });
      const loading = parts.current;
      loading.then(
        async (list) => {
          const el = audio.current;
          if (run !== request.current || !el) return;
          const where = clipInRuns(clip, list);
          if (!where) return setState({ clip, status: "failed" });
          const url = list[where.index]!.url;
          await openSource(el, url);
          if (run !== request.current) return;
          endAt.current = where.toMs;
          el.currentTime = where.fromMs / 1000;
          await el.play();
          if (run === request.current) setState({ clip, status: "playing" });
        },
        () => {
          // a failed load is tried again on the next play
          if (parts.current === loading) parts.current = null;
          if (run === request.current) setState({ clip, status: "failed" });
        },
      ).catch(() => {
        if (run === request.current) setState({ clip, status: "failed" });
      });
    },
    [client, recordingId],
  );

  const toggle = useCallback(() => {
    const el = audio.current;
    if (!el || !el.src) return;
    if (el.paused) {
      if (el.currentTime * 1000 >= endAt.current) return;
      void el.play().then(
        () => setState((s) => ({ ...s, status: "playing" })),
        () => setState((s) => ({ ...s, status: "failed" })),
      );
    } else {
      el.pause();
      setState((s) => ({ ...s, status: "paused" }));
    }
  }, []);

  return useMemo(() => ({ ...state, play, toggle }), [state, play, toggle]);
}
