// The live transcript's session in Debian's Chromium, over the real speech SDK and a real
// WebSocket to the fake service's speech endpoint (TLS on 127.0.0.1): what goes over the wire,
// the back-off between attempts on the page's fake clock, a pause and resume, and a refusal.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { decodeRpc, encodeRpc } from "@zuvo/api-client/codec";
import { EXPECTED_CONFIG, makeThrowawayCertificate, startFakeService, type FakeService } from "@zuvo/fake-service";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { buildPages, launchChromium, serveDir, type Browser, type BuiltPages, type Served } from "../src/index";
import type { LiveOptions, LiveView } from "../fixtures/speech/speech";

const fixture = fileURLToPath(new URL("../fixtures/speech", import.meta.url));
const RECORDING = "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b";

let built: BuiltPages;
let served: Served;
let browser: Browser;
let fake: FakeService;
let certDir: string;
let ca: Buffer;

beforeAll(async () => {
  certDir = mkdtempSync(join(tmpdir(), "zuvo-speech-cert-"));
  const cert = makeThrowawayCertificate(certDir);
  ca = readFileSync(cert.cert);
  fake = await startFakeService({ tls: { cert: ca, key: readFileSync(cert.key) } });
  fake.state.recordings.set(RECORDING, { id: RECORDING });
  built = await buildPages(fixture, { speech: `${fixture}/speech.html` });
  served = await serveDir(built.dir);
  // The page trusts the fake's throw-away certificate as the program trusts it in its test build.
  browser = await launchChromium({ ignoreHTTPSErrors: true });
});
afterAll(async () => {
  await browser?.close();
  await served?.close();
  built?.remove();
  await fake?.close();
  rmSync(certDir, { recursive: true, force: true });
});
afterEach(() => {
  fake.speech.mode = { kind: "energy" };
  fake.speech.finishDelayMs = 0;
  fake.speech.refuseUpgrades(0);
});

/** The fake service's `recordings.liveKey`, asked over its RPC endpoint. */
function liveKey(): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const req = request(`${fake.url}/rpc/recordings/liveKey`, { method: "POST", ca }, (res) => {
      let text = "";
      res.on("data", (part: Buffer) => (text += part.toString("utf8")));
      res.on("end", () => resolve(decodeRpc(text)));
    });
    req.on("error", reject);
    req.end(encodeRpc({ id: RECORDING }));
  });
}

const keyRequests = () => fake.log.filter((e) => e.path === "/rpc/recordings/liveKey").length;

async function open(options: Partial<LiveOptions> = {}, setup?: (page: Page) => Promise<void>): Promise<Page> {
  const page = await browser.page();
  await page.exposeFunction("liveKey", liveKey);
  await setup?.(page);
  await page.goto(`${served.origin}/speech.html`);
  const o: LiveOptions = { speechUrl: fake.speechUrl, plan: [], paceMs: 100, clockMs: 0, spokenLanguages: [], dictionary: [], ...options };
  await page.evaluate((opts) => window.live.create(opts), o);
  return page;
}

const view = (page: Page): Promise<LiveView> => page.evaluate(() => window.live.view());

