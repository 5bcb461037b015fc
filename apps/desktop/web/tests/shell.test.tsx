// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../src/bridge";
import { createOfflineClient } from "@zuvo/api-client";
import { createDesktopAdapter, type AdapterOptions } from "../src/shell/adapter";
import { UploadStateQueue } from "../src/upload";
import { useChromeState } from "../src/shell/chrome";
import { ThemeProvider, useTheme } from "../src/shell/theme";
import { KeyringUnreadable, authCode, createTokenStore, pkce, runHandOff, sessionHeldOrUnknown } from "../src/shell/tokens";
import { FakeTransport } from "./fake-transport";

afterEach(cleanup);

describe("theme", () => {
  beforeEach(() => localStorage.clear());
  function Probe({ onTheme }: { onTheme: (t: ReturnType<typeof useTheme>) => void }) {
    const t = useTheme();
    useEffect(() => {
      onTheme(t);
    });
    return null;
  }

  it.each([
    ["light", "light", "light"],
    ["dark", "dark", "dark"],
    ["blue", "system", "light"],
    [null, "system", "light"],
  ])("stored %s is %s, drawn %s", (stored, theme, resolved) => {
    if (stored !== null) localStorage.setItem("zuvo.theme", stored);
    let t!: ReturnType<typeof useTheme>;
    render(
      <ThemeProvider>
        <Probe onTheme={(x) => (t = x)} />
      </ThemeProvider>,
    );
    expect([t.theme, t.resolvedTheme]).toEqual([theme, resolved]);
    expect(document.documentElement.classList.contains(resolved)).toBe(true);
    expect(document.documentElement.style.colorScheme).toBe(resolved);
  });

  it("stores a choice and forgets it for the system's", () => {
    let t!: ReturnType<typeof useTheme>;
    render(
      <ThemeProvider>
        <Probe onTheme={(x) => (t = x)} />
      </ThemeProvider>,
    );
    act(() => t.setTheme("dark"));
    expect(localStorage.getItem("zuvo.theme")).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(document.documentElement.classList.contains("light")).toBe(false);
    act(() => t.setTheme("system"));
    expect(localStorage.getItem("zuvo.theme")).toBeNull();
    act(() => t.setTheme("sepia"));
    expect(t.theme).toBe("system");
  });
});

describe("tokens", () => {
  it("is unknown, not signed out, while the keyring fails: nothing is cached and the next read asks again", async () => {
    const fake = new FakeTransport();
    fake.failures.set("plugin:keyring|get_password", "no secret service");
    const store = createTokenStore("session", createBridge(fake), () => true);
    await expect(store.read()).rejects.toBeInstanceOf(KeyringUnreadable);
    expect(await sessionHeldOrUnknown(store)).toBe(true);
    fake.failures.delete("plugin:keyring|get_password");
    fake.answers.set("plugin:keyring|get_password", "tok");
    expect(await store.read()).toBe("tok");
    // Known now: cached, and a keyring failing later changes nothing.
    fake.failures.set("plugin:keyring|get_password", "gone");
    expect(await store.read()).toBe("tok");
    expect(fake.calls.filter((c) => c.command === "plugin:keyring|get_password")).toHaveLength(3);
    // A keyring that answers "none" is the one signed-out case.
    const empty = new FakeTransport();
    expect(await sessionHeldOrUnknown(createTokenStore("session", createBridge(empty), () => true))).toBe(false);
  });

  it("shares one slow lookup between readers; a token stored meanwhile wins over its answer", async () => {
    const fake = new FakeTransport();
    let answer!: (token: string | null) => void;
    fake.answers.set("plugin:keyring|get_password", () => new Promise((ok) => (answer = ok)));
    const store = createTokenStore("session", createBridge(fake), () => true);
    const reads = [store.read(), store.read()];
    await store.store("new");
    answer("old");
    expect(await Promise.all(reads)).toEqual(["new", "new"]);
    expect(await store.read()).toBe("new");
    expect(fake.calls.filter((c) => c.command === "plugin:keyring|get_password")).toHaveLength(1);
  });

  it("reads nothing outside the desktop shell", async () => {
    const fake = new FakeTransport();
    const store = createTokenStore("session", createBridge(fake), () => false);
    expect(await store.read()).toBeNull();
    await store.store("t");
    expect(await store.read()).toBe("t");
    expect(fake.calls).toEqual([]);
  });

  it("passes a failed session write to the caller, but not a failed delete or device write", async () => {
    const fake = new FakeTransport();
    fake.failures.set("plugin:keyring|set_password", "locked");
    fake.failures.set("plugin:keyring|delete_password", "locked");
    const bridge = createBridge(fake);
    fake.answers.set("plugin:keyring|get_password", "s0");
    const session = createTokenStore("session", bridge, () => true);
    expect(await session.read()).toBe("s0");
    await expect(session.store("s1")).rejects.toBe("locked");
    // The failed write leaves the cache as it was.
    expect(await session.read()).toBe("s0");
    await expect(session.store(null)).resolves.toBeUndefined();
    expect(await session.read()).toBeNull();
    await expect(createTokenStore("device", bridge, () => true).store("d1")).resolves.toBeUndefined();
    expect(fake.calls.map((c) => [c.command, c.args])).toEqual([
      ["plugin:keyring|get_password", { service: "app.zuvo", user: "session" }],
      ["plugin:keyring|set_password", { service: "app.zuvo", user: "session", password: "s1" }],
      ["plugin:keyring|delete_password", { service: "app.zuvo", user: "session" }],
      ["plugin:keyring|set_password", { service: "app.zuvo", user: "device", password: "d1" }],
    ]);
  });
});

