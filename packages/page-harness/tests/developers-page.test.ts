// The developers settings in the main window's page as a build with a service ships it, in
// Chromium against the loopback fake service, with error reports going to a loopback receiver:
// a new key's token is shown once and, once its dialog closes, is nowhere the page keeps or sends
// things (storage, IndexedDB, the console, the page itself, error reports).
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeThrowawayCertificate, startErrorReportReceiver, type ErrorReportReceiver, type FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UNFRAMED_MAIN_WINDOW, bridgeStubScript, type Browser, type Served } from "../src/index";
import { emit, untilListening } from "./bridge-stub";
import { startServiceBuild, type ServiceBuild } from "./service-build";
import { rpcInputs } from "./shown";

const TOKEN = "session-token-of-the-test";
const REPORT_KEY = "5f0c3a9e1b7d46c28e0f9a1b3c5d7e9f";

let tmp: string;
let receiver: ErrorReportReceiver;
let rig: ServiceBuild | undefined;
let fake: FakeService;
let served: Served;
let browser: Browser;

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), "zuvo-developers-"));
  const { cert, key } = makeThrowawayCertificate(tmp);
  receiver = await startErrorReportReceiver({ cert: readFileSync(cert), key: readFileSync(key), publicKey: REPORT_KEY });
  rig = await startServiceBuild("developers-page", TOKEN, { host: receiver.host, key: REPORT_KEY });
  ({ fake, served, browser } = rig);
});
afterAll(async () => {
  await rig?.close();
  await receiver?.close();
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

const calls = (method: string) => rpcInputs(fake, method);

/** The main window signed in, its settings open on Developers; `console` collects what the page logs. */
async function openDevelopers(console: string[]): Promise<Page> {
  const page = await browser.page();
  page.on("console", (m) => console.push(m.text()));
  page.on("pageerror", (e) => console.push(`${e.name}: ${e.message}\n${e.stack ?? ""}`));
  await page.addInitScript(
    bridgeStubScript({ ...UNFRAMED_MAIN_WINDOW, "plugin:keyring|get_password": TOKEN, recording_status: null, update_status: null, upload_waiting: [], upload_kept: [] }),
  );
  await page.goto(`${served.origin}/index.html`);
  await untilListening(page, "ui:open-recording");
  await emit(page, "ui:open-recording");
  await page.locator("aside").first().waitFor();
  await page.keyboard.press("Control+Comma");
  await page.getByRole("dialog", { name: "Settings" }).waitFor();
  await page.getByRole("navigation", { name: "Settings" }).getByRole("button", { name: "Developers", exact: true }).click();
  await page.locator("[data-developers]").waitFor();
  return page;
}

/** Everything the page's origin keeps in local and session storage and in IndexedDB, as text. */
const kept = (page: Page) =>
  page.evaluate(async () => {
    const out: string[] = [];
    for (const store of [localStorage, sessionStorage]) for (let i = 0; i < store.length; i++) out.push(`${store.key(i)}=${store.getItem(store.key(i)!)}`);
    for (const info of await indexedDB.databases()) {
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const req = indexedDB.open(info.name!);
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error);
      });
      for (const name of Array.from(db.objectStoreNames)) {
        const rows = await new Promise<unknown[]>((resolve, reject) => {
          const req = db.transaction(name).objectStore(name).getAll();
          req.onsuccess = () => resolve(req.result);
          req.onerror = () => reject(req.error);
        });
        out.push(`${info.name}/${name}=${JSON.stringify(rows)}`);
      }
      db.close();
    }
    return out.join("\n");
  });

describe("developers", () => {
  it("shows a new key's token once, saving a 99.999 cap as 100, and keeps it nowhere after the dialog closes", async () => {
    fake.state.developer.freshUntil = new Date(Date.now() + 10 * 60_000);
    const logged: string[] = [];
    const page = await openDevelopers(logged);
    try {
      await page.getByRole("button", { name: "Make a key" }).click();
      const dialog = page.locator("[data-new-key-dialog]");
      await dialog.getByRole("radio", { name: /Send my recordings somewhere/ }).click();
      await dialog.getByPlaceholder(/^CRM.sync$/).fill("CRM sync");
      await dialog.getByPlaceholder(/^No.cap$/).fill("99.999");
      await dialog.getByRole("button", { name: "Make the key" }).click();
      const shown = dialog.locator("[data-shown-once]");
      await shown.waitFor();
      const token = await shown.inputValue();
      expect(fake.state.developer.secrets).toEqual([token]);
      expect(calls("developer.createKey")).toEqual([
        { name: "CRM sync", livemode: true, organizationId: null, preset: "read", readOnly: false, spendFrom: null, weeklyCapUsd: 100, expiresInDays: null },
      ]);
      await dialog.getByRole("button", { name: "I've saved it" }).click();
      await dialog.waitFor({ state: "detached" });
      // the new key is listed without its token
      await page.locator("[data-developers]").getByText("CRM sync").first().waitFor();

      // a report of a failure after it, with whatever breadcrumbs the page gathered
      await page.evaluate(() => void Promise.reject(Object.assign(new Error("after the key"), { name: "AfterTheKey" })));
      await expect
        .poll(() => (receiver.events() as Array<{ exception?: { values?: Array<{ type?: string }> } }>).some((e) => e.exception?.values?.some((v) => v.type === "AfterTheKey")), { timeout: 15_000 })
        .toBe(true);
      expect(receiver.problems).toEqual([]);

      expect(JSON.stringify(receiver.envelopes)).not.toContain(token);
      expect(await kept(page)).not.toContain(token);
      expect(logged.join("\n")).not.toContain(token);
      expect(await page.content()).not.toContain(token);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("asks for a fresh sign-in before making a key once the sign-in is older than the service allows, and asks the service nothing", async () => {
    fake.state.developer.freshUntil = new Date(Date.now() - 1000);
    const before = calls("developer.createKey").length;
    const page = await openDevelopers([]);
    try {
      await page.getByRole("button", { name: "Make a key" }).click();
      const dialog = page.locator("[data-new-key-dialog]");
      await dialog.getByText("Sign in again to make a key").waitFor();
      await dialog.getByRole("button", { name: "Sign in again" }).waitFor();
      expect(calls("developer.createKey").length).toBe(before);
    } finally {
      await page.close();
    }
  });
});
