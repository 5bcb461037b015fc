// @vitest-environment node
import { createHash } from "node:crypto";
import { type FakeService, startFakeService } from "@zuvo/fake-service";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ConsentClient } from "../src/auth/consent";
import { signInRateSeconds } from "../src/auth/request";
import { SignInClient, type TokenStore } from "../src/auth/sign-in";

function memoryStore(value: string | null = null, failWrites = false): TokenStore & { value: string | null } {
  return {
    value,
    async read() {
      return this.value;
    },
    async store(token) {
      if (failWrites && token !== null) throw new Error("keyring locked");
      this.value = token;
    },
  };
}

let fake: FakeService;
beforeEach(async () => {
  fake = await startFakeService();
});
afterEach(() => fake.close());

const b64url = (b: Buffer) => b.toString("base64url");

function client(extra: Partial<ConstructorParameters<typeof SignInClient>[0]> = {}) {
  const token = memoryStore();
  const device = memoryStore();
  const c = new SignInClient({ baseUrl: `${fake.url}/`, token, device, language: () => "fa", ...extra });
  return { c, token, device };
}

describe("SignInClient", () => {
  it("signs in with e-mail, keeping the session and device tokens the answer carries, and sends them after", async () => {
    const { c, token, device } = client();
    expect(await c.signIn("test@example.com", "nope")).toEqual({ error: "wrong" });
    expect(await c.signIn("test@example.com", "correct horse")).toEqual({ ok: true });
    expect(fake.accounts.sessions.has(token.value!)).toBe(true);
    expect(device.value).toMatch(/^device-/);
    expect(await c.hasSession()).toBe(true);
    const last = fake.log.at(-1)!;
    expect(last.headers).toMatchObject({ authorization: `Bearer ${token.value}`, "x-zuvo-device": device.value, "x-zuvo-lang": "fa" });
    await c.signOut();
    expect(token.value).toBeNull();
    expect(await c.hasSession()).toBe(false);
    expect(device.value).not.toBeNull();
  });

  it("signs up: the check sees the address go from none to unconfirmed to active, and the e-mailed code signs in", async () => {
    const { c, token } = client();
    expect(await c.check("new@example.com")).toEqual({ account: "none" });
    expect(await c.signUp("new@example.com", "short")).toEqual({ error: "weak" });
    expect(await c.signUp("new@example.com", "long enough")).toEqual({ ok: true });
    expect(await c.signUp("test@example.com", "long enough")).toEqual({ error: "exists" });
    expect(await c.check("new@example.com")).toEqual({ account: "unconfirmed" });
    expect(await c.sendCode("new@example.com", "confirm")).toEqual({ ok: true });
    const [first, second] = fake.accounts.sentCodes.map((s) => s.code);
    // only the last code sent works
    if (first !== second) expect(await c.confirm("new@example.com", first!)).toEqual({ error: "wrong" });
    expect(await c.confirm("new@example.com", second!)).toEqual({ ok: true });
    expect(fake.accounts.sessions.has(token.value!)).toBe(true);
    expect(await c.check("new@example.com")).toEqual({ account: "active" });
  });

  it("a check keeps a rate limit's wait and an unreachable service's offline", async () => {
    fake.script("POST /account/check", { status: 429, headers: { "retry-after": "12" }, body: "{}" });
    expect(await client().c.check("a@example.com")).toEqual({ error: "rate", seconds: 12 });
    const offline = new SignInClient({ baseUrl: "http://127.0.0.1:9", fetch: () => Promise.reject(new TypeError("refused")) });
    expect(await offline.check("a@example.com")).toEqual({ error: "offline" });
    fake.script("POST /account/check", { status: 500, body: "{}" });
    expect(await client().c.check("a@example.com")).toEqual({ error: "server" });
  });

  it("lists the ways it knows, in its own order", async () => {
    fake.accounts.ways = ["microsoft", "google", "passkey"];
    expect(await client().c.ways()).toEqual(["google", "microsoft"]);
    fake.script("GET /account/sign-in-ways", { status: 500, body: "" });
    expect(await client().c.ways()).toEqual([]);
  });

  it("remembers the device's address, or says offline when unreachable with a device token", async () => {
    const { c, device } = client();
    expect(await c.remembered()).toBeNull();
    fake.accounts.devices.add("d1");
    device.value = "d1";
    expect(await c.remembered()).toEqual({ email: "test@example.com" });
    fake.script("GET /account/device", { status: 503, body: "{}" });
    expect(await c.remembered()).toEqual({ offline: true });
    fake.script("GET /account/device", { delayMs: 400 });
    expect(await c.remembered(100)).toEqual({ offline: true });
  });

  it.each([
    ["retry-after 0 and a message with 12 s", { "retry-after": "0" }, { message: "Try again in 12 s." }, 12],
    ["x-retry-after before retry-after, rounded up", { "x-retry-after": "2.2", "retry-after": "9" }, {}, 3],
    ["nothing to go by", {}, { message: "slow down" }, 60],
  ])("waits after a 429 with %s", async (_name, headers, body, seconds) => {
    fake.script("POST /auth/sign-in/email", { status: 429, body: JSON.stringify(body), headers });
    expect(await client().c.signIn("test@example.com", "x")).toEqual({ error: "rate", seconds });
  });

  it("answers server for a reset whose sign-in then answers 403, and passes offline on", async () => {
    fake.script("POST /auth/email-otp/reset-password", { status: 200, body: "{}" });
    fake.script("POST /auth/sign-in/email", { status: 403, body: JSON.stringify({ code: "EMAIL_NOT_VERIFIED" }) });
    expect(await client().c.resetPassword("test@example.com", "123456", "new pass")).toEqual({ error: "server" });
    fake.script("POST /auth/email-otp/reset-password", { status: 400, body: JSON.stringify({ code: "OTP_EXPIRED" }) });
    expect(await client().c.resetPassword("test@example.com", "1", "p")).toEqual({ error: "expired" });
    fake.script("POST /auth/email-otp/check-verification-otp", { status: 403, body: JSON.stringify({ message: "too many attempts" }) });
    expect(await client().c.checkResetCode("test@example.com", "1")).toEqual({ error: "spent" });
  });

  it("redeems the hand-off code with the verifier of the challenge it sent, storing the token", async () => {
    let opened = "";
    const { c, token } = client({
      handOff: {
        app: "desktop",
        site: "https://zuvo.test/",
        pkce: async () => {
          const verifier = b64url(Buffer.alloc(32, 7));
          return { verifier, challenge: b64url(createHash("sha256").update(verifier).digest()) };
        },
        run: async (url) => {
          opened = url;
          return fake.accounts.issueHandOffCode(new URL(url).searchParams.get("challenge")!);
        },
      },
    });
    expect(await c.social("google")).toEqual({ ok: true });
    expect(opened).toMatch(/^https:\/\/zuvo\.test\/app\/app-sign-in\?for=desktop&way=google&challenge=[A-Za-z0-9_-]{43}$/);
    expect(fake.accounts.redeems).toEqual([{ code: expect.any(String), verified: true }]);
    expect(fake.accounts.sessions.has(token.value!)).toBe(true);
  });

  it("gives expired for a refused code and cancelled for no code or an abort; a token arriving after the abort is dropped", async () => {
    const pkce = async () => ({ verifier: "v", challenge: "c" });
    expect(await client({ handOff: { app: "desktop", site: "https://s", pkce, run: async () => "unknown" } }).c.social("apple")).toEqual({ error: "expired" });
    expect(await client({ handOff: { app: "desktop", site: "https://s", pkce, run: async () => null } }).c.social("apple")).toEqual({ error: "cancelled" });
    const abort = new AbortController();
    const verifier = "v".repeat(43);
    const challenge = b64url(createHash("sha256").update(verifier).digest());
    fake.script("POST /auth/app-hand-off/redeem", { delayMs: 200 });
    const { c, token } = client({
      handOff: { app: "desktop", site: "https://s", pkce: async () => ({ verifier, challenge }), run: async () => fake.accounts.issueHandOffCode(challenge) },
    });
    const pending = c.social("microsoft", abort.signal);
    setTimeout(() => abort.abort(), 50);
    expect(await pending).toEqual({ error: "cancelled" });
    expect(token.value).toBeNull();
  });

  it("fails the sign-in when the session token can't be stored", async () => {
    const c = new SignInClient({ baseUrl: fake.url, token: memoryStore(null, true) });
    await expect(c.signIn("test@example.com", "correct horse")).rejects.toThrow("keyring locked");
  });

  it("carries a consent's query while it is valid, and otherwise signs in plainly with the consent address to go to", async () => {
    const soon = Math.floor(Date.now() / 1000) + 3;
    const query = `client_id=abc&prompt=login%20consent&sig=s&exp=${soon}&ba_iat=1`;
    const { c } = client({ oauthQuery: () => query });
    const r = await c.signIn("test@example.com", "correct horse");
    expect(r).toEqual({ ok: true, redirect: `${fake.url}/auth/oauth2/authorize?client_id=abc&prompt=consent` });
    const sent = [...fake.log].reverse().find((e) => e.path === "/auth/sign-in/email")!;
    expect(JSON.parse(sent.body)).not.toHaveProperty("oauth_query");
    expect(sent.headers["x-zuvo-connect"]).toBe("1");
    const later = `client_id=abc&exp=${soon + 600}`;
    await client({ oauthQuery: () => later }).c.signIn("test@example.com", "correct horse");
    expect(JSON.parse([...fake.log].reverse().find((e) => e.path === "/auth/sign-in/email")!.body)).toMatchObject({ oauth_query: later });
  });

  it("reads the rate seconds as the table says", () => {
    expect(signInRateSeconds(new Headers({ "retry-after": "-3" }), { message: "wait 7s" })).toBe(7);
  });
});

