// Sign-in, sign-up, e-mail codes and sign-out against the service's account endpoints, and the
// desktop hand-off through the web browser: the website signs the user in and hands a one-time
// code back through a zuvo://auth link, which is redeemed here with the PKCE verifier.
import { type HttpFetch, type RequestResult, accountRequest, answerCode, isRequestError, signInRateSeconds } from "./request";

export interface TokenStore {
  read(): Promise<string | null>;
  store(token: string | null): Promise<void>;
}

export type SignInWay = "google" | "apple" | "microsoft";
const WAYS: SignInWay[] = ["google", "apple", "microsoft"];

export type SignInError = "offline" | "rate" | "server" | "cancelled" | "expired" | "spent" | "wrong" | "unconfirmed" | "exists" | "weak";
export type SignInResult = { ok: true; redirect?: string } | { error: SignInError; seconds?: number; message?: string };

export interface HandOff {
  app: string;
  /** The product website's address. */
  site: string;
  pkce(): Promise<{ verifier: string; challenge: string }>;
  /** Opens the address in the browser; answers the one-time code of the first zuvo://auth link, or null. */
  run(url: string, signal: AbortSignal): Promise<string | null>;
}

export interface SignInClientOptions {
  baseUrl: string;
  token?: TokenStore;
  device?: TokenStore;
  oauthQuery?: () => string | null | undefined;
  language?: () => string | null | undefined;
  handOff?: HandOff;
  fetch?: HttpFetch;
}

const REMEMBERED_MS = 2_500;

export class SignInClient {
  private readonly base: string;
  private readonly o: SignInClientOptions;

  constructor(options: SignInClientOptions) {
    this.o = options;
    this.base = options.baseUrl.replace(/\/+$/, "");
  }

  private async request(
    path: string,
    body?: unknown,
    extra: { headers?: Record<string, string>; timeoutMs?: number; keepTokens?: () => boolean } = {},
  ): Promise<RequestResult> {
    const headers: Record<string, string> = { "content-type": "application/json" };
    const token = await this.read(this.o.token);
    if (token) headers.authorization = `Bearer ${token}`;
    const device = await this.read(this.o.device);
    if (device) headers["x-zuvo-device"] = device;
    const lang = this.o.language?.();
    if (lang) headers["x-zuvo-lang"] = lang;
    Object.assign(headers, extra.headers);
    const result = await accountRequest({
      url: this.base + path,
      body,
      headers,
      credentials: this.o.token ? "omit" : "include",
      fetch: this.o.fetch ?? ((input, init) => fetch(input, init)),
      rateSeconds: signInRateSeconds,
      serverMessage: true,
      timeoutMs: extra.timeoutMs,
    });
    if (!isRequestError(result) && (extra.keepTokens?.() ?? true)) {
      const session = result.headers.get("set-auth-token");
      if (session && this.o.token) await this.o.token.store(session);
      const deviceToken = result.headers.get("x-zuvo-device-token");
      if (deviceToken && this.o.device) await this.o.device.store(deviceToken);
    }
    return result;
  }

  private async read(store: TokenStore | undefined): Promise<string | null> {
    if (!store) return null;
    try {
      return await store.read();
    } catch {
      return null;
    }
  }

  /** The e-mail address this device last signed in with; offline when unreachable but a device token exists. */
  async remembered(timeoutMs = REMEMBERED_MS): Promise<{ email: string } | { offline: true } | null> {
    const r = await this.request("/account/device", undefined, { timeoutMs });
    if (!isRequestError(r) && r.status === 200) {
      const email = (r.body as { email?: unknown } | null)?.email;
      if (typeof email === "string" && email.includes("@")) return { email };
    }
    if (isRequestError(r) || r.status !== 200) return (await this.read(this.o.device)) ? { offline: true } : null;
    return null;
  }

  async ways(): Promise<SignInWay[]> {
    const r = await this.request("/account/sign-in-ways");
    if (isRequestError(r)) return [];
    const listed = (r.body as { ways?: unknown } | null)?.ways;
    return Array.isArray(listed) ? WAYS.filter((w) => listed.includes(w)) : [];
  }

  /** The desktop hand-off: the website signs in with `way` and hands back a code to redeem. */
  async social(way: SignInWay, signal: AbortSignal = new AbortController().signal): Promise<SignInResult> {
    const handOff = this.o.handOff;
    if (!handOff || !this.o.token) return { error: "server" };
    const { verifier, challenge } = await handOff.pkce();
    const url = `${handOff.site.replace(/\/+$/, "")}/app/app-sign-in?${new URLSearchParams({ for: handOff.app, way, challenge })}`;
    let code: string | null;
    try {
      code = await handOff.run(url, signal);
    } catch {
      code = null;
    }
    if (!code || signal.aborted) return { error: "cancelled" };
    const r = await this.request("/auth/app-hand-off/redeem", { code, verifier }, { keepTokens: () => !signal.aborted });
    if (signal.aborted) {
      const arrived = isRequestError(r) ? null : r.headers.get("set-auth-token");
      if (arrived && (await this.read(this.o.token)) === arrived) await this.o.token.store(null);
      return { error: "cancelled" };
    }
    if (isRequestError(r)) return r;
    if (r.status === 400 || r.status === 401) return { error: "expired" };
    return r.status < 300 ? { ok: true } : { error: "server" };
  }

