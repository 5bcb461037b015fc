// Connectors in Chromium against the fake service on loopback (which checks every call against the
// contract): connecting Slack opens the service's address through the platform, never in the
// window, and the share dialog's "Send to" tab sends a recording's notes to a connection.
import type { Connection } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { z } from "zod";
import { bridgeStubScript, type PageRig } from "../src/index";
import { useFixtureRig } from "./fixture-rig";
import { plain, rpcInputs } from "./shown";

const ID = "0190a6c2-4b1e-7000-8000-00000000cc11";
const SLACK: z.infer<typeof Connection> = {
  id: "0190a6c2-4b1e-7000-8000-00000000cc21",
  provider: "slack",
  accountName: "Acme",
  place: { id: "C042", name: "launch", kind: "slack_channel", url: null },
  rule: "manual",
  folderIds: [],
  status: "ok",
  problem: null,
  createdAt: new Date("2026-01-02T10:00:00Z"),
};
const NOTION: z.infer<typeof Connection> = { ...SLACK, id: "0190a6c2-4b1e-7000-8000-00000000cc22", provider: "notion", accountName: "Acme wiki", place: null, rule: "unset" };

let rig: PageRig;
let fake: FakeService;
useFixtureRig("export", (started) => ({ rig, fake } = started));
beforeEach(() => {
  const d = fake.state.developer;
  d.connectorsAvailable = ["slack", "notion", "hubspot"];
  d.noteConnections = [];
  d.deliveries.clear();
  d.sends.length = 0;
});

const calls = (method: string) => rpcInputs(fake, method);
const opened = (page: Page) => page.evaluate(() => window.__opened);

async function open(page: Page, path: string): Promise<void> {
  await page.addInitScript(bridgeStubScript({}));
  await page.goto(`${rig.origin}/export.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(path)}`);
}

describe("connectors settings", () => {
  it("Connect for Slack asks the service and opens its address through the platform, and the window stays", async () => {
    const page = await rig.browser.page();
    try {
      await open(page, "/app/settings/connectors");
      const connect = page.locator('[data-connect="slack"]');
      await connect.click();
      await expect.poll(() => opened(page)).toEqual(["https://accounts.example.test/connect/slack?from=app"]);
      expect(calls("connectors.connect")).toEqual([{ provider: "slack", from: "app" }]);
      await page.getByRole("status").filter({ hasText: "Finish in your browser, then come back here." }).waitFor();
      expect(new URL(page.url()).origin).toBe(rig.origin);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("a service that isn't available yet says so and opens nothing", async () => {
    fake.state.developer.connectorsAvailable = ["slack"];
    fake.refuse("connectors.connect", { error: "unavailable" });
    const page = await rig.browser.page();
    try {
      await open(page, "/app/settings/connectors");
      await page.locator('[data-connect="slack"]').waitFor();
      // only the available one has a Connect button; the others say they're coming
      expect(await page.locator("[data-connect]").count()).toBe(1);
      expect(await page.locator("[data-connectors]").getByText("Coming soon").count()).toBe(2);
      await page.locator('[data-connect="slack"]').click();
      await page.getByRole("alert").filter({ hasText: "Slack isn't available yet." }).waitFor();
      expect(await opened(page)).toEqual([]);
    } finally {
      fake.refuse("connectors.connect", null);
      await page.close();
    }
  });
});

describe("send to", () => {
  async function openShare(page: Page): Promise<ReturnType<Page["locator"]>> {
    fake.state.details.set(ID, recordingDetail({ id: ID, title: "Launch", durationMs: 60_000, transcript: [{ s: 0, e: 6000, sp: 1, t: "Shall we start?" }], notesMarkdown: "## Decisions\n\n- March" }));
    await open(page, `/app/recordings/${ID}`);
    await page.locator("[data-share-button]").click();
    const panel = page.locator("[data-share-dialog]");
    await panel.locator('[data-share-tab="send"]').click();
    return panel;
  }

  it("sends the recording's notes to a connection, then offers to open them and to send again", async () => {
    fake.state.developer.noteConnections = [SLACK, NOTION];
    const page = await rig.browser.page();
    try {
      const panel = await openShare(page);
      const slack = panel.locator('[data-send-connection="slack"]');
      // Notion has nowhere to send yet
      expect(plain(await panel.locator('[data-send-connection="notion"] [data-send-state]').textContent())).toBe("Pick where it sends in Settings first.");
      expect(await panel.locator('[data-send-connection="notion"]').getByRole("button").count()).toBe(0);
      await slack.getByRole("button", { name: "Send", exact: true }).click();
      await slack.getByRole("button", { name: "Send again" }).waitFor();
      expect(calls("connectors.send")).toEqual([{ recordingId: ID, connectionId: SLACK.id }]);
      expect(await slack.locator("[data-send-state]").getAttribute("data-send-state")).toBe("sent");
      await slack.getByRole("button", { name: "Open in Slack" }).click();
      await expect.poll(() => opened(page)).toEqual([`https://slack.example.test/notes/${ID}`]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("isn't offered when no notes service can be connected", async () => {
    fake.state.developer.connectorsAvailable = [];
    const page = await rig.browser.page();
    try {
      fake.state.details.set(ID, recordingDetail({ id: ID, title: "Launch", durationMs: 60_000, transcript: [{ s: 0, e: 6000, sp: 1, t: "Hi" }] }));
      await open(page, `/app/recordings/${ID}`);
      await page.locator("[data-share-button]").click();
      const panel = page.locator("[data-share-dialog]");
      await panel.locator('[data-share-tab="languages"]').waitFor();
      await expect.poll(() => calls("connectors.available").length).toBeGreaterThan(0);
      expect(await panel.locator('[data-share-tab="send"]').count()).toBe(0);
    } finally {
      await page.close();
    }
  });
});