async function until(what: string, check: () => boolean | Promise<boolean>, timeoutMs = 10_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** Runs the page's fake clock through each wait and checks that the next attempt comes at its end, not a millisecond earlier. */
async function expectWaits(page: Page, waits: number[], attempts: () => number): Promise<void> {
  for (const [i, wait] of waits.entries()) {
    const count = attempts();
    await page.clock.runFor(wait - 1);
    await new Promise((r) => setTimeout(r, 150));
    expect(attempts(), `attempt ${i + 2} came before ${wait} ms`).toBe(count);
    await page.clock.runFor(1);
    await until(`attempt ${i + 2} after ${wait} ms`, () => attempts() === count + 1);
  }
}

describe("live transcription session against the speech service", () => {
  it("sends a key from recordings.liveKey, the configuration, 3,200-byte frames and the end frame; the words come back as segments", async () => {
    // 0.2 s quiet, 0.7 s speech, 0.5 s quiet, 0.5 s speech, 0.3 s quiet
    const plan = [0, 0, ...Array(7).fill(8_000), 0, 0, 0, 0, 0, ...Array(5).fill(8_000), 0, 0, 0];
    const before = fake.speech.connections.length;
    const requests: string[] = [];
    const page = await open({ plan, paceMs: 20, clockMs: 5_000, spokenLanguages: ["en-US", "EN", "fa-IR"], dictionary: ["Zuvo", "Kubernetes"] }, async (p) => {
      p.on("request", (r) => requests.push(new URL(r.url()).pathname));
    });
    try {
      // The SDK is a chunk of its own, fetched when the first connection starts.
      const sdk = readdirSync(join(built.dir, "assets")).filter((f) => readFileSync(join(built.dir, "assets", f), "utf8").includes("transcribe-websocket"));
      expect(sdk).toHaveLength(1);
      expect(requests).not.toContain(`/assets/${sdk[0]}`);
      await page.evaluate(() => window.live.start());
      await until("the plan's frames", async () => ((await view(page)).framesGiven[0] ?? 0) >= plan.length && (await view(page)).states.includes("live"));
      await page.evaluate(() => window.live.stop(true));
      const seen = fake.speech.connections.slice(before);
      expect(seen).toHaveLength(1);
      const c = seen[0]!;
      expect(c.problems).toEqual([]);
      expect(c.keyAccepted).toBe(true);
      expect(fake.speech.keys).toContain(c.key);
      expect(c.config).toEqual({
        ...EXPECTED_CONFIG,
        language_hints: ["en", "fa"],
        context: { general: [{ key: "domain", value: "Meeting or call" }], terms: ["Zuvo", "Kubernetes"] },
      });
      // Every frame the source gave before the stop went out whole, then the end frame.
      const given = (await view(page)).framesGiven[0]!;
      expect(c.frames).toEqual(Array(given).fill(3_200));
      expect([c.ended, c.finished]).toEqual([true, true]);
      const v = await view(page);
      expect(v.settled).toEqual([
        { s: 5_200, e: 5_900, sp: 100, t: "word1 word2" },
        { s: 6_400, e: 6_900, sp: 101, t: "word3" },
      ]);
      expect(v.states).toEqual(["connecting", "live", "off"]);
      expect(requests.filter((r) => r === `/assets/${sdk[0]}`)).toHaveLength(1);
    } finally {
      await page.close();
    }
  });

  it("on the page's fake clock waits 3, 10, 30, 60 and 60 s between failed attempts, with a new key each, and 3 s again after a success", async () => {
    fake.speech.refuseUpgrades(6);
    const keysBefore = fake.speech.keys.length;
    const page = await open({}, async (p) => {
      await p.clock.install();
    });
    try {
      await page.clock.pauseAt(Date.now() + 1_000);
      const attempts = () => fake.speech.refusedUpgrades + fake.speech.connections.length;
      const refusedBefore = attempts();
      await page.evaluate(() => window.live.start());
      await until("the first attempt", () => attempts() === refusedBefore + 1);
      await until("its failure", async () => (await view(page)).states.length === 2);
      await expectWaits(page, [3_000, 10_000, 30_000, 60_000, 60_000, 60_000], attempts);
      await until("live", async () => (await view(page)).states.at(-1) === "live");
      const keys = fake.speech.keys.slice(keysBefore);
      expect(keys).toHaveLength(7);
      expect(new Set(keys).size).toBe(7);
      expect((await view(page)).keyAsks).toBe(7);
      expect(fake.speech.connections.at(-1)!.key).toBe(keys.at(-1));

      // A drop after a successful connection waits 3 s again.
      // An answer of the service shows the connection was taken: it comes after a second of audio.
      await until("an answer of the service", async () => {
        await page.clock.runFor(100);
        return fake.speech.connections.at(-1)!.sent.length > 0;
      });
      fake.speech.connections.at(-1)!.drop();
      await until("the drop", async () => (await view(page)).states.at(-1) === "connecting");
      await expectWaits(page, [3_000], attempts);
      await until("the reconnection", async () => (await view(page)).states.at(-1) === "live");
      expect(fake.speech.problems()).toEqual([]);
      await page.evaluate(() => window.live.stop(false));
    } finally {
      await page.close();
    }
  });

  it("backs off 3, 10 and 30 s too when the service refuses the key right after the connection opened", async () => {
    fake.speech.failAfterOpen(3, { error_code: 401, error_message: "the key has expired" });
    const before = fake.speech.connections.length;
    const page = await open({}, (p) => p.clock.install());
    try {
      await page.clock.pauseAt(Date.now() + 1_000);
      const attempts = () => fake.speech.connections.length;
      await page.evaluate(() => window.live.start());
      await until("the first refusal", () => attempts() === before + 1 && fake.speech.connections.at(-1)!.closed);
      await expectWaits(page, [3_000, 10_000, 30_000], attempts);
      await until("live", () => fake.speech.connections.at(-1)!.keyAccepted && !fake.speech.connections.at(-1)!.closed);
      const seen = fake.speech.connections.slice(before);
      expect(seen.map((c) => c.keyAccepted)).toEqual([true, true, true, true]);
      expect(new Set(seen.map((c) => c.key)).size).toBe(4);
      await page.evaluate(() => window.live.stop(false));
    } finally {
      await page.close();
    }
  });

  it("a pause and a resume before the final words came make exactly one new connection", async () => {
    fake.speech.finishDelayMs = 1_500;
    const before = fake.speech.connections.length;
    const page = await open();
    try {
      await page.evaluate(() => window.live.start());
      await until("live", async () => (await view(page)).states.at(-1) === "live");
      await page.evaluate(() => {
        (window as unknown as { paused: Promise<void> }).paused = window.live.pause();
      });
      await until("the end frame", () => fake.speech.connections.at(-1)!.ended);
      await page.evaluate(() => window.live.resume());
      expect(fake.speech.connections.length - before).toBe(1);
      await page.evaluate(() => (window as unknown as { paused: Promise<void> }).paused);
      await until("the new connection", async () => (await view(page)).states.at(-1) === "live");
      await new Promise((r) => setTimeout(r, 500));
      const seen = fake.speech.connections.slice(before);
      expect(seen).toHaveLength(2);
      expect([seen[0]!.finished, seen[1]!.keyAccepted, seen[1]!.closed]).toEqual([true, true, false]);
      expect(seen[0]!.key).not.toBe(seen[1]!.key);
      expect((await view(page)).states).toEqual(["connecting", "live", "connecting", "live"]);
      await page.evaluate(() => window.live.stop(false));
      expect(fake.speech.problems()).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("after a refused live key reports unavailable and asks for no key when the browser comes back online", async () => {
    fake.script("recordings.liveKey", { answer: { error: "limit" } });
    const page = await open();
    try {
      const asked = keyRequests();
      await page.evaluate(() => window.live.start());
      await until("unavailable", async () => (await view(page)).states.at(-1) === "unavailable");
      expect(keyRequests()).toBe(asked + 1);
      await page.evaluate(() => {
        (window as unknown as { onlineEvents: number }).onlineEvents = 0;
        window.addEventListener("online", () => (window as unknown as { onlineEvents: number }).onlineEvents++);
      });
      await page.context().setOffline(true);
      await page.context().setOffline(false);
      await page.waitForFunction(() => (window as unknown as { onlineEvents: number }).onlineEvents > 0);
      await new Promise((r) => setTimeout(r, 500));
      expect(keyRequests()).toBe(asked + 1);
      await page.evaluate(() => window.live.stop(true));
      expect((await view(page)).states).toEqual(["connecting", "unavailable"]);
    } finally {
      await page.close();
    }
  });
});
