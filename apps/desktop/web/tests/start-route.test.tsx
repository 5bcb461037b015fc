// @vitest-environment happy-dom
// The main window's start route: the welcome screen until the keyring answers with a session, and
// a keyring that fails or answers late never signs out nor moves a page the user has moved on.
import { act, cleanup, render } from "@testing-library/react";
import { RouterProvider, useRouter, type AppRouter } from "@zuvo/app";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../src/bridge";
import { startRoute, useStartRoute } from "../src/shell/start-route";
import { createTokenStore, type TokenStore } from "../src/shell/tokens";
import { FakeTransport } from "./fake-transport";

afterEach(cleanup);
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function mount(session: TokenStore | null, hasService = true) {
  const router: { current: AppRouter | null } = { current: null };
  function Probe() {
    useStartRoute(session);
    router.current = useRouter();
    return null;
  }
  render(
    <RouterProvider initial={startRoute(hasService)}>
      <Probe />
    </RouterProvider>,
  );
  return router;
}

/** A keyring whose lookups the test answers: each `get_password` waits for `settle`. */
function slowKeyring() {
  const fake = new FakeTransport();
  const pending: Array<{ ok: (v: unknown) => void; fail: (e: unknown) => void }> = [];
  fake.answers.set("plugin:keyring|get_password", () => new Promise((ok, fail) => pending.push({ ok, fail })));
  const session = createTokenStore("session", createBridge(fake), () => true);
  const lookups = () => fake.calls.filter((c) => c.command === "plugin:keyring|get_password").length;
  return { session, pending, lookups };
}

const settle = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

describe("start route", () => {
  it.each([
    ["a session held", "tok", "/app"],
    ["no session", null, "/app/welcome"],
  ])("with %s lands on %s", async (_, token, route) => {
    const k = slowKeyring();
    const router = mount(k.session);
    expect(router.current!.pathname).toBe("/app/welcome");
    k.pending[0]!.ok(token);
    await settle();
    expect(router.current!.pathname).toBe(route);
  });

  it("waits out a keyring that answers after 10 s without signing out", async () => {
    const k = slowKeyring();
    const router = mount(k.session);
    await settle(10_000);
    expect(router.current!.pathname).toBe("/app/welcome");
    expect(k.lookups()).toBe(1);
    k.pending[0]!.ok("tok");
    await settle();
    expect(router.current!.pathname).toBe("/app");
  });

  it("asks a failing keyring again, and goes on once it answers", async () => {
    const k = slowKeyring();
    const router = mount(k.session);
    k.pending[0]!.fail("no secret service");
    await settle(999);
    expect(k.lookups()).toBe(1);
    await settle(1);
    expect(k.lookups()).toBe(2);
    k.pending[1]!.fail("no secret service");
    await settle(2_000);
    expect(k.lookups()).toBe(3);
    expect(router.current!.pathname).toBe("/app/welcome");
    k.pending[2]!.ok("tok");
    await settle();
    expect(router.current!.pathname).toBe("/app");
  });

  it("leaves a page the tray moved on while the keyring was slow", async () => {
    const k = slowKeyring();
    const router = mount(k.session);
    act(() => router.current!.push("/app/record"));
    k.pending[0]!.ok("tok");
    await settle();
    expect(router.current!.pathname).toBe("/app/record");
  });
});