  async hasSession(): Promise<boolean> {
    if (this.o.token && !(await this.read(this.o.token))) return false;
    const r = await this.request("/auth/get-session");
    return !isRequestError(r) && r.status === 200 && typeof r.body === "object" && r.body !== null && "session" in r.body;
  }

  async check(email: string): Promise<{ account: "none" | "active" | "unconfirmed" } | { error: SignInError; seconds?: number }> {
    const r = await this.request("/account/check", { email });
    // a rate limit keeps its wait, and offline stays offline
    if (isRequestError(r) && r.error !== "server") return r;
    const account = isRequestError(r) ? undefined : (r.body as { account?: unknown } | null)?.account;
    return account === "none" || account === "active" || account === "unconfirmed" ? { account } : { error: "server" };
  }

  /** A call that carries a pending consent's query, falling back to a plain call and the consent address. */
  private async consentAware(path: string, body: Record<string, unknown>): Promise<{ result: RequestResult; next?: string }> {
    const query = this.o.oauthQuery?.();
    if (!query) return { result: await this.request(path, body) };
    const headers = { "x-zuvo-connect": "1" };
    const exp = Number(new URLSearchParams(query).get("exp"));
    if (Number.isFinite(exp) && exp * 1000 > Date.now() + 5_000) {
      const result = await this.request(path, { ...body, oauth_query: query }, { headers });
      const b = isRequestError(result) ? null : (result.body as { error?: unknown; code?: unknown } | null);
      const reason = String(b?.error ?? b?.code ?? "").toLowerCase();
      const badSignature = !isRequestError(result) && (result.status === 400 || result.status === 401) && reason === "invalid_signature";
      if (!badSignature) return { result };
    }
    const params = new URLSearchParams(query);
    for (const k of ["sig", "exp", "ba_iat", "ba_param", "ba_pl"]) params.delete(k);
    const prompt = params.get("prompt");
    if (prompt !== null) {
      const rest = prompt.split(" ").filter((w) => w !== "" && w !== "login");
      if (rest.length > 0) params.set("prompt", rest.join(" "));
      else params.delete("prompt");
    }
    return { result: await this.request(path, body, { headers }), next: `${this.base}/auth/oauth2/authorize?${params}` };
  }

  private success(r: RequestAnswerLike, next?: string): SignInResult {
    const b = r.body as { redirect?: unknown; url?: unknown } | null;
    const redirect = b?.redirect === true && typeof b.url === "string" ? b.url : next;
    return redirect ? { ok: true, redirect } : { ok: true };
  }

  async signIn(email: string, password: string): Promise<SignInResult> {
    const { result: r, next } = await this.consentAware("/auth/sign-in/email", { email, password });
    if (isRequestError(r)) return r;
    if (r.status < 300) return this.success(r, next);
    if (r.status === 403) return { error: "unconfirmed" };
    return { error: r.status === 400 || r.status === 401 ? "wrong" : "server" };
  }

  async signUp(email: string, password: string): Promise<SignInResult> {
    const r = await this.request("/auth/sign-up/email", { email, password, name: "" });
    if (!isRequestError(r) && r.status < 300) return { ok: true };
    const code = isRequestError(r) ? "" : answerCode(r.body);
    return { error: code.includes("EXIST") ? "exists" : code.includes("PASSWORD") ? "weak" : "server" };
  }

  async sendCode(email: string, purpose: "confirm" | "reset"): Promise<SignInResult> {
    const r =
      purpose === "confirm"
        ? await this.request("/auth/email-otp/send-verification-otp", { email, type: "email-verification" })
        : await this.request("/auth/email-otp/request-password-reset", { email });
    return !isRequestError(r) && r.status < 300 ? { ok: true } : { error: "server" };
  }

  private codeResult(r: RequestResult): SignInResult {
    if (isRequestError(r)) return r;
    if (r.status < 300) return { ok: true };
    const code = answerCode(r.body);
    if (code.includes("EXPIRED")) return { error: "expired" };
    if (code.includes("ATTEMPT")) return { error: "spent" };
    return { error: r.status === 400 || r.status === 401 || r.status === 403 ? "wrong" : "server" };
  }

  async confirm(email: string, otp: string): Promise<SignInResult> {
    const { result: r, next } = await this.consentAware("/auth/email-otp/verify-email", { email, otp });
    const coded = this.codeResult(r);
    return "ok" in coded && !isRequestError(r) ? this.success(r, next) : coded;
  }

  async checkResetCode(email: string, otp: string): Promise<SignInResult> {
    return this.codeResult(await this.request("/auth/email-otp/check-verification-otp", { email, type: "forget-password", otp }));
  }

  async resetPassword(email: string, otp: string, password: string): Promise<SignInResult> {
    const reset = this.codeResult(await this.request("/auth/email-otp/reset-password", { email, otp, password }));
    if ("error" in reset) return reset;
    const signedIn = await this.signIn(email, password);
    if ("ok" in signedIn) return signedIn;
    return signedIn.error === "offline" || signedIn.error === "rate" || signedIn.error === "server" ? signedIn : { error: "server" };
  }

  async signOut(): Promise<void> {
    await this.request("/auth/sign-out", {});
    await this.o.token?.store(null);
  }
}

type RequestAnswerLike = { body: unknown };
