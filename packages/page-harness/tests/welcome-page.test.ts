// The welcome screen as a build with a service ships it, in Chromium against the loopback fake
// service (HTTPS with a throw-away certificate) with the desktop bridge stubbed and a keyring kept
// in the page: a new visitor signs up by e-mail and code and lands on the home screen.
import { join } from "node:path";
import type { FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UNFRAMED_MAIN_WINDOW, bridgeStubScript, type Browser, type Served } from "../src/index";
import { stubCalls } from "./bridge-stub";
import { startServiceBuild, type ServiceBuild } from "./service-build";

const shots = process.env.ZUVO_SCREENSHOTS;

let rig: ServiceBuild | undefined;
let fake: FakeService;
let served: Served;
let browser: Browser;

beforeAll(async () => {
  // Calls need a session: the one the sign-up hands out.
  rig = await startServiceBuild("welcome-page", "no-one-holds-this");
  ({ fake, served, browser } = rig);
});

afterAll(async () => {
  await rig?.close();
});

/** A keyring kept in the page (after the bridge stub): what is set is read back. */
const KEYRING = `(() => {
  const kept = new Map();
  const a = window.__bridgeStub.answers;
  a["plugin:keyring|get_password"] = (x) => kept.get(x.service + "/" + x.user) ?? null;
  a["plugin:keyring|set_password"] = (x) => void kept.set(x.service + "/" + x.user, x.password);
  a["plugin:keyring|delete_password"] = (x) => void kept.delete(x.service + "/" + x.user);
})();`;

async function openWelcome(lang?: string): Promise<Page> {
  const page = await browser.page();
  await page.addInitScript(
    bridgeStubScript({ ...UNFRAMED_MAIN_WINDOW, recording_status: null, update_status: null, upload_waiting: [], upload_kept: [], upload_mark: null }),
  );
  await page.addInitScript(KEYRING);
  if (lang) await page.addInitScript(`localStorage.setItem("zuvo:onboarding-lang", ${JSON.stringify(lang)})`);
  await page.goto(`${served.origin}/index.html`);
  await page.locator("[data-welcome]").waitFor();
  return page;
}

const text = async (page: Page, selector: string) => ((await page.locator(selector).first().textContent()) ?? "").replace(/\u00a0/g, " ");
/** The code's digits in Persian script, as a Persian keyboard types them. */
const persian = (digits: string) => [...digits].map((d) => String.fromCodePoint(0x6f0 + Number(d))).join("");

