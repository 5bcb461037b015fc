// The prompt window's page in Chromium on a fake clock: in preview mode (no desktop shell, the
// commands written to the console) and with the desktop bridge stubbed.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bridgeStubScript, startPageRig, type PageRig } from "../src/index";
import { emit, stubCalls, untilListening } from "./bridge-stub";

const web = fileURLToPath(new URL("../../../apps/desktop/web", import.meta.url));
const shots = process.env.ZUVO_SCREENSHOTS;
let rig: PageRig;

beforeAll(async () => {
  rig = await startPageRig(web, { prompt: join(web, "prompt.html") });
});
afterAll(async () => {
  await rig?.close();
});

// Keeps what the preview writes to the console ("preview:" and the command) on the page.
const PREVIEW_LOG = `(() => {
  window.__preview = [];
  const log = console.log.bind(console);
  console.log = (...a) => {
    if (a[0] === "preview:") window.__preview.push(a[1]);
    log(...a);
  };
})();`;

interface Options {
  scheme?: "light" | "dark";
  reducedMotion?: "reduce" | "no-preference";
  bridge?: boolean;
}

async function open(query: string, options: Options = {}): Promise<Page> {
  const page = await rig.browser.page();
  await page.setViewportSize({ width: 384, height: 480 });
  await page.emulateMedia({ colorScheme: options.scheme ?? "light", reducedMotion: options.reducedMotion ?? "no-preference" });
  // the page's time moves only when the test runs the clock
  await page.clock.install({ time: new Date("2026-01-05T10:00:00Z") });
  await page.clock.pauseAt(new Date("2026-01-05T10:00:01Z"));
  if (options.bridge) {
    await page.addInitScript(
      bridgeStubScript({
        prompt_fit: null,
        prompt_faded: null,
        prompt_dismiss: null,
        prompt_record: null,
        prompt_stop: null,
        prompt_open_app: null,
        prompt_open_privacy: null,
        prompt_ignore_app: null,
      }),
    );
    // prompt_state answers when the test says so
    await page.addInitScript(() => {
      const w = window as unknown as { __bridgeStub: { answers: Record<string, unknown> }; __answerState?: (u: unknown) => void };
      w.__bridgeStub.answers.prompt_state = () =>
        new Promise((resolve) => {
          w.__answerState = resolve;
        });
    });
  } else {
    await page.addInitScript(PREVIEW_LOG);
  }
  await page.goto(`${rig.origin}/prompt.html${query}`);
  if (!options.bridge) await page.locator(".prompt-card").waitFor();
  return page;
}

// The commands the preview received, without the window fits.
const preview = (page: Page) =>
  page.evaluate(() => (window as unknown as { __preview: string[] }).__preview.filter((c) => c !== "prompt_fit"));

async function answerState(page: Page, update: unknown): Promise<void> {
  await page.waitForFunction(() => typeof (window as unknown as { __answerState?: unknown }).__answerState === "function");
  await page.evaluate((u) => (window as unknown as { __answerState(u: unknown): void }).__answerState(u), update);
}

const text = (s: string | null) => (s ?? "").replace(/\s+/g, " ").trim();
const ASK = { kind: "ask", apps: [{ id: "org.example.Call", name: "Call" }] };

