import { showToast } from "@zuvo/ui";
import { useCallback, useEffect, useRef } from "react";
import { failureTexts } from "../i18n/translator";
import { useTranslator } from "../i18n/react";
import { useOptionalPlatform, useRecordingActive, type PlatformAdapter } from "../platform";
import { reportCaught } from "./report";

const EXTENSION = /^(chrome-extension|moz-extension|safari-extension|safari-web-extension):/;

/** Whether an error that escaped every boundary is noise that is neither reported nor shown. */
export function ignoredWindowError(error: unknown, message?: string, source?: string): boolean {
  if (source && EXTENSION.test(source)) return true;
  const e = error as { name?: unknown; message?: unknown; stack?: unknown } | null | undefined;
  if (e && typeof e === "object" && e.name === "AbortError") return true;
  // The speech SDK's stop leaves a promise of its own rejected, unheard, when a session that was
  // told to stop is then cancelled (a wait for the last words that ran out): our cancel, not a fault.
  if (e && typeof e === "object" && e.name === "StateError" && e.message === "Session canceled") return true;
  const text = typeof e?.message === "string" ? e.message : (message ?? (typeof error === "string" ? error : ""));
  if (text.includes("ResizeObserver loop")) return true;
  if (error == null && /^Script error\.?$/.test(message ?? "")) return true;
  if (typeof e?.stack === "string" && /^\s*at .*(chrome-extension|moz-extension|safari-(web-)?extension):/m.test(e.stack)) return true;
  return false;
}

/** The failure toast: id "failure", error tone. */
export function useFailureToast(): () => void {
  const t = useTranslator();
  const recording = useRecordingActive();
  const state = useRef({ lang: t.lang, recording });
  state.current = { lang: t.lang, recording };
  return useCallback(() => {
    const texts = failureTexts(state.current.lang);
    showToast({
      id: "failure",
      tone: "error",
      title: texts.toastTitle!,
      body: state.current.recording ? texts.toastRecording : texts.toastBody,
      lang: state.current.lang,
    });
  }, []);
}

/** Handles one error that escaped every boundary; answers whether it was reported. */
export function handleWindowError(
  platform: PlatformAdapter | null,
  error: unknown,
  showFailure: () => void,
  message?: string,
  source?: string,
): boolean {
  if (ignoredWindowError(error, message, source)) return false;
  if (platform?.rethrow?.(error)) return false;
  const reported = reportCaught(platform, error ?? new Error(message ?? "Unknown error"), "unhandled");
  showFailure();
  return reported;
}

/** Listens for the window's `error` and `unhandledrejection` events while mounted. */
export function useWindowErrors(): void {
  const platform = useOptionalPlatform();
  const showFailure = useFailureToast();
  const ref = useRef({ platform, showFailure });
  ref.current = { platform, showFailure };
  useEffect(() => {
    const onError = (e: ErrorEvent) => {
      handleWindowError(ref.current.platform, e.error, ref.current.showFailure, e.message, e.filename);
    };
    const onRejection = (e: PromiseRejectionEvent) => {
      handleWindowError(ref.current.platform, e.reason, ref.current.showFailure);
    };
    window.addEventListener("error", onError);
    window.addEventListener("unhandledrejection", onRejection);
    return () => {
      window.removeEventListener("error", onError);
      window.removeEventListener("unhandledrejection", onRejection);
    };
  }, []);
}
