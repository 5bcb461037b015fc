// The main window's page as a build with a service ships it, in Chromium against the loopback
// fake service (HTTPS with a throw-away certificate, calls without the session's token refused
// with 401) and with the desktop bridge stubbed; the page's clock is faked.
import type { FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UNFRAMED_MAIN_WINDOW, bridgeStubScript, type Browser, type Served } from "../src/index";
import { emit, stubCalls, untilListening } from "./bridge-stub";
import { startServiceBuild, type ServiceBuild } from "./service-build";

const TOKEN = "session-token-of-the-test";
const NOW = Date.UTC(2026, 0, 5, 9, 30, 0);
const STATUS = {
  recordingId: "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b",
  run: 0,
  continued: false,
  fromMs: 0,
  title: null,
  dir: "/home/u/.local/share/app.zuvo/recordings/2026-01-05 09-29-00",
  source: "mic_and_system",
  sampleRate: 48_000,
  channels: 2,
  pieceSeconds: 30,
  startedAtMs: NOW - 60_000,
  origin: { kind: "manual" },
  paused: false,
};

let rig: ServiceBuild | undefined;
let fake: FakeService;
let served: Served;
let browser: Browser;

beforeAll(async () => {
  rig = await startServiceBuild("service-page", TOKEN);
  ({ fake, served, browser } = rig);
});

afterAll(async () => {
  await rig?.close();
});

/** The bridge of a main window with a run going on (its status, nothing waiting to upload); `more` adds or overrides. */
const recordingWindow = (more: Record<string, unknown> = {}) =>
  bridgeStubScript({
    ...UNFRAMED_MAIN_WINDOW,
    upload_mark: null,
    recording_status: STATUS,
    update_status: null,
    upload_waiting: [],
    upload_kept: [],
    device_id: "0190a3b4-0000-7000-8000-0000000000dd",
    ...more,
  });

/** Opens the page and follows the run onto the live page, as the island's "open the recording" does. */
async function followToLivePage(page: Page): Promise<void> {
  await page.goto(`${served.origin}/index.html`);
  await untilListening(page, "ui:open-recording");
  await emit(page, "ui:open-recording");
  await page.locator("[data-live-page]").waitFor();
}

/** `seconds` of the run on the page's clock, a piece every 30 s. */
async function runPieces(page: Page, seconds: number): Promise<void> {
  for (let s = 0; s < seconds; s += 30) {
    await emit(page, "recorder:piece", { index: s / 30, seq: s / 30, path: "p.acp", startMs: s * 1000, durationMs: 30_000, bytes: 1 });
    await page.clock.runFor(30_000);
  }
}

describe("a build with a service, signed out", () => {
  it("a recording followed from the island stays on the live page, and the service is asked nothing", async () => {
    const page = await browser.page();
    try {
      await page.clock.install({ time: NOW });
      // no session in the keyring
      await page.addInitScript(recordingWindow({ "plugin:keyring|get_password": null }));
      await followToLivePage(page);
      // Three minutes of the run on the page's clock: its pieces, sync checks, key requests,
      // upload passes and the frame's reads all come by.
      await runPieces(page, 180);
      await page.locator("[data-live-page] textarea").first().fill("bring the budget");
      await page.keyboard.press("Enter");
      await page.clock.runFor(10_000);
      expect(await page.locator("[data-live-page]").count()).toBe(1);
      expect(await page.locator("body").textContent()).not.toContain("welcome screen");
      const asked = fake.log.filter((e) => e.path.startsWith("/rpc/")).map((e) => e.path);
      expect(asked.filter((p) => /recordings\/start|recordings\/liveKey|me\/prefs/.test(p))).toEqual([]);
      // signed out, nothing goes to the service at all
      expect(asked).toEqual([]);
      // the run's note is kept in its folder
      const marks = await stubCalls<{ dir?: string; state?: { notes?: string[] } }>(page, "upload_mark");
      expect(marks.some((m) => m.args.dir === STATUS.dir && (m.args.state?.notes ?? []).some((n) => n.endsWith("bring the budget")))).toBe(true);
    } finally {
      await page.close();
    }
  });
});

