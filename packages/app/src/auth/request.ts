// One request of the account clients: JSON in and out, a 30 s limit, and the answer sorted into
// "offline", "rate" (with the seconds to wait), "server", or the answer itself.

export const ACCOUNT_CALL_MS = 30_000;

export type RequestError = { error: "offline" } | { error: "rate"; seconds: number } | { error: "server"; message?: string };
export interface RequestAnswer {
  status: number;
  body: unknown;
  headers: Headers;
}
export type RequestResult = RequestError | RequestAnswer;

export const isRequestError = (r: RequestResult): r is RequestError => "error" in r;

export type HttpFetch = (input: string, init: RequestInit) => Promise<Response>;

export interface RequestOptions {
  url: string;
  body?: unknown;
  headers: Record<string, string>;
  credentials: RequestCredentials;
  fetch: HttpFetch;
  /** Seconds of a 429 answer. */
  rateSeconds: (headers: Headers, body: unknown) => number;
  /** Whether a 5xx answer carries the body's message. */
  serverMessage: boolean;
  timeoutMs?: number;
  signal?: AbortSignal;
}

export async function accountRequest(o: RequestOptions): Promise<RequestResult> {
  const limit = AbortSignal.timeout(o.timeoutMs ?? ACCOUNT_CALL_MS);
  const signal = o.signal ? AbortSignal.any([limit, o.signal]) : limit;
  let res: Response;
  let text: string;
  try {
    res = await o.fetch(o.url, {
      method: o.body === undefined ? "GET" : "POST",
      headers: o.headers,
      credentials: o.credentials,
      signal,
      ...(o.body === undefined ? {} : { body: JSON.stringify(o.body) }),
    });
    text = await res.text();
  } catch {
    return { error: "offline" };
  }
  let body: unknown = null;
  if (text !== "") {
    try {
      body = JSON.parse(text);
    } catch {
      body = null;
    }
  }
  if (res.status === 429) return { error: "rate", seconds: o.rateSeconds(res.headers, body) };
  if (res.status >= 500) {
    const message = (body as { message?: unknown } | null)?.message;
    return o.serverMessage && typeof message === "string" ? { error: "server", message } : { error: "server" };
  }
  return { status: res.status, body, headers: res.headers };
}

/** Seconds to wait after a 429 of the sign-in client: x-retry-after, retry-after (rounded up), "<n> s" in the message, 60. */
export function signInRateSeconds(headers: Headers, body: unknown): number {
  const header = headers.get("x-retry-after") ?? headers.get("retry-after");
  if (header !== null) {
    const n = Number(header);
    if (Number.isFinite(n) && n > 0) return Math.ceil(n);
  }
  const message = (body as { message?: unknown } | null)?.message;
  if (typeof message === "string") {
    const m = /(\d+)\s*s/.exec(message);
    if (m) return Number(m[1]);
  }
  return 60;
}

/** Seconds to wait after a 429 of the consent client: retry-after when a non-zero number, else 60. */
export function consentRateSeconds(headers: Headers): number {
  const n = Number(headers.get("retry-after"));
  return Number.isFinite(n) && n !== 0 && headers.get("retry-after") !== null ? n : 60;
}

/** The upper-cased `code` (else `message`) of an answer's body. */
export function answerCode(body: unknown): string {
  const b = body as { code?: unknown; message?: unknown } | null;
  const v = typeof b?.code === "string" ? b.code : typeof b?.message === "string" ? b.message : "";
  return v.toUpperCase();
}
