import { describe, expect, it } from "vitest";
import {
  contract,
  HOURS_FLOOR_MESSAGE,
  isRefusal,
  NOT_A_TRANSLATION_LANGUAGE,
  NoInput,
  PageInput,
  uuidv7,
  WALLET_FLOOR_MESSAGE,
  type Namespace,
} from "../src/index";

const id = uuidv7(1_700_000_000_000);
const id2 = uuidv7(1_700_000_000_001);
const ids = (n: number) => Array.from({ length: n }, (_, i) => uuidv7(1_700_000_000_000 + i));
const twoHundred = ids(200);
const sealedKey = { keyVersion: 1, sealed: "AAAA" };
const piece = { id, deviceId: id2, run: 0, seq: 0, bytes: 1, mime: "audio/ogg;codecs=opus" };
const event = {
  id,
  title: "Stand-up",
  day: "2026-01-27",
  start: "09:30",
  end: null,
  category: "meeting",
  notes: null,
  recurrence: null,
  alerts: [],
  organizationId: null,
  placeId: null,
};
const prefs = {
  summaryShape: "auto",
  summaryInstructions: "",
  dictionary: [],
  notesLanguage: null,
  spokenLanguages: [],
  retentionDays: 30,
  theme: "system",
  textSize: "default",
  notificationTitles: true,
  mood: false,
  digest: false,
  newsAndOffers: false,
};

function input(ns: Namespace, method: string, value: unknown) {
  const m = (contract[ns] as Record<string, { input: { safeParse(v: unknown): { success: boolean; data?: unknown; error?: { issues: { path: PropertyKey[]; message: string }[] } } } }>)[method];
  if (!m) throw new Error(`no method ${ns}.${method}`);
  return m.input.safeParse(value);
}

