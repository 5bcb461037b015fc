// The longest one recording may be: a warning five minutes before, then an automatic finish.
import { dismissToast, showToast } from "@zuvo/ui";
import { useEffect, useRef } from "react";
import { useTranslator } from "../i18n/react";
import { usePlatform, type LiveAdapter } from "../platform";
import { useFinishRecording } from "./finish";

export const LIMIT_WARNING_SECONDS = 17_700;
export const LIMIT_SECONDS = 18_000;
export const LIMIT_TOAST_ID = "recording-limit";
const LIMIT_HOURS = LIMIT_SECONDS / 3600;

const ZERO = () => 0;
const NO_ID = () => null;
const IDLE = () => false;

interface LimitState {
  /** The recording these flags are for. */
  id: string | null;
  warned: boolean;
  finishing: boolean;
  finished: boolean;
}

const fresh = (id: string | null): LimitState => ({ id, warned: false, finishing: false, finished: false });

/**
 * Watches the running recording's length (the frame mounts it): at 17,700 s a lasting warning, at
 * 18,000 s one automatic finish per recording; a finish that fails is tried again at the next
 * second. The warning goes when the recording ends before the limit.
 */
export function RecordingLimits() {
  const live = usePlatform().live;
  if (!live) return null;
  return <LimitWatch live={live} />;
}

function LimitWatch({ live }: { live: LiveAdapter }) {
  const t = useTranslator();
  const active = (live.useActive ?? IDLE)();
  const seconds = (live.useSeconds ?? ZERO)();
  const id = (live.useRecordingId ?? NO_ID)();
  const finish = useFinishRecording();
  const state = useRef<LimitState>(fresh(null));
  const texts = useRef(t);
  texts.current = t;

  useEffect(() => {
    const s = state.current;
    if (!active) {
      if (s.warned && !s.finished && !s.finishing) dismissToast(LIMIT_TOAST_ID);
      state.current = fresh(null);
      return;
    }
    if (s.id !== id) {
      if (s.warned && !s.finished) dismissToast(LIMIT_TOAST_ID);
      state.current = fresh(id);
    }
    const now = state.current;
    const tx = texts.current;
    if (seconds >= LIMIT_SECONDS) {
      if (now.finished || now.finishing) return;
      now.finishing = true;
      showToast({
        id: LIMIT_TOAST_ID,
        title: tx("live.limitFinishedTitle", LIMIT_HOURS),
        body: tx("live.limitFinishedBody"),
        duration: Infinity,
        lang: tx.lang,
      });
      finish().then(
        () => {
          now.finished = true;
          now.finishing = false;
        },
        () => {
          // the next second tries again
          now.finishing = false;
        },
      );
    } else if (seconds >= LIMIT_WARNING_SECONDS && !now.warned) {
      now.warned = true;
      showToast({
        id: LIMIT_TOAST_ID,
        title: tx("live.limitWarningTitle", LIMIT_HOURS),
        body: tx("live.limitWarningBody"),
        duration: Infinity,
        lang: tx.lang,
      });
    }
  }, [active, seconds, id, finish]);
  return null;
}
