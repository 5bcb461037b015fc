import type { PlatformAdapter } from "../platform";

const reported = new WeakSet<object>();

/**
 * Hands an error to the host: logged as "[<boundary>] caught:" and passed to `reportError`.
 * An error object goes out once however many boundaries see it; answers whether it went out.
 */
export function reportCaught(
  platform: PlatformAdapter | null,
  error: unknown,
  boundary: string,
  extra: { componentStack?: string; digest?: string } = {},
): boolean {
  if (typeof error === "object" && error !== null) {
    if (reported.has(error)) return false;
    reported.add(error);
  }
  const digest = extra.digest ?? (error as { digest?: unknown } | null)?.digest;
  if (typeof digest === "string") console.error(`[${boundary}] caught:`, error, `digest ${digest}`);
  else console.error(`[${boundary}] caught:`, error);
  platform?.reportError?.(error, {
    boundary,
    ...(extra.componentStack ? { componentStack: extra.componentStack } : {}),
    ...(typeof digest === "string" ? { digest } : {}),
  });
  return true;
}

/** The development details of a failure: the error line, one line per frame name, the digest. */
export function failureDetails(error: unknown): string {
  if (!(error instanceof Error)) {
    if (typeof error === "string") return error;
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  const lines = [`${error.name}: ${error.message}`];
  const seen = new Set<string>();
  for (const line of (error.stack ?? "").split("\n")) {
    const m = /^\s*at (?:async )?([^\s(][^(]*?) \(/.exec(line) ?? /^([^@\s][^@]*)@/.exec(line);
    const name = m?.[1]?.trim();
    if (name && !seen.has(name)) {
      seen.add(name);
      lines.push(`  in ${name}`);
    }
  }
  const digest = (error as { digest?: unknown }).digest;
  if (typeof digest === "string") lines.push(`digest ${digest}`);
  return lines.join("\n");
}
