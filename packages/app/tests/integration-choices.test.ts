// Folder choices of webhooks and notes connections, the toasts after an outside sign-in, and what
// the "Send to" tab says of HubSpot's guest matching.
import { describe, expect, it } from "vitest";
import { integrationsEn } from "../src/i18n/catalogs/integrations-en";
import { integrationsFa } from "../src/i18n/catalogs/integrations-fa";
import { translatorFor } from "../src/i18n/translator";
import { parseConnectReturn, returnToast, type ConnectReturn } from "../src/settings/sections/connect-return";
import { hubspotGuestMatch } from "../src/settings/sections/connector-logic";
import {
  CONNECTION_FOLDERS_MAX,
  ENDPOINT_FOLDERS_MAX,
  connectionFolderChange,
  endpointFolders,
  folderOptions,
  ruleUntilFolders,
  toggleFolder,
} from "../src/settings/sections/folder-choice";

const folder = (id: string, name: string, parentId: string | null = null) => ({ id, name, parentId });
const ids = (n: number) => Array.from({ length: n }, (_, i) => `f${i}`);

describe("folder options", () => {
  it("lists each folder before its subfolders, siblings by name, and chosen folders that are gone last", () => {
    const folders = [folder("b", "Sales"), folder("a", "Classes"), folder("a2", "Physics", "a"), folder("a1", "Maths", "a"), folder("a11", "Algebra", "a1")];
    expect(folderOptions(folders, ["a1", "x", "x"])).toEqual([
      { id: "a", name: "Classes", depth: 0, gone: false },
      { id: "a1", name: "Maths", depth: 1, gone: false },
      { id: "a11", name: "Algebra", depth: 2, gone: false },
      { id: "a2", name: "Physics", depth: 1, gone: false },
      { id: "b", name: "Sales", depth: 0, gone: false },
      { id: "x", name: "", depth: 0, gone: true },
    ]);
  });

  it("never drops a folder: a missing parent, its own parent, or a loop of parents", () => {
    const folders = [folder("o", "Orphan", "gone"), folder("s", "Self", "s"), folder("p", "Ping", "q"), folder("q", "Pong", "p")];
    const listed = folderOptions(folders);
    expect(listed.map((o) => o.id).sort()).toEqual(["o", "p", "q", "s"]);
    expect(listed.every((o) => !o.gone)).toBe(true);
  });
});

describe("folder switches", () => {
  it.each([
    [["a"], "b", true, 20, ["a", "b"]],
    [["a", "b"], "a", false, 20, ["b"]],
    [["a"], "a", true, 20, ["a"]],
    [["a"], "z", false, 20, ["a"]],
    // at the limit another folder can't be switched on, but one can be switched off
    [ids(20), "new", true, ENDPOINT_FOLDERS_MAX, ids(20)],
    [ids(20), "f3", false, ENDPOINT_FOLDERS_MAX, ids(20).filter((x) => x !== "f3")],
  ])("%j, %s on=%s (max %i) → %j", (chosen, id, on, max, expected) => {
    expect(toggleFolder(chosen, id, on, max)).toEqual(expected);
  });
});

describe("a webhook's folders", () => {
  it.each([
    ["every recording sends no folders, whatever was ticked", true, ["a"], ["a"], { ok: true, folderIds: [] }],
    ["some folders sends the ticked ones", false, ["a", "b"], ["a", "b", "c"], { ok: true, folderIds: ["a", "b"] }],
    ["duplicates go", false, ["a", "a"], ["a"], { ok: true, folderIds: ["a"] }],
    ["a deleted folder left ticked stays beside a live one", false, ["gone", "a"], ["a"], { ok: true, folderIds: ["gone", "a"] }],
    ["none ticked is refused", false, [], ["a"], { ok: false }],
    ["only deleted folders would match nothing", false, ["gone"], ["a"], { ok: false }],
    ["more than 20 is refused", false, ids(21), ids(21), { ok: false }],
    ["20 is accepted", false, ids(20), ids(20), { ok: true, folderIds: ids(20) }],
  ])("%s", (_, every, chosen, existing, expected) => {
    expect(endpointFolders(every, chosen, existing)).toEqual(expected);
  });
});

describe("a notes connection's folders", () => {
  it.each([
    ["the first folder also sets the rule", { rule: "every", folderIds: [] }, "a", true, { rule: "folders", folderIds: ["a"] }],
    ["folders kept from an earlier rule don't come back", { rule: "manual", folderIds: ["old"] }, "a", true, { rule: "folders", folderIds: ["a"] }],
    ["another folder under the rule", { rule: "folders", folderIds: ["a"] }, "b", true, { folderIds: ["a", "b"] }],
    ["switching one off", { rule: "folders", folderIds: ["a", "b"] }, "a", false, { folderIds: ["b"] }],
    ["the last one off leaves the rule with none", { rule: "folders", folderIds: ["a"] }, "a", false, { folderIds: [] }],
    ["already on: nothing to send", { rule: "folders", folderIds: ["a"] }, "a", true, null],
    ["off when the rule isn't folders: nothing to send", { rule: "unset", folderIds: [] }, "a", false, null],
    ["past 100 folders: nothing to send", { rule: "folders", folderIds: ids(CONNECTION_FOLDERS_MAX) }, "new", true, null],
  ] as const)("%s", (_, connection, id, on, expected) => {
    expect(connectionFolderChange({ rule: connection.rule, folderIds: [...connection.folderIds] }, id, on)).toEqual(expected);
  });

  it.each([
    [{ rule: "every", folderIds: [] }, "every"],
    [{ rule: "manual", folderIds: [] }, "manual"],
    [{ rule: "unset", folderIds: [] }, "manual"],
    [{ rule: "folders", folderIds: [] }, "manual"],
  ] as const)("until a folder is on, %j sends as %s", (connection, expected) => {
    expect(ruleUntilFolders({ rule: connection.rule, folderIds: [] })).toBe(expected);
  });
});

