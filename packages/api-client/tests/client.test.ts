import { describe, expect, it, vi } from "vitest";
import type { FakeService } from "@zuvo/fake-service";
import { withFakeService } from "./fake";
import { ApiError, createOfflineClient, createRpcClient, createStandbyClient, decodeRpc, encodeRpc, type Transfer } from "../src/index";

let fake: FakeService;
withFakeService((f) => (fake = f));

function client(extra: Partial<Parameters<typeof createRpcClient>[0]> = {}) {
  const transfers: Transfer[] = [];
  const events: string[] = [];
  const c = createRpcClient({
    baseUrl: fake.url + "//",
    onTransfer: (t) => transfers.push(t),
    onUnauthorized: () => events.push("unauthorized"),
    ...extra,
  });
  return { c, transfers, events };
}

async function failure(promise: Promise<unknown>): Promise<ApiError> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ApiError);
  return error as ApiError;
}

describe("codec", () => {
  it("escapes dollar keys and carries dates and undefined array elements", () => {
    const when = new Date("2026-01-27T09:30:00.000Z");
    const value = { $type: 1, $$x: 2, when, list: [1, undefined, 3], gone: undefined, bad: new Date(NaN), nested: { $date: "not a date" } };
    const text = encodeRpc(value);
    expect(JSON.parse(text)).toEqual({
      $$type: 1,
      $$$x: 2,
      when: { $date: "2026-01-27T09:30:00.000Z" },
      list: [1, { $undefined: true }, 3],
      bad: { $date: null },
      nested: { $$date: "not a date" },
    });
    const back = decodeRpc(text) as typeof value;
    expect(back.list).toHaveLength(3);
    expect(1 in back.list).toBe(true);
    expect(Number.isNaN(back.bad.getTime())).toBe(true);
    expect({ ...back, bad: null }).toStrictEqual({ $type: 1, $$x: 2, when, list: [1, undefined, 3], bad: null, nested: { $date: "not a date" } });
    expect(encodeRpc(undefined)).toBe("null");
    // {"$undefined": true} is a marker only inside arrays.
    expect(decodeRpc('{"a":{"$undefined":true}}')).toEqual({ a: { $undefined: true } });
  });

  it.each([
    [{ tags: new Set([1]) }, 'RPC codec: cannot encode a Set (key "tags")'],
    [{ a: [{ m: new Map() }] }, 'RPC codec: cannot encode a Map (key "m")'],
    [{ n: 10n }, 'RPC codec: cannot encode a bigint (key "n")'],
    [{ bytes: new Uint8Array(2) }, 'RPC codec: cannot encode binary data (key "bytes")'],
    [{ view: new DataView(new ArrayBuffer(1)) }, 'RPC codec: cannot encode binary data (key "view")'],
  ])("refuses %o", (value, message) => {
    expect(() => encodeRpc(value)).toThrow(new TypeError(message));
  });
});

