import { describe, expect, it, vi } from "vitest";
import { CONNECT_REFRESH_MS, availableNoteProviders, knownRows, refreshAfterConnect, sendState } from "../src/settings/sections/connector-logic";
import { formatUsd, isFresh, keyRefusal, logBand, parseWeeklyCap, scopeSummary } from "../src/settings/sections/developer-logic";

describe("weekly cap", () => {
  it.each([
    ["", { ok: true, value: null }],
    ["  ", { ok: true, value: null }],
    ["0", { ok: true, value: 0 }],
    ["99.999", { ok: true, value: 100 }],
    ["1.005", { ok: true, value: 1.01 }],
    ["12.344", { ok: true, value: 12.34 }],
    [".5", { ok: true, value: 0.5 }],
    ["100000", { ok: true, value: 100_000 }],
    // checked before rounding: this would round to 100,000.00
    ["100000.001", { ok: false }],
    ["100000.01", { ok: false }],
    ["-1", { ok: false }],
    ["1e3", { ok: false }],
    ["ten", { ok: false }],
    ["12,5", { ok: false }],
  ])("%j → %j", (typed, expected) => {
    expect(parseWeeklyCap(typed)).toEqual(expected);
  });
});

describe("key summaries and money", () => {
  it.each([
    [["recordings:read", "todos:read", "calendar:read"], { kind: "read" }],
    [["calendar:read", "todos:read", "recordings:read"], { kind: "read" }],
    [["recordings:read", "todos:read", "calendar:read", "recordings:write", "todos:write", "calendar:write", "webhooks"], { kind: "read_write" }],
    [["recordings:read", "recordings:write", "audio:read", "todos:read", "todos:write", "calendar:read", "calendar:write", "ask", "webhooks"], { kind: "everything" }],
    [["recordings:read", "todos:read"], { kind: "count", n: 2 }],
    [["recordings:read", "todos:read", "calendar:read", "ask"], { kind: "count", n: 4 }],
  ])("%j", (scopes, expected) => {
    expect(scopeSummary(scopes)).toEqual(expected);
  });

  it.each([
    [12, "$12.00"],
    [0.5, "$0.50"],
    [0.0042, "$0.0042"],
    [1234.5, "$1,234.50"],
    [-3.1, "-$3.10"],
  ])("%d reads %s", (amount, text) => {
    expect(formatUsd(amount)).toBe(text);
  });
});

describe("key actions", () => {
  it("counts a sign-in as fresh only before the service's freshUntil", () => {
    const now = Date.parse("2026-05-01T10:00:00Z");
    expect(isFresh("2026-05-01T10:05:00Z", now)).toBe(true);
    expect(isFresh("2026-05-01T10:00:00Z", now)).toBe(false);
    expect(isFresh(null, now)).toBe(false);
    expect(isFresh("not a date", now)).toBe(false);
  });

  it.each([
    [{ error: "forbidden", message: "fresh_sign_in" }, "fresh"],
    [{ error: "forbidden", message: "only the organization's owner makes its keys" }, "owner"],
    [{ error: "forbidden", message: "a paid plan or wallet money is needed" }, "payment"],
    [{ error: "limit", message: "25 keys" }, "limit"],
    [{ error: "invalid", message: "name: too long" }, null],
  ])("%j means %s", (refusal, meaning) => {
    expect(keyRefusal(refusal)).toBe(meaning);
  });

  it.each([
    [200, "ok"],
    [302, "ok"],
    [404, "client"],
    [429, "client"],
    [500, "server"],
    [503, "server"],
  ])("status %d is %s", (status, band) => {
    expect(logBand(status)).toBe(band);
  });
});

describe("connectors", () => {
  it("leaves out providers this build doesn't know and answers that aren't lists", () => {
    expect([...availableNoteProviders(["slack", "teams", "", null, 3, "hubspot"])]).toEqual(["slack", "hubspot"]);
    expect(availableNoteProviders({ error: "unavailable" }).size).toBe(0);
    expect(knownRows([{ provider: "slack" }, { provider: "teams" }, { provider: null }], ["slack", "notion"])).toEqual([{ provider: "slack" }]);
  });

  it("refreshes every 3 s and stops after 20 tries, so a connection done at 70 s waits for a later read", () => {
    vi.useFakeTimers();
    try {
      const refresh = vi.fn();
      refreshAfterConnect(refresh);
      vi.advanceTimersByTime(CONNECT_REFRESH_MS - 1);
      expect(refresh).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(refresh).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(57_000);
      expect(refresh).toHaveBeenCalledTimes(20);
      vi.advanceTimersByTime(70_000);
      expect(refresh).toHaveBeenCalledTimes(20);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("stops refreshing when stopped", () => {
    vi.useFakeTimers();
    try {
      const refresh = vi.fn();
      const stop = refreshAfterConnect(refresh);
      vi.advanceTimersByTime(6_000);
      stop();
      vi.advanceTimersByTime(60_000);
      expect(refresh).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [{ status: "broken", place: { id: "c" }, provider: "slack" }, { status: "sent" }, "broken"],
    [{ status: "ok", place: null, provider: "slack" }, undefined, "noTarget"],
    [{ status: "lost", place: { id: "c" }, provider: "notion" }, undefined, "noTarget"],
    [{ status: "ok", place: null, provider: "hubspot" }, undefined, "ready"],
    [{ status: "ok", place: { id: "c" }, provider: "slack" }, { status: "sent" }, "sent"],
    [{ status: "ok", place: { id: "c" }, provider: "slack" }, { status: "queued" }, "waiting"],
    [{ status: "ok", place: { id: "c" }, provider: "slack" }, { status: "failed" }, "failed"],
  ])("send state of %j with %j is %s", (connection, delivery, state) => {
    expect(sendState(connection, delivery)).toBe(state);
  });
});
