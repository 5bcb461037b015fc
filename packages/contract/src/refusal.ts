// The refusal test on its own, without the schemas: code that only tells answers from refusals
// (the RPC client, the data cache, the live runner) imports it from "@zuvo/contract/refusal", so
// the schema library stays out of the code a page loads before its first paint.

/** A service's refusal: an answer object whose `error` says why, with an optional `message`. */
export type Refusal = { error: string; message?: string };

/** A method's answer: its output, or a refusal. */
export type OrRefusal<T> = T | Refusal;

/** A value is a refusal when it is a non-null object whose `error` is text. */
export function isRefusal(value: unknown): value is Refusal {
  return typeof value === "object" && value !== null && typeof (value as { error?: unknown }).error === "string";
}

/** A call the service refused, where the caller can go no further without its answer. */
export class ServiceRefused extends Error {
  override readonly name = "ServiceRefused";
  constructor(
    /** The method, as "<namespace>.<method>". */
    readonly method: string,
    readonly refusal: Refusal,
  ) {
    super(`${method} was refused (${refusal.error}${refusal.message ? `: ${refusal.message}` : ""})`);
  }
}

/** The answer of `method`, or a ServiceRefused with its refusal. */
export function answerOf<T>(method: string, answer: OrRefusal<T>): T {
  if (isRefusal(answer)) throw new ServiceRefused(method, answer);
  return answer as T;
}