// Each row: namespace, method, input, and either the parsed value it must equal (defaults filled,
// values replaced) or the key path (and message) of the refusal.
type Row = [string, Namespace, string, unknown, { ok: unknown } | { path: string; message?: string }];
const rows: Row[] = [
  ["page input defaults", "recordings", "list", {}, { ok: { cursor: null, limit: 30, organizationId: "all" } }],
  ["page limit 100", "recordings", "list", { limit: 100 }, { ok: { cursor: null, limit: 100, organizationId: "all" } }],
  ["page limit 0", "recordings", "list", { limit: 0 }, { path: "limit" }],
  ["page limit 101", "recordings", "list", { limit: 101 }, { path: "limit" }],
  ["statuses of 200 ids", "recordings", "statuses", { ids: twoHundred }, { ok: { ids: twoHundred } }],
  ["statuses of 201 ids", "recordings", "statuses", { ids: ids(201) }, { path: "ids" }],
  ["pieceUrl seq 619", "recordings", "pieceUrl", { ...piece, seq: 619 }, { ok: { ...piece, seq: 619 } }],
  ["pieceUrl seq 620", "recordings", "pieceUrl", { ...piece, seq: 620 }, { path: "seq" }],
  ["pieceUrl bytes 8,000,000", "recordings", "pieceUrl", { ...piece, bytes: 8_000_000 }, { ok: { ...piece, bytes: 8_000_000 } }],
  ["pieceUrl bytes 8,000,001", "recordings", "pieceUrl", { ...piece, bytes: 8_000_001 }, { path: "bytes" }],
  ["pieceUrl run 19", "recordings", "pieceUrl", { ...piece, run: 19 }, { ok: { ...piece, run: 19 } }],
  ["pieceUrl run 20", "recordings", "pieceUrl", { ...piece, run: 20 }, { path: "run" }],
  ["restorePieceUrl as pieceUrl", "recordings", "restorePieceUrl", { ...piece, seq: 620 }, { path: "seq" }],
  [
    "start fills title and late",
    "recordings",
    "start",
    { id, deviceId: id2, kind: "meeting", source: "mic", language: "auto", recordedAt: new Date(0), organizationId: null, sealedKey, location: null, eventId: null },
    { ok: { id, deviceId: id2, title: "", kind: "meeting", source: "mic", language: "auto", recordedAt: new Date(0), organizationId: null, sealedKey, location: null, eventId: null, late: false } },
  ],
  [
    "start with a key version 0",
    "recordings",
    "start",
    { id, deviceId: id2, kind: "meeting", source: "mic", language: "auto", recordedAt: new Date(0), organizationId: null, sealedKey: { ...sealedKey, keyVersion: 0 }, location: null, eventId: null },
    { path: "sealedKey.keyVersion" },
  ],
  ["sync rounds segment times", "recordings", "sync", { id, base: 0, segments: [{ s: 1.4, e: 2.6, sp: null, t: "hi" }], durationMs: 9.5 }, { ok: { id, base: 0, segments: [{ s: 1, e: 3, sp: null, t: "hi" }], durationMs: 10 } }],
  ["sync of 501 segments", "recordings", "sync", { id, base: 0, segments: Array(501).fill({ s: 0, e: 1, sp: 0, t: "" }) }, { path: "segments" }],
  ["merge of one id", "recordings", "merge", { id, ids: [id2] }, { path: "ids" }],
  ["merge of eleven ids", "recordings", "merge", { id, ids: ids(11) }, { path: "ids" }],
  ["exportPdf layout default", "recordings", "exportPdf", { id, parts: ["summary"] }, { ok: { id, parts: ["summary"], layout: "report" } }],
  ["exportText without parts", "recordings", "exportText", { id, format: "text", parts: [] }, { path: "parts" }],
  ["subject of control characters only", "recordings", "sendFollowUp", { id, subject: "\u0001\u0002\t", body: "x" }, { path: "subject" }],
  ["body of five blank lines keeps one", "recordings", "sendFollowUp", { id, subject: " Hello \u202Eworld ", body: "a\r\n\r\n \r\n\t\n\n\nb\u0007" }, { ok: { id, subject: "Hello world", body: "a\n\nb" } }],
  ["followUpDelivery send id", "recordings", "followUpDelivery", { id, sendId: "a b" }, { path: "sendId" }],
  ["savePrefs of 7 spoken languages", "me", "savePrefs", { spokenLanguages: ["a", "b", "c", "d", "e", "f", "g"] }, { path: "spokenLanguages" }],
  ["savePrefs of 6 spoken languages", "me", "savePrefs", { spokenLanguages: ["a", "b", "c", "d", "e", "f"] }, { ok: { spokenLanguages: ["a", "b", "c", "d", "e", "f"] } }],
  ["dictionary of 201 terms", "me", "savePrefs", { dictionary: Array(201).fill("x") }, { path: "dictionary" }],
  ["term of 81 characters", "me", "savePrefs", { dictionary: ["x".repeat(81)] }, { path: "dictionary.0" }],
  ["term of 80 characters", "me", "savePrefs", { dictionary: ["x".repeat(80)] }, { ok: { dictionary: ["x".repeat(80)] } }],
  ...[0, 7, 30, 90, 365].map((d): Row => [`retention ${d}`, "me", "savePrefs", { retentionDays: d }, { ok: { retentionDays: d } }]),
  ...[14, 60].map((d): Row => [`retention ${d}`, "me", "savePrefs", { retentionDays: d }, { path: "retentionDays" }]),
  ["whole prefs", "me", "savePrefs", prefs, { ok: prefs }],
  ["deletion code of five digits", "me", "deleteAccount", { code: "12345" }, { path: "code" }],
  ["me.get takes no keys", "me", "get", { x: 1 }, { path: "" }],
  ["place radius 19", "me", "savePlace", { id, name: "Home", tags: [], lat: 0, lng: 0, radiusM: 19, organizationId: null }, { path: "radiusM" }],
  ["folders.file of 101 recordings", "folders", "file", { recordingIds: ids(101) }, { path: "recordingIds" }],
  ["folders.file adding to 21 folders", "folders", "file", { recordingIds: [id], add: ids(21) }, { path: "add" }],
  ["folders.file defaults", "folders", "file", { recordingIds: [id] }, { ok: { recordingIds: [id], add: [], remove: [] } }],
  ["folders.update of 11 rules", "folders", "update", { id, rules: Array(11).fill({ type: "import" }) }, { path: "rules" }],
  ["folders.create trims the name", "folders", "create", { id, organizationId: null, name: "  Work " }, { ok: { id, organizationId: null, parentId: null, name: "Work", icon: null, color: null, description: "" } }],
  ["calendar.create of 41 events", "calendar", "create", { events: Array(41).fill(event) }, { path: "events" }],
  ["an event with 6 alerts", "calendar", "create", { events: [{ ...event, alerts: [1, 2, 3, 4, 5, 6] }] }, { path: "events.0.alerts" }],
  ["an alert of 10,081 minutes", "calendar", "create", { events: [{ ...event, alerts: [10_081] }] }, { path: "events.0.alerts.0" }],
  ["travelMinutes absent is 0", "calendar", "create", { events: [event] }, { ok: { events: [{ ...event, travelMinutes: 0 }] } }],
  ["quote of 4 hours", "billing", "quote", { product: "hours", organizationId: null, quantity: 4 }, { path: "quantity", message: HOURS_FLOOR_MESSAGE }],
  ["quote of 501 hours", "billing", "quote", { product: "hours", organizationId: null, quantity: 501 }, { path: "quantity" }],
  ["quote of $9 wallet", "billing", "quote", { product: "api_credit", organizationId: null, quantity: 9 }, { path: "quantity", message: WALLET_FLOOR_MESSAGE }],
  ["quote defaults", "billing", "quote", { product: "individual_month", organizationId: null }, { ok: { product: "individual_month", organizationId: null, quantity: 1, gateway: "molnpay" } }],
  ["support subject of two characters", "support", "create", { id, subject: "  ab ", category: "bug", body: "x" }, { path: "subject" }],
  ["translation into PT-BR", "translations", "request", { recordingId: id, language: "PT-BR" }, { ok: { recordingId: id, language: "pt-BR" } }],
  ["translation into Klingon", "translations", "request", { recordingId: id, language: "tlh" }, { path: "language", message: NOT_A_TRANSLATION_LANGUAGE }],
  ["feedback defaults", "feedback", "give", { kind: "answer", targetId: id, rating: "up" }, { ok: { kind: "answer", targetId: id, rating: "up", reasons: [], note: "", share: false } }],
  ["attach of 20,000,001 bytes", "assistant", "attach", { id, chatId: id2, name: "a.pdf", mime: "application/pdf", bytes: 20_000_001, sealed: 1, sealedKey }, { path: "bytes" }],
  ["search defaults", "search", "query", { q: "x" }, { ok: { q: "x", organizationId: "all", limit: 20 } }],
  ["markRead of all", "notifications", "markRead", { all: true }, { ok: { all: true } }],
  ["markRead of no ids", "notifications", "markRead", { ids: [] }, { path: "ids" }],
  ["createKey defaults", "developer", "createKey", { name: " k ", livemode: false, organizationId: null, expiresInDays: null }, { ok: { name: "k", livemode: false, organizationId: null, expiresInDays: null, readOnly: false, spendFrom: null, weeklyCapUsd: null } }],
];

