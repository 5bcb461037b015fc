// Folder choices of a webhook endpoint and of a notes connection, the toast after an outside
// sign-in comes back, and HubSpot's guest matching in the share dialog: in Chromium against the
// fake service on loopback, which checks every call against the contract.
import type { Connection, Endpoint, Folder } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import type { z } from "zod";
import { bridgeStubScript, type PageRig } from "../src/index";
import { useFixtureRig } from "./fixture-rig";
import { rpcInputs } from "./shown";

const at = new Date("2026-01-02T10:00:00Z");
const CLASSES = "0190a6c2-4b1e-7000-8000-00000000f001";
const MATHS = "0190a6c2-4b1e-7000-8000-00000000f002";
const SALES = "0190a6c2-4b1e-7000-8000-00000000f003";
const GONE = "0190a6c2-4b1e-7000-8000-00000000f0ff";
const REC = "0190a6c2-4b1e-7000-8000-00000000cc11";
function folder(id: string, name: string, parentId: string | null = null): z.infer<typeof Folder> {
  return { id, organizationId: null, parentId, name, icon: null, color: null, description: "", rules: [], count: 0, createdAt: at, updatedAt: at };
}
const SLACK: z.infer<typeof Connection> = {
  id: "0190a6c2-4b1e-7000-8000-00000000cc21",
  provider: "slack",
  accountName: "Acme",
  place: { id: "C042", name: "launch", kind: "slack_channel", url: null },
  rule: "every",
  folderIds: [],
  status: "ok",
  problem: null,
  createdAt: at,
};

let rig: PageRig;
let fake: FakeService;
useFixtureRig("export", (started) => ({ rig, fake } = started));
beforeEach(() => {
  fake.state.folders = [folder(CLASSES, "Classes"), folder(MATHS, "Maths", CLASSES), folder(SALES, "Sales")];
  const d = fake.state.developer;
  d.endpoints = [];
  d.connectorsAvailable = ["slack", "notion", "hubspot"];
  d.noteConnections = [];
  d.deliveries.clear();
  d.sends.length = 0;
});

const calls = (method: string) => rpcInputs(fake, method);

async function open(page: Page, path: string): Promise<void> {
  await page.addInitScript(bridgeStubScript({}));
  await page.goto(`${rig.origin}/export.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(path)}`);
}

async function withPage(path: string, run: (page: Page) => Promise<void>): Promise<void> {
  const page = await rig.browser.page();
  try {
    await open(page, path);
    await run(page);
    expect(fake.problems).toEqual([]);
  } finally {
    await page.close();
  }
}

describe("a webhook's folders", () => {
  it("a new endpoint about some folders sends those folders, and can't be added with none", async () => {
    await withPage("/app/settings/developers", async (page) => {
      await page.locator('[data-settings-row="webhooks"]').getByRole("button", { name: "Add endpoint" }).click();
      const dialog = page.locator("[data-endpoint-dialog]");
      await dialog.getByRole("textbox").first().fill("https://hooks.example.com/zuvo");
      await dialog.locator("[data-endpoint-recordings]").selectOption("some");
      await dialog.getByText("Only events about recordings in these folders and their subfolders, and the to-dos and calendar events made from them.").waitFor();
      // the tree: Classes, then its Maths, then Sales
      await expect.poll(() => dialog.locator("[data-folder-choice]").evaluateAll((els) => els.map((e) => e.textContent))).toEqual(["Classes", "Maths", "Sales"]);
      const add = dialog.getByRole("button", { name: "Add endpoint" });
      await dialog.getByText("Choose at least one folder.").waitFor();
      expect(await add.isDisabled()).toBe(true);
      await dialog.locator(`[data-folder-choice="${MATHS}"] input`).check();
      await dialog.locator(`[data-folder-choice="${SALES}"] input`).check();
      await add.click();
      await page.locator("[data-secret-dialog]").waitFor();
      expect(calls("developer.createEndpoint")).toEqual([
        { organizationId: null, livemode: true, url: "https://hooks.example.com/zuvo", description: null, events: [], folderIds: [MATHS, SALES] },
      ]);
      await page.locator("[data-secret-dialog]").getByRole("button", { name: "I've saved it" }).click();
      await page.getByText("Only 2 folders", { exact: false }).waitFor();
    });
  });

  it("editing shows a deleted folder as such, and going back to every recording sends no folders", async () => {
    const endpoint: z.infer<typeof Endpoint> = {
      id: "0190a6c2-4b1e-7000-8000-00000000e001",
      organizationId: null,
      livemode: true,
      url: "https://hooks.example.com/zuvo",
      description: null,
      events: ["recording.ready"],
      folderIds: [SALES, GONE],
      enabled: true,
      disabledReason: null,
      failingSince: null,
      createdAt: at,
    };
    fake.state.developer.endpoints = [endpoint];
    await withPage("/app/settings/developers", async (page) => {
      await page.getByRole("button", { name: "Edit", exact: true }).click();
      const editor = page.locator("[data-endpoint-editor]");
      await editor.locator(`[data-folder-choice="${GONE}"]`).getByText("A deleted folder").waitFor();
      expect(await editor.locator(`[data-folder-choice="${GONE}"] input`).isChecked()).toBe(true);
      expect(await editor.locator(`[data-folder-choice="${SALES}"] input`).isChecked()).toBe(true);
      // only the deleted folder left: nothing would ever match
      await editor.locator(`[data-folder-choice="${SALES}"] input`).uncheck();
      await editor.getByText("Choose at least one folder.").waitFor();
      expect(await editor.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);
      await editor.locator("[data-endpoint-recordings]").selectOption("every");
      await editor.getByRole("button", { name: "Save" }).click();
      await editor.waitFor({ state: "detached" });
      expect(calls("developer.updateEndpoint")).toEqual([{ id: endpoint.id, events: ["recording.ready"], folderIds: [] }]);
      expect(fake.state.developer.endpoints[0]?.folderIds).toEqual([]);
    });
  });
});