describe("welcome screen", () => {
  it("a new visitor signs up by email and code, fills in the profile and languages, and reaches the home screen; introSeen is called once", async () => {
    fake.state.profile = { ...fake.state.profile, name: "", email: "ada@example.com", country: null, introOwed: true };
    fake.state.prefs = { ...fake.state.prefs, spokenLanguages: [] };
    const page = await openWelcome();
    try {
      await page.locator('[data-step="reveal"]').waitFor({ state: "attached" });
      await page.keyboard.press("Escape");
      const cards: string[] = [];
      for (let i = 0; i < 5; i++) {
        await page.locator(`[data-card="${i}"]`).waitFor();
        cards.push(await text(page, "[data-card] h1"));
        await page.locator("[data-next]").click();
      }
      expect(cards).toEqual(["Hi, I'm Zuvo.", "Record anything", "Notes write themselves", "Find any sentence", "Better together"]);

      await page.locator('[data-step="email"] input[name=email]').fill("not an address");
      await page.keyboard.press("Enter");
      expect(await text(page, "[data-problem]")).toBe("Enter an email like ada@example.com");
      await page.locator('[data-step="email"] input[name=email]').fill("ada@example.com");
      await page.keyboard.press("Enter");

      await page.locator('[data-step="create"]').waitFor();
      expect(await text(page, '[data-step="create"] h1')).toBe("Create your account");
      await page.locator("input[name=new-password]").fill("a good long password");
      await page.keyboard.press("Enter");

      await page.locator('[data-step="code"]').waitFor();
      expect(await page.locator("[data-resend]").isDisabled()).toBe(true);
      const code = fake.accounts.sentCodes.at(-1)!;
      expect(code.email).toBe("ada@example.com");
      await page.locator("[data-code-input]").fill(persian(code.code));

      await page.locator('[data-step="about"]').waitFor();
      // (the step puts the focus in its first field once it has come in)
      await page.waitForFunction(() => document.activeElement?.getAttribute("name") === "first-name");
      await page.locator("input[name=first-name]").fill("Ada");
      await page.locator("input[name=last-name]").fill("Lovelace");
      // the country is found by the start of a word of its name
      await page.locator("input[name=country]").fill("kingd");
      expect(await page.locator("[data-country]").evaluateAll((els) => els.map((e) => e.getAttribute("data-country")))).toEqual(["GB"]);
      await page.keyboard.press("Enter");
      expect(await page.locator("input[name=country]").inputValue()).toBe("United Kingdom");
      await page.locator('[data-step="about"] button[type=submit]').click();

      await page.locator('[data-step="lang"]').waitFor();
      await page.locator("select[name=language]").selectOption("fr");
      await page.locator('[data-step="lang"] button[type=submit]').click();

      await page.locator('[data-step="done"]').waitFor();
      expect(await text(page, '[data-step="done"] h1')).toBe("Thanks, Ada.");
      await page.locator("[data-finish]").click();

      // the frame takes the hand-over: the avatar flies onto the home screen's, whose blocks wait
      // unseen and then come in, the greeting word by word
      await page.locator("[data-landing=awake]").waitFor({ state: "attached", timeout: 20_000 });
      await page.locator("[data-home-screen] [data-zuvo-home]").waitFor({ timeout: 20_000 });
      const arriving = await page.waitForFunction(() => {
        const words = [...document.querySelectorAll("[data-arrival-word]")];
        const runs = words.map((w) => w.getAnimations()[0]);
        if (runs.length < 2 || runs.some((r) => !r)) return null;
        return {
          delays: runs.map((r) => Number(r!.effect!.getTiming().delay)),
          askBox: document.querySelector("[data-arriving=askBox]")!.getAnimations().length,
          hidden: document.querySelectorAll("[data-arriving][aria-hidden=true]").length,
        };
      }, undefined, { timeout: 20_000 }).then((h) => h.jsonValue());
      const steps = arriving!.delays.slice(1).map((d, i) => Math.round(d - arriving!.delays[i]!));
      expect(steps.every((d) => d === 60)).toBe(true);
      expect([arriving!.askBox, arriving!.hidden]).toEqual([1, 0]);
      if (shots) {
        // the flight under way, held for the picture
        await page.waitForFunction(() => Number(document.querySelector("[data-landing-avatar]")?.getAnimations()[0]?.currentTime ?? 0) >= 450);
        await page.evaluate(() => document.getAnimations().forEach((a) => a.pause()));
        await page.screenshot({ path: join(shots, "welcome-landing.png") });
        await page.evaluate(() => document.getAnimations().forEach((a) => a.play()));
      }
      await page.locator("[data-landing]").waitFor({ state: "detached", timeout: 20_000 });
      expect(await page.evaluate(() => [localStorage.getItem("zuvo:onboarded"), sessionStorage.getItem("zuvo:from-welcome"), sessionStorage.getItem("zuvo:opened")])).toEqual(["1", null, "1"]);
      const rpc = (path: string) => fake.log.filter((e) => e.method === "POST" && e.path === path);
      expect(rpc("/rpc/me/introSeen")).toHaveLength(1);
      expect(rpc("/rpc/me/updateProfile").map((e) => e.input)).toEqual([{ name: "Ada Lovelace", country: "GB", language: "en" }]);
      expect(rpc("/rpc/me/savePrefs").map((e) => e.input)).toEqual([expect.objectContaining({ spokenLanguages: ["en", "fr"] })]);
      expect(fake.accounts.signUps.get("ada@example.com")?.confirmed).toBe(true);
      // every call reached the fake with the session the sign-up handed out, and passed its checks
      expect(fake.problems).toEqual([]);
      const session = (await stubCalls<{ user?: string; password?: string }>(page, "plugin:keyring|set_password")).find((c) => c.args.user === "session")
        ?.args.password;
      expect(fake.accounts.sessions.has(session!)).toBe(true);
      expect(rpc("/rpc/me/introSeen").every((e) => e.headers.authorization === `Bearer ${session}`)).toBe(true);
    } finally {
      await page.close();
    }
  });

  it.each([
    ["en", "ltr", "Welcome to Zuvo"],
    ["fa", "rtl", "به زووو خوش آمدی"],
  ])("draws the email step in %s", async (lang, dir, title) => {
    const page = await openWelcome(lang);
    try {
      await page.keyboard.press("Escape");
      for (let i = 0; i < 5; i++) await page.locator("[data-next]").click();
      await page.locator('[data-step="email"]').waitFor();
      expect(await page.locator("[data-welcome]").getAttribute("dir")).toBe(dir);
      expect(await text(page, '[data-step="email"] h1')).toBe(title);
      if (shots) {
        await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
        await page.screenshot({ path: join(shots, `welcome-email-${lang}.png`) });
      }
    } finally {
      await page.close();
    }
  });
});
