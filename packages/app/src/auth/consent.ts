// The consents the user gave outside assistants (OAuth clients) to reach the account.
import { type HttpFetch, type RequestResult, accountRequest, consentRateSeconds, isRequestError, type RequestError } from "./request";

export interface ConsentClientOptions {
  baseUrl: string;
  token: () => Promise<string | null>;
  fetch?: HttpFetch;
}

export interface OAuthClientInfo {
  id: string;
  name: string;
  icon: string | null;
  uri: string | null;
}

export interface Consent {
  id: string;
  clientId: string;
  scopes: string[];
  createdAt: Date | null;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

export class ConsentClient {
  private readonly base: string;
  private readonly o: ConsentClientOptions;

  constructor(options: ConsentClientOptions) {
    this.o = options;
    this.base = options.baseUrl.replace(/\/+$/, "");
  }

  private async request(path: string, body?: unknown): Promise<RequestResult> {
    const headers: Record<string, string> = { "content-type": "application/json" };
    let token: string | null = null;
    try {
      token = await this.o.token();
    } catch {
      token = null;
    }
    if (token) headers.authorization = `Bearer ${token}`;
    return accountRequest({
      url: this.base + path,
      body,
      headers,
      credentials: "omit",
      fetch: this.o.fetch ?? ((input, init) => fetch(input, init)),
      rateSeconds: (h) => consentRateSeconds(h),
      serverMessage: false,
    });
  }

  async session(): Promise<{ email: string; name: string } | null> {
    const r = await this.request("/auth/get-session");
    if (isRequestError(r) || r.status !== 200) return null;
    const user = (r.body as { user?: { email?: unknown; name?: unknown } } | null)?.user;
    if (!user || typeof user !== "object") return null;
    return { email: text(user.email), name: text(user.name) };
  }

  async client(clientId: string): Promise<OAuthClientInfo | null> {
    const r = await this.request(`/auth/oauth2/public-client?client_id=${encodeURIComponent(clientId)}`);
    if (isRequestError(r) || r.status !== 200 || !r.body || typeof r.body !== "object") return null;
    const b = r.body as Record<string, unknown>;
    return {
      id: text(b.client_id) || clientId,
      name: text(b.client_name),
      icon: typeof b.logo_uri === "string" ? b.logo_uri : null,
      uri: typeof b.client_uri === "string" ? b.client_uri : null,
    };
  }

  async consent(accept: boolean, oauthQuery: string): Promise<{ url: string } | { error: "server"; message?: string }> {
    const r = await this.request("/auth/oauth2/consent", { accept, oauth_query: oauthQuery });
    if (isRequestError(r)) return { error: "server" };
    const b = (r.body ?? {}) as Record<string, unknown>;
    if (r.status < 300) return { url: text(b.url) || text(b.redirect_uri) };
    const message = text(b.error_description) || text(b.message);
    return message ? { error: "server", message } : { error: "server" };
  }

  async consents(): Promise<Consent[] | { error: "server" }> {
    const r = await this.request("/auth/oauth2/get-consents");
    if (isRequestError(r) || !Array.isArray(r.body)) return { error: "server" };
    return r.body.map((e: Record<string, unknown>) => {
      const scopes = Array.isArray(e.scopes) ? e.scopes.filter((s): s is string => typeof s === "string") : text(e.scopes).split(/[\s,]+/).filter(Boolean);
      const created = typeof e.createdAt === "string" || typeof e.createdAt === "number" ? new Date(e.createdAt) : null;
      return { id: text(e.id), clientId: text(e.clientId) || text(e.client_id), scopes, createdAt: created && !Number.isNaN(created.getTime()) ? created : null };
    });
  }

  async disconnect(id: string): Promise<{ ok: true } | { error: "server" }> {
    const r = await this.request("/auth/oauth2/delete-consent", { id });
    return !isRequestError(r) && r.status < 300 ? { ok: true } : { error: "server" };
  }

  async signOut(): Promise<{ ok: true } | RequestError> {
    const r = await this.request("/auth/sign-out", {});
    return isRequestError(r) ? r : { ok: true };
  }
}
