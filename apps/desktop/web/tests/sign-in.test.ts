// The adapter's sign-in keys against the fake service's account endpoints, with the keyring and
// the deep links of a fake bridge transport.
import { createRpcClient } from "@zuvo/api-client";
import { startFakeService, type FakeService } from "@zuvo/fake-service";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { createBridge } from "../src/bridge";
import { createSignInKeys, sessionCallOptions, type SignInKeys } from "../src/shell/adapter";
import { createTokenStore } from "../src/shell/tokens";
import { FakeTransport } from "./fake-transport";

let fake: FakeService;
beforeAll(async () => {
  fake = await startFakeService();
});
afterAll(() => fake.close());

const WEBSITE = "https://zuvo.example";

/** The keys as the desktop builds them, over a keyring that remembers what it is given. */
function desktop(base = fake.url) {
  const transport = new FakeTransport();
  const keyring = new Map<string, string>();
  const args = (call: { args: unknown }) => call.args as { user: string; password?: string };
  transport.answers.set("plugin:keyring|get_password", (call: { args: unknown }) => keyring.get(args(call).user) ?? null);
  transport.answers.set("plugin:keyring|set_password", (call: { args: unknown }) => void keyring.set(args(call).user, args(call).password!));
  transport.answers.set("plugin:keyring|delete_password", (call: { args: unknown }) => void keyring.delete(args(call).user));
  const bridge = createBridge(transport);
  const session = createTokenStore("session", bridge, () => true);
  const device = createTokenStore("device", bridge, () => true);
  const order: string[] = [];
  const signedOut = vi.fn(() => void order.push("signed out"));
  const storeSession = vi.fn(async (token: string | null) => {
    await session.store(token);
    order.push(`stored ${token === null ? "null" : "token"}`);
  });
  const keys = createSignInKeys({ base, website: WEBSITE, shell: bridge, session, device, storeSession, language: () => "de", signedOut });
  return { transport, keyring, session, keys: keys as SignInKeys, signedOut, storeSession, order };
}

const signedIn = (token: string | undefined) => token !== undefined && fake.accounts.sessions.has(token);

describe("sign-in keys", () => {
  it("are absent without a service", () => {
    expect(createSignInKeys({ base: "", website: WEBSITE, shell: createBridge(new FakeTransport()), session: null!, device: null!, language: () => "en", signedOut: () => {} })).toEqual({});
  });

  it("sign in with a password into the keyring, send the tokens and the language, and sign out", async () => {
    const d = desktop();
    expect(await d.keys.signIn.signIn(fake.accounts.email, fake.accounts.password)).toEqual({ ok: true });
    const token = d.keyring.get("session");
    expect(signedIn(token)).toBe(true);
    expect(fake.accounts.devices.has(d.keyring.get("device")!)).toBe(true);
    expect(d.storeSession).toHaveBeenCalledWith(token);
    // Later calls carry the session, the device token and the language; consent calls the session.
    expect(await d.keys.signIn.remembered()).toEqual({ email: fake.accounts.email });
    expect(fake.log.at(-1)!.headers).toMatchObject({ authorization: `Bearer ${token}`, "x-zuvo-device": d.keyring.get("device"), "x-zuvo-lang": "de" });
    expect(await d.keys.oauth.session()).toEqual({ email: fake.accounts.email, name: "Test User" });

    await d.keys.auth.signOut();
    expect(signedIn(token)).toBe(false);
    expect(d.keyring.has("session")).toBe(false);
    expect(d.keyring.has("device")).toBe(true);
    expect(d.order).toEqual(["stored token", "stored null", "signed out"]);
    expect(await d.keys.signIn.hasSession()).toBe(false);
  });

  it("sign in through the browser: the website's code comes back as a zuvo://auth link and is redeemed", async () => {
    const d = desktop();
    const result = d.keys.signIn.social("google");
    await vi.waitFor(() => expect(d.transport.calls.some((c) => c.command === "plugin:opener|open_url")).toBe(true));
    const opened = new URL((d.transport.calls.find((c) => c.command === "plugin:opener|open_url")!.args as { url: string }).url);
    expect(`${opened.origin}${opened.pathname}`).toBe(`${WEBSITE}/app/app-sign-in`);
    expect([...opened.searchParams.keys()]).toEqual(["for", "way", "challenge"]);
    expect(opened.searchParams.get("for")).toBe("desktop");
    // The website signs the user in and opens the link with a code bound to the challenge.
    const code = fake.accounts.issueHandOffCode(opened.searchParams.get("challenge")!);
    d.transport.emit("deep-link://new-url", ["zuvo://auth?code=", `zuvo://auth/?code=${code}`]);
    expect(await result).toEqual({ ok: true });
    expect(fake.accounts.redeems.at(-1)).toEqual({ code, verified: true });
    expect(signedIn(d.keyring.get("session"))).toBe(true);
    expect(d.storeSession).toHaveBeenCalledTimes(1);
  });

  it("delete the account's session even when the service and the keyring fail", async () => {
    const d = desktop("http://127.0.0.1:9");
    await d.session.store("s1");
    d.transport.failures.set("plugin:keyring|delete_password", "locked");
    await d.keys.auth.deleteAccount();
    expect(await d.session.read()).toBeNull();
    expect(d.signedOut).toHaveBeenCalledTimes(1);
  });
});

describe("the service client's session", () => {
  it("takes a keyring that can't be read for offline, not signed out: nothing is sent, and the next call reads it again", async () => {
    const d = desktop();
    d.keyring.set("session", "s1");
    d.transport.failures.set("plugin:keyring|get_password", "org.freedesktop.secrets was not provided");
    const client = createRpcClient({ baseUrl: fake.url, ...sessionCallOptions({ session: d.session, signedOut: d.signedOut }) });
    const sent = fake.log.length;
    await expect(client.me.get({})).rejects.toMatchObject({ kind: "network" });
    expect(fake.log.length).toBe(sent);
    d.transport.failures.delete("plugin:keyring|get_password");
    await client.me.get({});
    expect(fake.log.at(-1)!.headers.authorization).toBe("Bearer s1");
    expect(d.signedOut).not.toHaveBeenCalled();
    expect(d.keyring.get("session")).toBe("s1");
  });

  it("sends the keyring's token, keeps a renewed one, and signs out on an unauthorised answer", async () => {
    const d = desktop();
    await d.session.store("s1");
    const client = createRpcClient({ baseUrl: fake.url, ...sessionCallOptions({ session: d.session, signedOut: d.signedOut }) });
    fake.script("me.get", { headers: { "set-auth-token": "s2" }, answer: { ...fake.state.profile } }, { unauthorized: true });
    await client.me.get({});
    expect(fake.log.at(-1)!.headers.authorization).toBe("Bearer s1");
    await vi.waitFor(() => expect(d.keyring.get("session")).toBe("s2"));
    await expect(client.me.get({})).rejects.toMatchObject({ kind: "unauthorized" });
    await vi.waitFor(() => expect(d.signedOut).toHaveBeenCalledTimes(1));
    expect(d.keyring.has("session")).toBe(false);
    expect(await d.session.read()).toBeNull();
  });
});