describe("a notes connection's folders", () => {
  it("keeps its rule until a folder is switched on, then sends only that folder's recordings", async () => {
    fake.state.developer.noteConnections = [{ ...SLACK }];
    await withPage("/app/settings/connectors", async (page) => {
      const row = page.locator('[data-note-connection="slack"]');
      await row.getByRole("combobox", { name: "Which recordings" }).selectOption("folders");
      await row.locator("[data-folders-hint]").getByText("Switch on a folder to send only its recordings. Until then: Every recording.").waitFor();
      expect(calls("connectors.setConnection")).toEqual([]);
      await row.getByRole("switch", { name: "Maths" }).click();
      await expect.poll(() => calls("connectors.setConnection")).toEqual([{ id: SLACK.id, rule: "folders", folderIds: [MATHS] }]);
      await row.locator("[data-folders-hint]").waitFor({ state: "detached" });
      await row.getByRole("switch", { name: "Sales" }).click();
      await expect.poll(() => calls("connectors.setConnection").length).toBe(2);
      expect(calls("connectors.setConnection")[1]).toEqual({ id: SLACK.id, folderIds: [MATHS, SALES] });
      expect(fake.state.developer.noteConnections[0]).toMatchObject({ rule: "folders", folderIds: [MATHS, SALES] });
    });
  });
});

describe("coming back from an outside sign-in", () => {
  it("says how it went in a toast, wherever the window is, and the open section reads its connections again", async () => {
    await withPage("/app/settings/connectors", async (page) => {
      await page.locator('[data-connect="slack"]').waitFor();
      await page.waitForFunction(() => typeof window.__connectReturn === "function");
      const before = calls("connectors.connections").length;
      fake.state.developer.noteConnections = [{ ...SLACK, rule: "unset" }];
      await page.evaluate(() => window.__connectReturn!("zuvo://connect?service=slack&result=connected"));
      const slackToast = page.locator('[data-toast-id="connect-return-slack"]');
      await slackToast.getByText("Slack connected", { exact: true }).waitFor();
      await slackToast.getByText("Now pick where notes go and which recordings.", { exact: true }).waitFor();
      await page.locator('[data-note-connection="slack"]').waitFor();
      expect(calls("connectors.connections").length).toBeGreaterThan(before);
      // a text from the address is never shown: an unknown code is a failure
      await page.evaluate(() => window.__connectReturn!("zuvo://connect?service=hubspot&result=%3Cimg%20src%3Dx%3E"));
      const hubspotToast = page.locator('[data-toast-id="connect-return-hubspot"]');
      await hubspotToast.getByText("Couldn't connect HubSpot", { exact: true }).waitFor();
      await hubspotToast.getByText("Something went wrong on the way back. Try again.", { exact: true }).waitFor();
      // the sign-in's own link is not a return
      await page.evaluate(() => window.__connectReturn!("zuvo://auth?code=abc"));
      expect(await page.locator("img[src='x']").count()).toBe(0);
    });
  });
});

describe("HubSpot's guest matching", () => {
  it("says why nothing was filed on the meeting's guests and asks for a record", async () => {
    const HUBSPOT: z.infer<typeof Connection> = { ...SLACK, id: "0190a6c2-4b1e-7000-8000-00000000cc23", provider: "hubspot", accountName: "Acme CRM", place: null };
    fake.state.developer.noteConnections = [HUBSPOT];
    fake.state.developer.deliveries.set(REC, [
      { connectionId: HUBSPOT.id, provider: "hubspot", accountName: "Acme CRM", placeName: null, status: "skipped", url: null, problem: "no_guests", sentAt: null },
    ]);
    fake.state.details.set(REC, recordingDetail({ id: REC, title: "Launch", durationMs: 60_000, transcript: [{ s: 0, e: 6000, sp: 1, t: "Hi" }] }));
    await withPage(`/app/recordings/${REC}`, async (page) => {
      await page.locator("[data-share-button]").click();
      const panel = page.locator("[data-share-dialog]");
      await panel.locator('[data-share-tab="send"]').click();
      const row = panel.locator('[data-send-connection="hubspot"]');
      await row.locator('[data-guest-match="noGuests"]').getByText("No meeting guests to match it by. Pick a record.").waitFor();
    });
  });
});