describe("RPC client against the fake service", () => {
  it("posts the input and brings dates back as dates", async () => {
    const { c, transfers } = client({ token: () => "tok-1" });
    const key = await c.keys.current();
    expect(key.validUntil).toBeInstanceOf(Date);
    const [request] = fake.log;
    expect(request!.path).toBe("/rpc/keys/current");
    expect(request!.body).toBe("{}");
    expect(request!.headers.authorization).toBe("Bearer tok-1");
    expect(request!.headers["content-type"]).toBe("application/json");
    expect(transfers).toEqual([{ kind: "call", up: 2, down: expect.any(Number) }]);
  });

  it("sends only content-type without a token, and includes no authorization", async () => {
    const { c } = client({ token: () => null });
    await c.me.get();
    const headers = fake.log[0]!.headers;
    expect(headers.authorization).toBeUndefined();
    expect(headers["content-type"]).toBe("application/json");
  });

  it("chooses credentials by token", async () => {
    const seen: RequestInit[] = [];
    const spy = (input: string, init: RequestInit) => {
      seen.push(init);
      return fetch(input, init);
    };
    await client({ fetch: spy, token: () => "t" }).c.me.get();
    await client({ fetch: spy }).c.me.get();
    expect(seen.map((i) => i.credentials)).toEqual(["omit", "include"]);
    expect(seen.map((i) => Object.keys(i.headers as object))).toEqual([["content-type", "authorization"], ["content-type"]]);
  });

  it("counts UTF-8 bytes both ways", async () => {
    const name = "Zoë 🎙 فارسی";
    fake.script("me.get", { answer: { ...fake.state.profile, name } });
    const { c, transfers } = client();
    await c.me.updateProfile({ name });
    await c.me.get();
    const upBody = fake.log[0]!.body;
    expect(transfers[0]!.up).toBe(Buffer.byteLength(upBody));
    expect(transfers[0]!.up).toBeGreaterThan(upBody.length);
    expect(transfers[1]!.down).toBe(Buffer.byteLength(encodeRpc({ ...fake.state.profile, name })));
  });

  it("answers refusals below 500 and raises them from 500", async () => {
    const body = { error: "forbidden", message: "owners only" };
    fake.script("workspaces.leave", { status: 403, answer: body }, { status: 503, answer: body }, { status: 500, answer: { oops: 1 }, unchecked: true });
    const { c } = client();
    const input = { organizationId: "018bcfe5-6800-745c-b58c-edad021b883d" };
    expect(await c.workspaces.leave(input)).toEqual(body);
    const e503 = await failure(c.workspaces.leave(input));
    expect([e503.kind, e503.status, e503.message]).toEqual(["server", 503, "owners only"]);
    const e500 = await failure(c.workspaces.leave(input));
    expect([e500.kind, e500.status, e500.message, e500.name]).toEqual(["server", 500, "HTTP 500", "ApiError"]);
  });

  it("reads empty and unreadable bodies", async () => {
    fake.script("me.get", { body: "" }, { body: "<html>hi</html>" }, { status: 404, body: "" });
    const { c } = client();
    expect(await c.me.get()).toBeUndefined();
    const html = await failure(c.me.get());
    expect([html.kind, html.status, html.message]).toEqual(["server", 200, "not JSON (200)"]);
    expect((await failure(c.me.get())).message).toBe("HTTP 404");
  });

  it("refuses a bad input with the key path first", async () => {
    const { c } = client();
    const answer = await c.recordings.pieceUrl({ id: "018bcfe5-6800-745c-b58c-edad021b883d", deviceId: "018bcfe5-6800-745c-b58c-edad021b883d", run: 0, seq: 620, bytes: 1, mime: "audio/ogg;codecs=opus" });
    expect(answer).toMatchObject({ error: "invalid", message: expect.stringMatching(/^seq: /) });
  });

  it("on 401 reports down 0, calls the hook, then raises", async () => {
    fake.script("me.get", { unauthorized: true });
    const order: string[] = [];
    const { c } = client({ onTransfer: (t) => order.push(`transfer ${t.down}`), onUnauthorized: () => order.push("hook") });
    const error = await failure(c.me.get());
    expect([error.kind, error.status, error.message]).toEqual(["unauthorized", 401, "signed out"]);
    expect(order).toEqual(["transfer 0", "hook"]);
  });

  it("with a token required sends nothing without one, and tells no sign-out: there is no session to drop", async () => {
    let token: string | null = null;
    const { c, transfers, events } = client({ tokenRequired: true, token: () => token });
    const error = await failure(c.recordings.liveKey({ id: "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b" }));
    expect([error.kind, error.status]).toEqual(["unauthorized", 0]);
    expect([fake.log.length, transfers.length, events]).toEqual([0, 0, []]);
    token = "t";
    await c.me.get();
    expect(fake.log.map((e) => e.headers.authorization)).toEqual(["Bearer t"]);
  });

  it("hands a renewed token on", async () => {
    fake.script("me.get", { answer: fake.state.profile, headers: { "set-auth-token": "renewed" } });
    const tokens: string[] = [];
    await client({ onToken: (t) => tokens.push(t) }).c.me.get();
    expect(tokens).toEqual(["renewed"]);
  });

  it("raises network for a dropped connection, a refused port and a timeout", async () => {
    fake.script("me.get", { drop: true }, { delayMs: 400, answer: fake.state.profile });
    const { c, transfers } = client({ timeoutMs: 150 });
    const dropped = await failure(c.me.get());
    expect([dropped.kind, dropped.status]).toEqual(["network", 0]);
    const late = await failure(c.me.get());
    expect([late.kind, late.status]).toEqual(["network", 0]);
    expect(transfers.map((t) => t.down)).toEqual([0, 0]);
    const nowhere = createRpcClient({ baseUrl: "http://127.0.0.1:1" });
    expect((await failure(nowhere.me.get())).kind).toBe("network");
  });

  it("raises network when the body stalls half-way past the timeout", async () => {
    fake.script("me.get", { stall: true, answer: fake.state.profile });
    const { c } = client({ timeoutMs: 300 });
    const error = await failure(c.me.get());
    expect([error.kind, error.status]).toEqual(["network", 0]);
  });

  it("raises a TypeError before sending what the codec refuses", async () => {
    const { c } = client();
    await expect(c.me.updateProfile({ name: 1n } as never)).rejects.toThrow(TypeError);
    expect(fake.log).toHaveLength(0);
  });

  it("never passes for a promise", async () => {
    const { c } = client();
    const anyClient = c as unknown as Record<PropertyKey, unknown>;
    expect(anyClient.then).toBeUndefined();
    expect(anyClient[Symbol.iterator]).toBeUndefined();
    expect((c.me as unknown as Record<string, unknown>).then).toBeUndefined();
    expect(await Promise.resolve(c)).toBe(c);
    expect(c.me.get).toBe(c.me.get);
  });
});

describe("clients without a service", () => {
  it("answers the canned values offline", async () => {
    const offline = createOfflineClient();
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    const id = "018bcfe5-6800-745c-b58c-edad021b883d";
    expect(await offline.workspaces.list()).toEqual([{ organizationId: null, name: "Personal", role: null, seat: false, active: true }]);
    expect(await offline.recordings.list({})).toEqual({ items: [], nextCursor: null });
    expect(await offline.recordings.get({ id })).toEqual({ error: "not_found" });
    expect(await offline.recordings.statuses({ ids: [id] })).toEqual([{ id, status: null, deleted: true }]);
    for (const list of [offline.calendar.list({ from: "2026-01-01", to: "2026-01-02" }), offline.todos.list({}), offline.me.places(), offline.folders.list({ organizationId: null })]) {
      expect(await list).toEqual([]);
    }
    expect(await offline.notifications.unreadCount()).toEqual({ count: 0 });
    expect(await offline.me.get()).toEqual({ error: "unavailable", message: "Not connected to the server yet" });
    expect((offline as unknown as Record<string, unknown>).then).toBeUndefined();
    expect(await createStandbyClient().recordings.list({})).toEqual({ error: "unavailable" });
    expect(fetchSpy).not.toHaveBeenCalled();
    fetchSpy.mockRestore();
  });
});