describe("sign-in hand-off", () => {
  it.each([
    ["zuvo://auth?code=abc", "abc"],
    ["zuvo://auth/?state=1&code=abc", "abc"],
    ["zuvo://auth?code=", null],
    ["zuvo://auth", null],
    ["zuvo://authx?code=abc", null],
    ["zuvo://auth//?code=abc", null],
    ["https://auth?code=abc", null],
  ])("%s gives %s", (url, code) => {
    expect(authCode(url)).toBe(code);
  });

  it("answers the first link with a code, after opening the browser, and unsubscribes", async () => {
    const fake = new FakeTransport();
    const bridge = createBridge(fake);
    const answer = runHandOff(bridge, "https://site/app/app-sign-in?for=desktop", new AbortController().signal);
    await vi.waitFor(() => expect(fake.listening()).toContain("deep-link://new-url"));
    fake.emit("deep-link://new-url", ["zuvo://auth?state=x", "zuvo://auth/?code=abc"]);
    fake.emit("deep-link://new-url", ["zuvo://auth?code=later"]);
    expect(await answer).toBe("abc");
    expect(fake.calls.map((c) => c.command)).toEqual(["plugin:opener|open_url", "plugin:window|set_focus"]);
    await vi.waitFor(() => expect(fake.listening()).toEqual([]));
  });

  it("answers null on an abort and when the browser does not open", async () => {
    const fake = new FakeTransport();
    const bridge = createBridge(fake);
    const aborted = new AbortController();
    aborted.abort();
    expect(await runHandOff(bridge, "https://x", aborted.signal)).toBeNull();
    const ctl = new AbortController();
    const waiting = runHandOff(bridge, "https://x", ctl.signal);
    await vi.waitFor(() => expect(fake.listening()).toContain("deep-link://new-url"));
    ctl.abort();
    fake.emit("deep-link://new-url", ["zuvo://auth?code=abc"]);
    expect(await waiting).toBeNull();
    fake.failures.set("plugin:opener|open_url", "refused");
    expect(await runHandOff(bridge, "https://x", new AbortController().signal)).toBeNull();
  });

  it("makes an S256 pair", async () => {
    const { verifier, challenge } = await pkce();
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
    expect(Buffer.from(challenge, "base64url")).toEqual(Buffer.from(digest));
  });
});