describe("method inputs", () => {
  it.each(rows)("%s", (_name, ns, method, value, expected) => {
    const result = input(ns, method, value);
    if ("ok" in expected) {
      expect(result.error?.issues).toBeUndefined();
      expect(result.data).toEqual(expected.ok);
    } else {
      expect(result.success).toBe(false);
      const issue = result.error!.issues[0]!;
      expect(issue.path.join(".")).toBe(expected.path);
      if (expected.message) expect(issue.message).toBe(expected.message);
    }
  });
});

describe("shared schemas", () => {
  it("fills a page input and refuses any key on NoInput", () => {
    expect(PageInput.parse({})).toEqual({ cursor: null, limit: 30 });
    expect(NoInput.safeParse({}).success).toBe(true);
    expect(NoInput.safeParse({ a: undefined }).success).toBe(false);
  });

  it("tells refusals from answers", () => {
    const cases: [unknown, boolean][] = [
      [{ error: "invalid" }, true],
      [{ error: "anything", message: "x" }, true],
      [{ error: 1 }, false],
      [{ ok: true }, false],
      [null, false],
      ["error", false],
    ];
    for (const [value, refusal] of cases) expect(isRefusal(value)).toBe(refusal);
  });

  it("declares exactly the twenty namespaces", () => {
    expect(Object.keys(contract)).toHaveLength(20);
    expect(Object.keys(contract.recordings)).toHaveLength(40);
  });
});
