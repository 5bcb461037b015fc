// The main window's page in Chromium with the bridge stubbed: the frame, its window controls,
// themes and the failure toast for an unhandled rejection.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UNFRAMED_MAIN_WINDOW, bridgeStubScript, startDesktopRig, type Browser, type PageRig } from "../src/index";
import { emit, stubCalls, untilListening } from "./bridge-stub";

const shots = process.env.ZUVO_SCREENSHOTS;
let rig: PageRig | undefined;
let served: { origin: string };
let browser: Browser;

beforeAll(async () => {
  // a build with no service and no report key, as shipped by default
  for (const k of ["ZUVO_API_HOST", "ZUVO_WEBSITE_HOST", "ZUVO_ERROR_REPORT_HOST", "ZUVO_ERROR_REPORT_KEY"]) delete process.env[k];
  rig = await startDesktopRig();
  served = rig;
  browser = rig.browser;
});
afterAll(async () => {
  await rig?.close();
});

const ANSWERS = UNFRAMED_MAIN_WINDOW;

async function open(scheme: "light" | "dark"): Promise<Page> {
  const page = await browser.page();
  await page.emulateMedia({ colorScheme: scheme });
  await page.addInitScript(bridgeStubScript(ANSWERS));
  await page.goto(`${served.origin}/index.html`);
  await page.locator("aside p").waitFor();
  return page;
}

describe("main page", () => {
  it.each(["light", "dark"] as const)("shows the frame in %s", async (scheme) => {
    const page = await open(scheme);
    try {
      const text = (s: string | null) => (s ?? "").replace(/\u00a0/g, " ");
      expect(await page.evaluate(() => document.documentElement.className)).toBe(scheme);
      expect(await page.locator("nav[aria-label=Sections] a").count()).toBe(6);
      expect(text(await page.locator("aside").textContent())).toContain("Personal");
      expect(text(await page.locator("aside").textContent())).toContain("New recording");
      expect(text(await page.locator("aside p").textContent())).toBe("No recordings yet. They'll gather here as you record.");
      expect(await page.locator("[data-window-controls] button").count()).toBe(3);
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      expect(bg).toBe(scheme === "light" ? "rgb(242, 242, 236)" : "rgb(28, 28, 27)");
      if (shots) await page.screenshot({ path: join(shots, `frame-${scheme}.png`) });
    } finally {
      await page.close();
    }
  });

  it.each(["light", "dark"] as const)("fills the window with the page background behind a required update's gate, in %s", async (scheme) => {
    const page = await browser.page();
    try {
      await page.emulateMedia({ colorScheme: scheme });
      await page.addInitScript(bridgeStubScript({ ...ANSWERS, update_status: { version: "9.0.0", notes: null, required: true }, recording_status: null }));
      await page.goto(`${served.origin}/index.html`);
      const gate = page.locator("[data-required-update]");
      await gate.waitFor();
      const [gateBg, pageBg] = await gate.evaluate((g) => [getComputedStyle(g).backgroundColor, getComputedStyle(document.body).backgroundColor]);
      expect(gateBg).toBe(pageBg);
      expect(gateBg).toBe(scheme === "light" ? "rgb(242, 242, 236)" : "rgb(28, 28, 27)");
    } finally {
      await page.close();
    }
  });

  it("keeps the own window buttons only until the window says it has a frame", async () => {
    const page = await browser.page();
    try {
      await page.addInitScript(bridgeStubScript({ ...ANSWERS, "plugin:window|is_decorated": true }));
      await page.goto(`${served.origin}/index.html`);
      await page.locator("nav[aria-label=Sections]").waitFor();
      await page.waitForFunction(() => document.querySelectorAll("[data-window-controls]").length === 0);
      const calls = (await stubCalls(page)).map((c) => c.command);
      expect(calls).toEqual(expect.arrayContaining(["plugin:window|is_decorated", "plugin:window|is_maximized", "plugin:window|is_fullscreen"]));
    } finally {
      await page.close();
    }
  });

  it("shows the failure toast for an unhandled rejection and stays usable; an abort shows nothing", async () => {
    const page = await open("light");
    try {
      await page.evaluate(() => {
        void Promise.reject(new DOMException("stopped", "AbortError"));
      });
      await page.waitForTimeout(300);
      expect(await page.locator("[data-toast-id]").count()).toBe(0);
      await page.evaluate(() => {
        void Promise.reject(new Error("lost on the way"));
      });
      const toast = page.locator('[data-toast-id="failure"]');
      await toast.waitFor();
      expect((await toast.textContent())?.replace(/\u00a0/g, " ")).toContain("Something went wrong.");
      await page.locator("nav[aria-label=Sections] a").nth(5).click();
      // the section's screen is a chunk of its own: it is there once it has loaded
      await page.locator("main", { hasText: "Places" }).waitFor();
      await page.locator("aside button", { hasText: /New.recording/ }).click();
      expect((await page.getByRole("alertdialog").locator("h2").textContent())?.replace(/\u00a0/g, " ")).toBe("Start recording?");
    } finally {
      await page.close();
    }
  });

  it("answers the tray: the start dialog, and the live page with and without a recording", async () => {
    const page = await open("light");
    try {
      // (the recorder listeners hear the two asks too; only this answer hears the third)
      await untilListening(page, "ui:open-recording");
      await emit(page, "ui:confirm-start");
      const dialog = page.getByRole("alertdialog");
      await dialog.waitFor();
      expect((await dialog.locator("h2").textContent())?.replace(/\u00a0/g, " ")).toBe("Start recording?");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      // nothing records here (no live adapter in this build): the live page says so, and no
      // finish is asked
      await emit(page, "ui:confirm-finish");
      await page.locator("[data-live-empty]").waitFor();
      expect(await page.getByRole("alertdialog").count()).toBe(0);
      await page.locator("nav[aria-label=Sections] a").first().click();
      await emit(page, "ui:open-recording");
      await page.locator("[data-live-empty]").waitFor();
    } finally {
      await page.close();
    }
  });
});