describe("ConsentClient", () => {
  it("lists consents with their scopes and disconnects one", async () => {
    const token = async () => "tok";
    fake.script("GET /auth/oauth2/get-consents", {
      status: 200,
      body: JSON.stringify([{ id: "c1", client_id: "abc", scopes: "read, write ask", createdAt: "2026-01-02T00:00:00Z" }, { id: "c2", clientId: "xyz", scopes: ["read"] }]),
    });
    const c = new ConsentClient({ baseUrl: fake.url, token });
    expect(await c.consents()).toEqual([
      { id: "c1", clientId: "abc", scopes: ["read", "write", "ask"], createdAt: new Date("2026-01-02T00:00:00Z") },
      { id: "c2", clientId: "xyz", scopes: ["read"], createdAt: null },
    ]);
    fake.script("GET /auth/oauth2/public-client", { status: 200, body: JSON.stringify({ client_name: "Helper", logo_uri: "https://i" }) });
    expect(await c.client("a b")).toEqual({ id: "a b", name: "Helper", icon: "https://i", uri: null });
    expect(fake.log.at(-1)!.headers.authorization).toBe("Bearer tok");
    fake.script("POST /auth/oauth2/delete-consent", { status: 200, body: "{}" });
    expect(await c.disconnect("c1")).toEqual({ ok: true });
    expect(await c.disconnect("c1")).toEqual({ error: "server" });
  });
});