describe("a build with a service, signed in", () => {
  it("choosing Persian in the account menu turns the page right to left at once, and back", async () => {
    const page = await browser.page();
    try {
      await page.addInitScript(
        bridgeStubScript({
          ...UNFRAMED_MAIN_WINDOW,
          "plugin:keyring|get_password": TOKEN,
          recording_status: null,
          update_status: null,
          upload_waiting: [],
          upload_kept: [],
        }),
      );
      await page.goto(`${served.origin}/index.html`);
      await untilListening(page, "ui:open-recording");
      const root = () => page.evaluate(() => [document.documentElement.lang, document.documentElement.dir, getComputedStyle(document.body).direction]);
      expect(await root()).toEqual(["en", "ltr", "ltr"]);
      // the welcome screen is not in this build: the island's request leads into the frame,
      // whose account row has the menu
      await emit(page, "ui:open-recording");
      const account = page.getByRole("button", { name: /Theme, text size and language/ });
      await account.waitFor();
      await account.click();
      await page.getByRole("combobox", { name: "Language" }).selectOption("fa");
      await expect.poll(root).toEqual(["fa", "rtl", "rtl"]);
      await page.getByRole("combobox").first().selectOption("en");
      await expect.poll(root).toEqual(["en", "ltr", "ltr"]);
    } finally {
      await page.close();
    }
  });
});

/**
 * A keyring answer that comes late or fails: an init script (after the bridge stub) that answers
 * `get_password` with the token after `delayMs` of the page's clock, failing the first `failures` lookups.
 */
const keyringScript = (o: { token: string | null; delayMs?: number; failures?: number }) => `(() => {
  let failures = ${o.failures ?? 0};
  window.__bridgeStub.answers["plugin:keyring|get_password"] = () =>
    new Promise((ok, fail) => setTimeout(() => (failures-- > 0 ? fail("org.freedesktop.secrets was not provided") : ok(${JSON.stringify(o.token)})), ${o.delayMs ?? 0}));
})();`;

const screenShown = (page: Page) =>
  page.evaluate(() => {
    if (document.querySelector("[data-live-page]")) return "live";
    if (document.querySelector("[data-home-screen]")) return "Home";
    if (document.querySelector("[data-welcome]")) return "The welcome screen";
    return null;
  });

const SLOW = { delayMs: 10_000 };
const FAILS_ONCE = { failures: 1 };

describe("a build with a service, the keyring slow or failing at the start", () => {
  it.each([
    ["signed in", { token: TOKEN }, "Home"],
    ["signed out", { token: null }, "The welcome screen"],
    ["signed in, the keyring answering after 10 s", { token: TOKEN, ...SLOW }, "Home"],
    ["signed in, the keyring failing once", { token: TOKEN, ...FAILS_ONCE }, "Home"],
  ])("%s: the page starts on the welcome screen and follows the session, never signing out", async (_, keyring, lands) => {
    const page = await browser.page();
    try {
      await page.clock.install({ time: NOW });
      await page.addInitScript(
        bridgeStubScript({ ...UNFRAMED_MAIN_WINDOW, recording_status: null, update_status: null, upload_waiting: [], upload_kept: [] }),
      );
      await page.addInitScript(keyringScript(keyring));
      await page.goto(`${served.origin}/index.html`);
      await page.locator("[data-welcome], [data-home-screen]").first().waitFor();
      // Until the keyring has answered, the page waits on the welcome screen: no sign-out, no move.
      if ("delayMs" in keyring) {
        expect(await screenShown(page)).toBe("The welcome screen");
        await page.clock.runFor(9_000);
        expect(await screenShown(page)).toBe("The welcome screen");
      }
      await page.clock.runFor(11_000);
      await expect.poll(() => screenShown(page)).toBe(lands);
      const keyringWrites = (await stubCalls(page)).filter((c) => c.command !== "plugin:keyring|get_password" && c.command.startsWith("plugin:keyring"));
      // nothing deleted or wrote the session
      expect(keyringWrites).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it.each([
    ["answering after 10 s", SLOW],
    ["failing once", FAILS_ONCE],
  ])("a recording followed onto the live page stays there with the keyring %s, and its calls carry the session", async (_, keyring) => {
    const page = await browser.page();
    const from = fake.log.length;
    try {
      await page.clock.install({ time: NOW });
      await page.addInitScript(recordingWindow());
      await page.addInitScript(keyringScript({ token: TOKEN, ...keyring }));
      await followToLivePage(page);
      // the keyring answers, pieces come and their syncs with them: the page stays where it is
      await runPieces(page, 90);
      expect(await screenShown(page)).toBe("live");
      const rpc = () => fake.log.slice(from).filter((e) => e.method === "POST" && e.path.startsWith("/rpc/"));
      await expect.poll(() => rpc().some((e) => e.path === "/rpc/me/prefs")).toBe(true);
      expect(rpc().filter((e) => e.headers.authorization !== `Bearer ${TOKEN}`)).toEqual([]);
      expect(await screenShown(page)).toBe("live");
    } finally {
      await page.close();
    }
  });
});
