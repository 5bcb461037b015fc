// The refusal test on its own, without the schemas: code that only tells answers from refusals
// (the RPC client, the data cache, the live runner) imports it from "@zuvo/contract/refusal", so
// the schema library stays out of the code a page loads before its first paint.

/** A value is a refusal when it is a non-null object whose `error` is text. */
export function isRefusal(value: unknown): value is { error: string; message?: string } {
  return typeof value === "object" && value !== null && typeof (value as { error?: unknown }).error === "string";
}