describe("prompt page, preview", () => {
  it("records only after 800 ms of holding, once", async () => {
    const page = await open("?card=ask");
    try {
      const hold = page.getByRole("button", { name: "Hold to record" });
      const box = (await hold.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.getByText("Keep holding…").waitFor();
      await page.clock.runFor(799);
      await page.mouse.up();
      await page.clock.runFor(2_000);
      expect(await preview(page)).toEqual([]);
      await page.getByText("Hold to record", { exact: true }).waitFor();

      await page.mouse.down();
      await page.clock.runFor(800);
      expect(await preview(page)).toEqual(["prompt_record"]);
      await page.clock.runFor(3_000);
      await page.mouse.up();
      await page.mouse.down();
      await page.clock.runFor(1_000);
      await page.mouse.up();
      expect(await preview(page)).toEqual(["prompt_record"]);
    } finally {
      await page.close();
    }
  });

  it("pauses the countdown while the pointer is on the card and resumes with the time left", async () => {
    const page = await open("?card=ask");
    try {
      await page.clock.runFor(10_000);
      await page.locator(".prompt-card__text").hover();
      await page.clock.runFor(30_000);
      expect(await preview(page)).toEqual([]);
      await page.mouse.move(2, 2); // the window's margin, outside the card
      await page.clock.runFor(4_800);
      expect(await preview(page)).toEqual([]);
      await page.clock.runFor(400);
      expect(await preview(page)).toEqual(["prompt_dismiss"]);
    } finally {
      await page.close();
    }
  });

  // an untouched card: its countdown, and what its end sends
  it.each([
    ["ask", 15_000, "prompt_dismiss"],
    ["recording", 4_000, "prompt_dismiss"],
    ["saved", 6_000, "prompt_dismiss"],
    ["ended", 60_000, "prompt_stop"],
  ])("ends the %s card after %i ms with %s", async (kind, ms, command) => {
    const page = await open(`?card=${kind}`);
    try {
      await page.clock.runFor(ms - 200);
      expect(await preview(page)).toEqual([]);
      await page.clock.runFor(400);
      expect(await preview(page)).toEqual([command]);
    } finally {
      await page.close();
    }
  });

  it("shows each sample card", async () => {
    // kind → title, text, buttons (the close button first)
    const cards: Array<[string, string, string, string[]]> = [
      ["ask", "Are you in a meeting?", "Zoom and Google Chrome are using the microphone.", ["Close", "Hold to record", "Not now", "Don't ask for Zoom", "Don't ask for Google Chrome"]],
      ["starting", "Starting…", "Microphone and computer sound", ["Close"]],
      ["recording", "Recording", "Zoom: microphone and computer sound. Zuvo keeps going from the menu bar.", ["Close", "Open Zuvo"]],
      ["failed", "Couldn't start recording", "No input device is available.", ["Close", "Open Zuvo"]],
      ["silent", "Zuvo can't hear the call", "Ten seconds of silence from this computer. Allow System Audio Recording for Zuvo in System Settings; the recording keeps going.", ["Close"]],
      ["ended", "Did the call end?", "Google Chrome stopped using the microphone.", ["Close", "Stop recording", "Keep recording"]],
      ["saved", "Saved", "42 min recorded, kept on this computer.", ["Close", "Open Zuvo"]],
    ];
    for (const scheme of ["light", "dark"] as const) {
      for (const [kind, title, body, buttons] of cards) {
        const page = await open(`?card=${kind}`, { scheme });
        try {
          expect(text(await page.locator(".prompt-card__title").textContent())).toBe(title);
          expect(text(await page.locator(".prompt-card__text").textContent())).toBe(body);
          const names = await page.getByRole("button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label") ?? (e.textContent ?? "").trim()));
          expect(names.sort()).toEqual([...buttons].sort());
          expect(await page.locator(".prompt-card__bar").count()).toBe(["ask", "recording", "saved", "ended"].includes(kind) ? 1 : 0);
          if (shots) await page.screenshot({ path: join(shots, `prompt-${kind}-${scheme}.png`), animations: "disabled" });
        } finally {
          await page.close();
        }
      }
    }
  });

  it("shows nothing for a name without a sample", async () => {
    const page = await rig.browser.page();
    try {
      await page.goto(`${rig.origin}/prompt.html?card=nothing`);
      await page.waitForFunction(() => document.querySelector(".prompt-outer") !== null);
      expect(await page.locator(".prompt-card").count()).toBe(0);
    } finally {
      await page.close();
    }
  });
});