describe("adapter", () => {
  function adapter(inShell: boolean, fake = new FakeTransport(), openWindow = vi.fn(), service: Partial<Pick<AdapterOptions, "hasService" | "speechUrl" | "assistant" | "serviceBase">> = {}) {
    return {
      fake,
      openWindow,
      a: createDesktopAdapter({
        bridge: createBridge(fake),
        inShell: () => inShell,
        client: createOfflineClient(),
        hasService: false,
        ...service,
        uploads: { queue: new UploadStateQueue({ bridge: createBridge(fake), storage: null }), runner: null },
        website: "",
        reportError: () => {},
        openWindow,
      }),
    };
  }

  it.each([
    ["https://example.test/a", true],
    ["http://example.test", true],
    ["mailto:someone@example.test", true],
    ["ftp://example.test", false],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["zuvo://auth", false],
  ])("openExternal(%s) opens: %s", async (url, opens) => {
    const inShell = adapter(true);
    inShell.a.openExternal!(url);
    expect(inShell.fake.calls.map((c) => c.args)).toEqual(opens ? [{ url }] : []);
    const browser = adapter(false);
    browser.a.openExternal!(url);
    expect(browser.openWindow.mock.calls).toEqual(opens ? [[url]] : []);
  });

  it("names the MCP address from the service's address and has no answer stream without a service", () => {
    expect(adapter(true, undefined, undefined, { serviceBase: "https://api.example.test/" }).a.mcpAddress).toBe("https://mcp.example.test");
    expect(adapter(true, undefined, undefined, { serviceBase: "https://127.0.0.1:4443" }).a.mcpAddress).toBe("https://127.0.0.1:4443/mcp");
    expect(adapter(true).a.mcpAddress).toBeUndefined();
    const stream = async function* () {};
    expect(adapter(true, undefined, undefined, { assistant: stream }).a.assistant).toBeUndefined();
    expect(adapter(true, undefined, undefined, { assistant: stream, hasService: true }).a.assistant).toBe(stream);
  });

  it("hands each deep link to the connectors' return listener until it unsubscribes, and none outside the shell", async () => {
    const fake = new FakeTransport();
    const got: string[] = [];
    const off = adapter(true, fake).a.onConnectReturn!((u) => got.push(u));
    await vi.waitFor(() => expect(fake.listening()).toContain("deep-link://new-url"));
    fake.emit("deep-link://new-url", ["zuvo://connect?service=slack&result=connected", 7, "zuvo://auth?code=abc"]);
    expect(got).toEqual(["zuvo://connect?service=slack&result=connected", "zuvo://auth?code=abc"]);
    off();
    await vi.waitFor(() => expect(fake.listening()).toEqual([]));
    const browser = new FakeTransport();
    adapter(false, browser).a.onConnectReturn!(() => {})();
    expect(browser.listening()).toEqual([]);
  });

  it("gives the live recording adapter only inside the desktop shell", () => {
    const inside = adapter(true).a.live;
    expect(inside).toMatchObject({ recordsMore: true, meetingSound: expect.any(Function), finish: expect.any(Function) });
    expect(inside!.beforeSignOut).toBeUndefined(); // no upload runner without a service
    expect(adapter(false).a.live).toBeUndefined();
  });

  it("offers voice typing only with a service, pointed at the build's own speech host when it has one", () => {
    expect(adapter(true).a.dictation).toBeUndefined();
    expect(adapter(true, undefined, undefined, { hasService: true }).a.dictation).toEqual({});
    expect(adapter(false, undefined, undefined, { hasService: true, speechUrl: "wss://127.0.0.1:9/transcribe-websocket" }).a.dictation).toEqual({
      speechUrl: "wss://127.0.0.1:9/transcribe-websocket",
    });
  });

  it("saves a file under its encoded name and shows it in the file manager", async () => {
    const fake = new FakeTransport();
    fake.answers.set("save_download", "/home/u/Downloads/Notes · 1 2.txt");
    const { a } = adapter(true, fake);
    await a.saveFile!("Notes · 1/2.txt", new Blob(["hi"]));
    expect(fake.calls[0]!.options).toEqual({ headers: { "x-file-name": "Notes%20%C2%B7%201%2F2.txt" } });
    expect(fake.calls[1]).toMatchObject({ command: "plugin:opener|reveal_item_in_dir", args: { paths: ["/home/u/Downloads/Notes · 1 2.txt"] } });
    expect(adapter(false).a.saveFile).toBeUndefined();
  });
});

describe("window chrome", () => {
  it("starts unframed on Linux and applies only the latest query's answer", async () => {
    const resolvers: Array<(v: boolean) => void> = [];
    const pending = () => new Promise<boolean>((r) => resolvers.push(r));
    const win = {
      isDecorated: pending,
      isMaximized: () => Promise.resolve(false),
      isFullscreen: () => Promise.resolve(false),
    } as never;
    const seen: boolean[] = [];
    function Probe() {
      seen.push(useChromeState(win, () => {}, "X11; Linux x86_64").framed);
      return null;
    }
    const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => {
      cb(0);
      return 1;
    });
    render(<Probe />);
    expect(seen.at(-1)).toBe(false);
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(resolvers).toHaveLength(2);
    await act(async () => resolvers[1]!(true));
    expect(seen.at(-1)).toBe(true);
    await act(async () => resolvers[0]!(false)); // the older answer comes late: ignored
    expect(seen.at(-1)).toBe(true);
    raf.mockRestore();
  });

  it("starts framed on a Mac and reports a failed query", async () => {
    const report = vi.fn();
    const win = { isDecorated: () => Promise.reject(new Error("no window")), isMaximized: () => Promise.resolve(false), isFullscreen: () => Promise.resolve(false) } as never;
    let framed: boolean | undefined;
    function Probe() {
      framed = useChromeState(win, report, "Macintosh; Intel Mac OS X").framed;
      return null;
    }
    render(<Probe />);
    await vi.waitFor(() => expect(report).toHaveBeenCalledWith(expect.any(Error), "window.state"));
    expect(framed).toBe(true);
  });
});
