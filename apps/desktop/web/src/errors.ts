// Error reporting of the three pages. The report key and host are build settings; a build
// without a key tracks nothing.
import type { ReportContext } from "@zuvo/app";

let started = false;

export function reportKey(): string {
  return (import.meta.env.ZUVO_ERROR_REPORT_KEY as string | undefined) ?? "";
}

/** Starts reporting once per page; answers whether reports are sent. */
export function initErrors(): boolean {
  if (started) return false;
  started = true;
  const key = reportKey();
  if (!key) {
    console.info("[errors] not tracking:", "this build has no report key");
    return false;
  }
  // Sending reports is not in this build yet: say so rather than pretend.
  console.info("[errors] not tracking:", "error reports are not in this build yet");
  return false;
}

export function reportError(_error: unknown, _context: ReportContext): void {
  // nothing is sent (see initErrors)
}