describe("prompt page, desktop bridge", () => {
  // the answer to prompt_state arrives after an update with seq 5 was taken
  it.each([
    [4, "ask"],
    [5, "ended"],
    [6, "ended"],
  ])("on a prompt_state answer with seq %i shows the %s card", async (seq, kind) => {
    const page = await open("", { bridge: true });
    try {
      await untilListening(page, "prompt:update");
      await emit(page, "prompt:update", { seq: 5, card: ASK });
      await page.locator(".prompt-card[data-kind=ask]").waitFor();
      await answerState(page, { seq, card: { kind: "ended", apps: ASK.apps } });
      await page.waitForTimeout(200);
      expect(await page.locator(".prompt-card").getAttribute("data-kind")).toBe(kind);
      // an update is taken whatever its number
      await emit(page, "prompt:update", { seq: 3, card: { kind: "starting", apps: ASK.apps } });
      await page.locator(".prompt-card[data-kind=starting]").waitFor();
    } finally {
      await page.close();
    }
  });

  // the window and its page are made ready while a hold runs, before there is any card
  it("loaded before any card, shows and reports nothing until a card comes", async () => {
    const page = await open("", { bridge: true });
    try {
      await answerState(page, { seq: 0, card: null });
      await untilListening(page, "prompt:update");
      await emit(page, "prompt:update", { seq: 1, card: null });
      await page.clock.runFor(1_000);
      expect(await page.locator(".prompt-outer").evaluate((el) => el.childElementCount)).toBe(0);
      expect(await page.evaluate((m) => performance.getEntriesByName(m).length, "zuvo:prompt-card-painted")).toBe(0);
      const calls = (await stubCalls(page)).filter((c) => c.command !== "prompt_fit" && c.command !== "prompt_state");
      expect(calls).toEqual([]);

      await emit(page, "prompt:update", { seq: 2, card: ASK });
      await page.locator(".prompt-card[data-kind=ask]:not([data-leaving])").waitFor();
    } finally {
      await page.close();
    }
  });

  it("reports prompt_faded 180 ms after a clear, and not when a card comes back in time", async () => {
    const page = await open("", { bridge: true });
    try {
      await answerState(page, { seq: 1, card: ASK });
      await page.locator(".prompt-card").waitFor();
      await untilListening(page, "prompt:update");

      await emit(page, "prompt:update", { seq: 2, card: null });
      await page.locator(".prompt-card[data-leaving=true]").waitFor();
      await page.clock.runFor(170);
      await emit(page, "prompt:update", { seq: 3, card: { kind: "recording", apps: ASK.apps } });
      await page.locator(".prompt-card[data-kind=recording]:not([data-leaving])").waitFor();
      await page.clock.runFor(1_000);
      expect(await stubCalls(page, "prompt_faded")).toEqual([]);

      await emit(page, "prompt:update", { seq: 4, card: null });
      await page.locator(".prompt-card[data-leaving=true]").waitFor();
      await page.clock.runFor(179);
      expect(await stubCalls(page, "prompt_faded")).toEqual([]);
      await page.clock.runFor(1);
      await page.waitForFunction(() => document.querySelector(".prompt-card") === null);
      expect((await stubCalls(page, "prompt_faded")).length).toBe(1);
      // the recording card's countdown was stopped by the clear: no dismiss was sent
      expect(await stubCalls(page, "prompt_dismiss")).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("reports prompt_faded at once with reduced motion", async () => {
    const page = await open("", { bridge: true, reducedMotion: "reduce" });
    try {
      await answerState(page, { seq: 1, card: ASK });
      await page.locator(".prompt-card").waitFor();
      await untilListening(page, "prompt:update");
      await emit(page, "prompt:update", { seq: 2, card: null });
      await page.waitForFunction(() => document.querySelector(".prompt-card") === null);
      expect((await stubCalls(page, "prompt_faded")).length).toBe(1);
    } finally {
      await page.close();
    }
  });

  it("fits the window to the page's height", async () => {
    const page = await open("", { bridge: true });
    try {
      await expect.poll(async () => (await stubCalls(page)).length, { timeout: 30_000 }).toBeGreaterThan(0);
      expect((await stubCalls(page, "prompt_fit"))[0]?.args).toEqual({ height: 24 });
      await answerState(page, { seq: 1, card: ASK });
      await page.locator(".prompt-card").waitFor();
      const height = await page.locator(".prompt-outer").evaluate((el) => Math.ceil(el.getBoundingClientRect().height));
      expect(height).toBeGreaterThan(100);
      await expect.poll(async () => (await stubCalls(page, "prompt_fit")).some((c) => c.args.height === height), { timeout: 30_000 }).toBe(true);
    } finally {
      await page.close();
    }
  });

  it("sends the user's choices with their arguments", async () => {
    const page = await open("", { bridge: true, scheme: "dark" });
    try {
      const apps = [
        { id: "org.example.Call", name: "Call" },
        { id: "odd", name: '<img src=x onerror="window.__ran=1">' },
      ];
      await answerState(page, { seq: 1, card: { kind: "ask", apps } });
      await page.locator(".prompt-card").waitFor();
      await untilListening(page, "prompt:update");
      // names from other programs are text, never markup
      expect(text(await page.locator(".prompt-card__text").textContent())).toBe(`Call and ${apps[1]!.name} are using the microphone.`);
      expect(await page.locator(".prompt-card img").count()).toBe(0);
      await page.getByRole("button", { name: `Don't ask for ${apps[1]!.name}` }).click();
      await page.getByRole("button", { name: "Not now" }).click();
      await page.getByRole("button", { name: "Close" }).click();

      await emit(page, "prompt:update", { seq: 2, card: { kind: "failed", error: "mic_blocked" } });
      await page.getByRole("button", { name: "Open Windows Settings" }).click();
      await emit(page, "prompt:update", { seq: 3, card: { kind: "ended", apps } });
      await page.getByRole("button", { name: "Stop recording" }).click();
      await page.getByRole("button", { name: "Keep recording" }).click();
      await emit(page, "prompt:update", { seq: 4, card: { kind: "saved", durationMs: 29_999, dir: "/tmp/r" } });
      // the new card replaces the shown one on the page's next render: wait for it
      const cardText = () => page.locator(".prompt-card__text").textContent().then(text);
      await expect.poll(cardText, { timeout: 10_000 }).toBe("30 s recorded, kept on this computer.");
      await page.getByRole("button", { name: "Open Zuvo" }).click();
      // on linux the silent cards have no settings button
      await emit(page, "prompt:update", { seq: 5, card: { kind: "silent", channel: "mic" } });
      await expect.poll(cardText, { timeout: 10_000 }).toBe(
        "Ten seconds of silence. Check the input in your sound settings and that it isn't muted; the recording keeps going.",
      );
      expect(await page.getByRole("button").count()).toBe(1);
      // a kind this page does not know: an empty tile and the close button, no countdown
      await emit(page, "prompt:update", { seq: 6, card: { kind: "constructor", apps: [] } });
      await page.locator(".prompt-card[data-kind=constructor]").waitFor();
      expect(text(await page.locator(".prompt-card").textContent())).toBe("");
      expect(await page.locator(".prompt-card__tile svg").count()).toBe(0);
      expect(await page.locator(".prompt-card__bar").count()).toBe(0);
      expect(await page.getByRole("button").count()).toBe(1);

      const calls = (await stubCalls(page)).filter((c) => c.command !== "prompt_fit" && c.command !== "prompt_state");
      expect(calls.map((c) => [c.command, c.args ?? null])).toEqual([
        ["prompt_ignore_app", { id: "odd" }],
        ["prompt_dismiss", null],
        ["prompt_dismiss", null],
        ["prompt_open_privacy", { channel: "mic" }],
        ["prompt_stop", null],
        ["prompt_dismiss", null],
        ["prompt_open_app", null],
      ]);
      expect(await page.evaluate(() => (window as unknown as { __ran?: number }).__ran)).toBeUndefined();
    } finally {
      await page.close();
    }
  });
});
