import { describe, expect, it } from "vitest";
import { makeAssistantStream, makeServiceClient, serviceAddress, speechAddress, websiteAddress } from "../src/services";

describe("service of the build", () => {
  it("has no service without an address, and answers offline", async () => {
    expect(serviceAddress("")).toBe("");
    expect(serviceAddress(undefined)).toBe("");
    const client = makeServiceClient({}, "");
    expect(await client.me.get()).toEqual({ error: "unavailable", message: "Not connected to the server yet" });
  });

  it("reaches the host over https when one is set", () => {
    expect(serviceAddress("api.example.test:8443")).toBe("https://api.example.test:8443");
  });

  it("takes the test build's hosts only when the build has none", () => {
    const g = globalThis as { __ZUVO_E2E_HOSTS__?: unknown };
    try {
      g.__ZUVO_E2E_HOSTS__ = { api: "127.0.0.1:4443", website: 7, speech: "127.0.0.1:4443" };
      expect(serviceAddress()).toBe("https://127.0.0.1:4443");
      expect(speechAddress()).toBe("wss://127.0.0.1:4443/transcribe-websocket");
      expect(websiteAddress()).toBe("");
      expect(serviceAddress("api.example.test")).toBe("https://api.example.test");
    } finally {
      delete g.__ZUVO_E2E_HOSTS__;
    }
    expect(serviceAddress()).toBe("");
  });

  it("names the speech endpoint only for a speech host of its own", () => {
    expect(speechAddress("")).toBeUndefined();
    expect(speechAddress(undefined)).toBeUndefined();
    expect(speechAddress("127.0.0.1:8443")).toBe("wss://127.0.0.1:8443/transcribe-websocket");
  });

  it("streams answers only with a service, carrying the session's token", async () => {
    expect(makeAssistantStream({}, "")).toBeUndefined();
    const seen: Array<{ url: string; auth: string | null }> = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (async (url: string, init: RequestInit) => {
      seen.push({ url, auth: new Headers(init.headers).get("authorization") });
      return new Response("data: {\"type\":\"done\"}\n\n", { status: 200 });
    }) as typeof fetch;
    try {
      const ask = makeAssistantStream({ token: () => "session-token" }, "api.example.test")!;
      const events = [];
      for await (const e of ask({ message: "hi", recordingId: null })) events.push(e);
      expect(events).toEqual([{ type: "done" }]);
      expect(seen).toEqual([{ url: "https://api.example.test/assistant/chat", auth: "Bearer session-token" }]);
    } finally {
      globalThis.fetch = realFetch;
    }
  });
});