describe("the way back from an outside sign-in", () => {
  it.each([
    ["zuvo://connect?service=slack&result=connected", { provider: "slack", result: "connected" }],
    ["zuvo://connect/?service=google&result=scope", { provider: "google", result: "scope" }],
    ["https://zuvo.example/app/settings/connectors?service=microsoft&result=admin", { provider: "microsoft", result: "admin" }],
    // a code the notes services don't have, and codes nobody has, read as failures
    ["zuvo://connect?service=notion&result=scope", { provider: "notion", result: "failure" }],
    ["zuvo://connect?service=hubspot&result=failure", { provider: "hubspot", result: "failure" }],
    ["zuvo://connect?service=google&result=%3Cb%3Ehi%3C%2Fb%3E", { provider: "google", result: "failure" }],
    // not a return at all
    ["zuvo://auth?code=abc", null],
    ["zuvo://connect?service=zapier&result=connected", null],
    ["zuvo://connect?service=slack", null],
    ["zuvo://connect/slack?service=slack&result=connected", null],
    ["javascript:alert(1)//?service=slack&result=connected", null],
    ["not an address", null],
  ])("%s", (address, expected) => {
    expect(parseConnectReturn(address)).toEqual(expected);
  });

  const en = translatorFor("en");
  // as read, without the no-break spaces that keep short words together
  const text = (key: string, service: string) => en(key, service).replace(/\u00a0/g, " ");
  const shown = (ret: ConnectReturn, service: string) => {
    const toast = returnToast(ret);
    return { tone: toast.tone, title: text(toast.title, service), body: text(toast.body, service) };
  };
  it.each([
    [{ provider: "google", result: "connected" }, "Google Calendar", "success", "Google Calendar connected", "Its events show on your calendar in a moment."],
    [{ provider: "google", result: "denied" }, "Google Calendar", "default", "Google Calendar wasn't connected", "It wasn't allowed. You can connect it again any time."],
    [{ provider: "microsoft", result: "expired" }, "Outlook", "default", "That took too long", "Connect it again from Settings."],
    [{ provider: "google", result: "scope" }, "Google Calendar", "default", "Google Calendar needs your calendar", "When it asks, allow seeing and adding events."],
    [{ provider: "microsoft", result: "admin" }, "Outlook", "default", "Your organization has to allow it", "Ask your Microsoft 365 admin to allow Zuvo, then connect again."],
    [{ provider: "microsoft", result: "other" }, "Outlook", "default", "This link wasn't yours", "It was made for another Outlook account. Connect again from your own."],
    [{ provider: "google", result: "failure" }, "Google Calendar", "error", "Couldn't connect Google Calendar", "Try again in a moment."],
    [{ provider: "slack", result: "connected" }, "Slack", "success", "Slack connected", "Now pick where notes go and which recordings."],
    [{ provider: "hubspot", result: "connected" }, "HubSpot", "success", "HubSpot connected", "Send a recording from Share to file its notes on a contact, company or deal."],
    [{ provider: "notion", result: "expired" }, "Notion", "default", "That link expired", "Connect it again from Settings."],
    [{ provider: "slack", result: "admin" }, "Slack", "default", "Waiting for your workspace's admin", "Your Slack admin has to approve Zuvo. Connect again once they have."],
    [{ provider: "notion", result: "other" }, "Notion", "default", "Started from another account", "It was started while another Zuvo account was signed in. Connect again from this one."],
    [{ provider: "hubspot", result: "failure" }, "HubSpot", "error", "Couldn't connect HubSpot", "Something went wrong on the way back. Try again."],
  ] as const)("%j", (ret, service, tone, title, body) => {
    expect(shown(ret as ConnectReturn, service)).toEqual({ tone, title, body });
  });

  it("every toast text exists in English and Persian", () => {
    const results = ["connected", "denied", "expired", "scope", "admin", "other", "failure"] as const;
    for (const provider of ["google", "slack", "hubspot"] as const) {
      for (const result of results) {
        if (provider !== "google" && result === "scope") continue;
        const { title, body } = returnToast({ provider, result });
        for (const catalog of [integrationsEn, integrationsFa]) {
          const texts = catalog.connectors as Record<string, unknown>;
          expect(texts[title.replace("connectors.", "")], `${title}`).toBeDefined();
          expect(texts[body.replace("connectors.", "")], `${body}`).toBeDefined();
        }
      }
    }
  });
});

describe("HubSpot's guest matching", () => {
  it.each([
    ["no guests to match by", "hubspot", { status: "skipped", problem: "no_guests" }, "noGuests"],
    ["the code read loosely", "hubspot", { status: "skipped", problem: " NO_GUESTS " }, "noGuests"],
    ["guests, none in HubSpot", "hubspot", { status: "skipped", problem: "no_match" }, "notInHubspot"],
    ["a skip without a reason", "hubspot", { status: "skipped", problem: null }, "notInHubspot"],
    ["filed on its guests", "hubspot", { status: "sent", problem: null }, null],
    ["failed to send is another line", "hubspot", { status: "failed", problem: "no_guests" }, null],
    ["nothing tried yet", "hubspot", undefined, null],
    ["another service's skip", "slack", { status: "skipped", problem: "no_guests" }, null],
  ])("%s", (_, provider, delivery, expected) => {
    expect(hubspotGuestMatch({ provider }, delivery)).toBe(expected);
  });
});
