// The recording's progress while the service works on it: four steps, a rotating line, a hint, or
// what went wrong with "Try again" where a retry exists.
import { PillButton, cn } from "@zuvo/ui";
import { useEffect, useState } from "react";
import { elapsedText } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { ROTATING, STEPS, currentStep, failureReason, stepStates, type ProgressInput, type StepName } from "./page-model";
import { addRecordingPageTexts } from "../i18n/catalogs/recording-en";

addRecordingPageTexts();

export const ROTATE_MS = 2_000;

const STEP_KEYS: Record<StepName, string> = {
  upload: "recordingPage.stepUpload",
  transcribe: "recordingPage.stepTranscribe",
  speakers: "recordingPage.stepSpeakers",
  write: "recordingPage.stepWrite",
};

export interface ProgressProps extends ProgressInput {
  recordingId: string;
  /** Being recorded on another device now: its name (null when unknown). */
  elsewhere: { device: string | null; startedAt: Date | null } | null;
  retry: () => Promise<boolean>;
  retrying: boolean;
}

function useTick(ms: number): number {
  const [n, setN] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setN((x) => x + 1), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return n;
}

export function Progress(props: ProgressProps) {
  const t = useTranslator();
  const live = usePlatform().live;
  const waiting = (live?.useWaiting ?? (() => null))(props.recordingId);
  const tick = useTick(ROTATE_MS);
  const states = stepStates(props);
  const step = currentStep(props);
  const failure = failureReason(props);

  if (props.elsewhere && !failure) {
    const since = props.elsewhere.startedAt ? Math.max(0, Date.now() - props.elsewhere.startedAt.getTime()) : null;
    return (
      <section data-progress="" data-live-card="" className="flex flex-col gap-2 rounded-card bg-card p-4 shadow-quiet">
        <h2 className="m-0 text-ui font-semibold">{props.elsewhere.device ? t("recordingPage.recordingOn", props.elsewhere.device) : t("recordingPage.recordingElsewhere")}</h2>
        {since !== null ? <span className="text-meta tabular-nums text-soft">{elapsedText(since)}</span> : null}
      </section>
    );
  }

  const lines = step === "upload" && waiting && waiting.pieces > 0 ? ["recordingPage.lineSendingHere", "recordingPage.lineCheckingPieces"] : ROTATING[step];
  const line = lines[tick % lines.length]!;
  let hint: string;
  if (waiting && waiting.pieces > 0) hint = t("recordingPage.hintPieces", waiting.pieces);
  else if (props.status === "recording") hint = t("recordingPage.hintElsewhere");
  else hint = t("recordingPage.hintLeave");

  return (
    <section data-progress="" data-failed={failure ? "" : undefined} className="flex flex-col gap-3 rounded-card bg-card p-4 shadow-quiet">
      <h2 className="m-0 text-ui font-semibold">{failure ? t("recordingPage.couldNotFinish") : t("recordingPage.working")}</h2>
      {failure ? (
        <p className="m-0 text-body text-soft" data-failure-reason="">
          {t(failure.key)}
        </p>
      ) : (
        <p className="m-0 text-meta text-soft" aria-live="polite" data-rotating="">
          {t(line)}
        </p>
      )}
      <ol className="m-0 flex list-none flex-col gap-1.5 p-0">
        {STEPS.map((name) => {
          const state = states[name];
          return (
            <li key={name} data-step={name} data-state={state} className={cn("flex items-center gap-2 text-body", state === "pending" && "text-soft")}>
              <span
                aria-hidden="true"
                className={cn(
                  "size-2.5 rounded-full",
                  state === "done" && "bg-primary",
                  state === "running" && "animate-pulse bg-primary",
                  state === "failed" && "bg-record",
                  state === "pending" && "border border-line",
                )}
              />
              <span className={cn(state === "done" && "line-through", state === "failed" && "text-record")}>{t(STEP_KEYS[name])}</span>
              {name === "upload" && state === "running" && waiting && waiting.pieces > 0 ? (
                <span className="text-meta tabular-nums text-soft">{t("recordingPage.sentOf", waiting.sent, waiting.pieces)}</span>
              ) : null}
              {state === "failed" ? <span className="sr-only">{t("recordingPage.stepFailed")}</span> : null}
            </li>
          );
        })}
      </ol>
      {failure ? (
        failure.retry ? (
          <div>
            <PillButton size="sm" disabled={props.retrying} onClick={() => void props.retry()} data-retry={failure.retry}>
              {t("recordingPage.tryAgain")}
            </PillButton>
          </div>
        ) : null
      ) : (
        <div className="flex flex-wrap items-center gap-2 text-meta text-soft">
          <span>{hint}</span>
          {waiting && waiting.pieces > 0 && live?.sendWaiting ? (
            <PillButton size="sm" onClick={() => live.sendWaiting?.()}>
              {t("recordingPage.sendNow")}
            </PillButton>
          ) : null}
        </div>
      )}
    </section>
  );
}
