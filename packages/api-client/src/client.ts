// The service RPC client: `client.<namespace>.<method>(input)` posts the input to
// <base>/rpc/<namespace>/<method> and answers the output or a refusal; transport failures raise
// ApiError. The client never retries.
import type { Contract } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import type { z } from "zod";
import { decodeRpc, encodeRpc } from "./codec";
import { ApiError, errorText, utf8Length, type Transfer } from "./errors";

type MethodFn<M> = M extends { input: infer I extends z.ZodType; output: infer O extends z.ZodType }
  ? {} extends z.input<I>
    ? (input?: z.input<I>) => Promise<z.output<O>>
    : (input: z.input<I>) => Promise<z.output<O>>
  : never;
/** The two-level client of the whole contract. */
export type ServiceClient = { [N in keyof Contract]: { [M in keyof Contract[N]]: MethodFn<Contract[N][M]> } };

export type Fetch = (input: string, init: RequestInit) => Promise<Response>;

export interface RpcClientOptions {
  baseUrl: string;
  fetch?: Fetch;
  timeoutMs?: number;
  /** The session token, or nothing when signed out. */
  token?: () => string | null | undefined | Promise<string | null | undefined>;
  /** Called on every 401, before the call raises. */
  onUnauthorized?: () => void;
  /**
   * Calls go out only with a session token (a host whose only session is the token): without one
   * a call fails at once as signed out (ApiError "unauthorized", status 0), nothing is sent, and
   * `onUnauthorized` is not called, as there is no session to drop.
   */
  tokenRequired?: boolean;
  onTransfer?: (transfer: Transfer) => void;
  /** Called with the renewed session token that an answer carries in `set-auth-token`. */
  onToken?: (token: string) => void;
}

export const CALL_TIMEOUT_MS = 30_000;

export function trimBase(baseUrl: string): string {
  return baseUrl.replace(/\/+$/, "");
}

/** Headers and credentials of a request to the service, with or without a session token. */
export function requestAuth(token: string | null | undefined, headers: Record<string, string>): RequestInit {
  if (token) headers.authorization = `Bearer ${token}`;
  return { headers, credentials: token ? "omit" : "include" };
}

/**
 * A two-level object whose every method is `call(namespace, method, input)`. Asking either level
 * for `then`, or for a key that is not text, gives nothing, so it is never taken for a promise.
 */
export function twoLevel(call: (ns: string, method: string, input: unknown) => Promise<unknown>): ServiceClient {
  const namespaces = new Map<string, object>();
  const level = <T>(make: (key: string) => T) =>
    new Proxy(Object.create(null) as object, {
      get(_target, key) {
        if (typeof key !== "string" || key === "then") return undefined;
        return make(key);
      },
    });
  return level((ns) => {
    let methods = namespaces.get(ns);
    if (!methods) {
      const fns = new Map<string, (input?: unknown) => Promise<unknown>>();
      methods = level((method) => {
        let fn = fns.get(method);
        if (!fn) {
          fn = (input?: unknown) => call(ns, method, input);
          fns.set(method, fn);
        }
        return fn;
      });
      namespaces.set(ns, methods);
    }
    return methods;
  }) as ServiceClient;
}

export function createRpcClient(options: RpcClientOptions): ServiceClient {
  const base = trimBase(options.baseUrl);
  const fetchFn: Fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const timeoutMs = options.timeoutMs ?? CALL_TIMEOUT_MS;
  const report = (up: number, down: number) => options.onTransfer?.({ kind: "call", up, down });

  async function call(ns: string, method: string, input: unknown): Promise<unknown> {
    // Encoding refuses what JSON cannot carry before anything is sent.
    const body = encodeRpc(input === undefined ? {} : input);
    const up = utf8Length(body);
    const token = await options.token?.();
    if (options.tokenRequired && !token) throw new ApiError("unauthorized", 0, "signed out");
    const abort = new AbortController();
    // The timer covers the whole call, the reading of the answer included.
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    try {
      const init = requestAuth(token, { "content-type": "application/json" });
      let response: Response;
      let text: string;
      try {
        response = await fetchFn(`${base}/rpc/${ns}/${method}`, { ...init, method: "POST", body, signal: abort.signal });
        const renewed = response.headers.get("set-auth-token");
        if (renewed) options.onToken?.(renewed);
        if (response.status === 401) {
          report(up, 0);
          options.onUnauthorized?.();
          throw new ApiError("unauthorized", 401, "signed out");
        }
        text = await response.text();
      } catch (error) {
        if (error instanceof ApiError) throw error;
        // No connection, aborted, or timed out, also while the answer was being read.
        report(up, 0);
        throw new ApiError("network", 0, errorText(error));
      }
      report(up, utf8Length(text));
      const status = response.status;
      let value: unknown;
      if (text !== "") {
        try {
          value = decodeRpc(text);
        } catch {
          throw new ApiError("server", status, `not JSON (${status})`);
        }
      }
      if ((status >= 200 && status < 300) || (status < 500 && isRefusal(value))) return value;
      const message = isRefusal(value) && typeof value.message === "string" ? value.message : `HTTP ${status}`;
      throw new ApiError("server", status, message);
    } finally {
      clearTimeout(timer);
    }
  }

  return twoLevel(call);
}

export const NOT_CONNECTED = { error: "unavailable", message: "Not connected to the server yet" } as const;

function offlineAnswer(ns: string, method: string, input: unknown): unknown {
  switch (`${ns}.${method}`) {
    case "workspaces.list":
      return [{ organizationId: null, name: "Personal", role: null, seat: false, active: true }];
    case "recordings.list":
    case "notifications.list":
      return { items: [], nextCursor: null };
    case "recordings.get":
      return { error: "not_found" };
    case "recordings.statuses": {
      const ids = (input as { ids?: unknown } | undefined)?.ids;
      return Array.isArray(ids) ? ids.map((id) => ({ id, status: null, deleted: true })) : [];
    }
    case "recordings.live":
    case "calendar.list":
    case "calendar.moods":
    case "todos.list":
    case "me.places":
    case "search.query":
    case "folders.list":
      return [];
    case "notifications.unreadCount":
      return { count: 0 };
    default:
      return { ...NOT_CONNECTED };
  }
}

/** The client of a build without a service address: canned answers, no network. */
export function createOfflineClient(): ServiceClient {
  return twoLevel(async (ns, method, input) => offlineAnswer(ns, method, input));
}

/** The client of screens outside any platform: every method answers {error: "unavailable"}. */
export function createStandbyClient(): ServiceClient {
  return twoLevel(async () => ({ error: "unavailable" }));
}
