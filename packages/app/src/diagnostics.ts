// The page's recent errors, for the device details a support request may carry: the last 10
// window errors and rejected promises since the page started, each as one short line.

export const RECENT_ERRORS_MAX = 10;
export const ERROR_LINE_MAX = 200;

interface Logged {
  at: Date;
  message: string;
}

const recent: Logged[] = [];
const watched = new WeakSet<object>();

function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message || value.name;
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** Keeps one error (the oldest goes once there are 10). */
export function logRecentError(error: unknown, at: Date = new Date()): void {
  recent.push({ at, message: messageOf(error) });
  if (recent.length > RECENT_ERRORS_MAX) recent.splice(0, recent.length - RECENT_ERRORS_MAX);
}

/** Starts keeping the window's errors and rejected promises (once per window). */
export function watchErrors(target: Pick<Window, "addEventListener"> | undefined = typeof window === "undefined" ? undefined : window): void {
  if (!target || watched.has(target)) return;
  watched.add(target);
  target.addEventListener("error", (e) => logRecentError((e as ErrorEvent).error ?? (e as ErrorEvent).message));
  target.addEventListener("unhandledrejection", (e) => logRecentError((e as PromiseRejectionEvent).reason));
}

/** The kept errors as lines: a dash, the time in ISO form and the message on one line, cut to 200 characters. */
export function recentErrorLines(): string[] {
  return recent.map(({ at, message }) => `- ${at.toISOString()} ${message.replace(/\s+/g, " ").trim().slice(0, ERROR_LINE_MAX)}`);
}

export function forgetRecentErrors(): void {
  recent.length = 0;
}

export interface DeviceFacts {
  app: string;
  version: string;
  userAgent: string;
  language: string;
  timeZone: string;
  width: number;
  height: number;
  ratio: number;
}

/** The device details a support request carries (English, for the support team). */
export function diagnosticsText(f: DeviceFacts, errors: readonly string[] = recentErrorLines()): string {
  return [
    `App: ${f.app}`,
    `Version: ${f.version}`,
    `System: ${f.userAgent}`,
    `Language: ${f.language}`,
    `Time zone: ${f.timeZone}`,
    `Window: ${f.width}×${f.height} at ${f.ratio}x`,
    ...(errors.length === 0 ? ["Recent errors: none"] : ["Recent errors:", ...errors]),
  ].join("\n");
}
