// @vitest-environment happy-dom
// Search snippets, the query as sent, filing and its undo, the page after a folder is deleted and
// the shared recording's route id.
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DROP_MAX, dragPayload, readDrop } from "../src/folders/drag";
import {
  applyFiling,
  autoAddUndo,
  membership,
  offerText,
  parentChoices,
  pathAfterDelete,
  planFiling,
  ruleText,
  saveCall,
  toggleRule,
  undoCall,
  type AutoAddOffer,
  type FolderLite,
  type FolderRuleShown,
} from "../src/folders/model";
import { QUERY_MAX, hitHref, hitTime, searchText, snippetParts } from "../src/search/model";
import { Snippet } from "../src/search/snippet";
import { isSharedId, shareTarget } from "../src/shared-recording/model";
import { matchRoute } from "../src/shell/router";

afterEach(cleanup);

describe("snippets", () => {
  it.each([
    ["one match", "we met on [[Tuesday]] at noon", [["we met on ", false], ["Tuesday", true], [" at noon", false]]],
    ["match at both ends", "[[a]] b [[c]]", [["a", true], [" b ", false], ["c", true]]],
    ["unclosed pair stays text", "price [[rose and fell", [["price [[rose and fell", false]]],
    ["empty pair stays text", "x [[]] y", [["x [[]] y", false]]],
    ["nested: the inner word only", "[[a [[b]] c]]", [["[[a ", false], ["b", true], [" c]]", false]]],
    ["single brackets stay", "[a] and ]]b[[", [["[a] and ]]b[[", false]]],
    ["markup is a word like any", "<img src=x onerror=alert(1)> [[<b>hi</b>]]", [["<img src=x onerror=alert(1)> ", false], ["<b>hi</b>", true]]],
  ])("%s", (_name, snippet, parts) => {
    expect(snippetParts(snippet).map((p) => [p.text, p.bold])).toEqual(parts);
  });

  it("renders matched words as strong text and hostile markup as text only", () => {
    const { container } = render(<Snippet text={'<img src=x onerror="window.hit=1"> said [[budget]] and [[<script>x()</script>]] [[open'} />);
    expect(container.querySelector("img, script")).toBeNull();
    expect([...container.querySelectorAll("strong")].map((s) => s.textContent)).toEqual(["budget", "<script>x()</script>"]);
    expect(container.textContent).toBe('<img src=x onerror="window.hit=1"> said budget and <script>x()</script> [[open');
  });
});

describe("the query and hits", () => {
  it("trims and cuts the query to 500 characters without splitting a character", () => {
    expect(searchText("  budget  ")).toBe("budget");
    expect(searchText("a".repeat(600))).toHaveLength(QUERY_MAX);
    const emoji = searchText(`${"b".repeat(499)}😀😀`);
    expect(Array.from(emoji)).toHaveLength(QUERY_MAX);
    expect(emoji.endsWith("😀")).toBe(true);
    expect(searchText("   ")).toBe("");
  });

  it.each([
    [{ kind: "transcript", recordingId: "r/1" }, "/app/recordings/r%2F1"],
    [{ kind: "summary", recordingId: "r1" }, "/app/recordings/r1"],
    [{ kind: "todo", recordingId: "r1" }, "/app/todos"],
    [{ kind: "event", recordingId: null }, "/app/calendar"],
  ] as const)("a %o hit leads to %s", (hit, href) => {
    expect(hitHref(hit)).toBe(href);
  });

  it.each([
    [0, "0:00"],
    [65_400, "1:05"],
    [3_599_999, "59:59"],
    [3_600_000, "1:00:00"],
    [3_725_000, "1:02:05"],
  ])("%i ms reads %s", (ms, text) => {
    expect(hitTime(ms)).toBe(text);
  });
});

describe("filing", () => {
  const F = "f1";
  it("adds two recordings of which one is in already, and the undo takes out only the other", () => {
    const recordings = [
      { id: "a", folderIds: [F] },
      { id: "b", folderIds: ["other"] },
      { id: "b", folderIds: ["other"] },
    ];
    const plan = planFiling(recordings, F, true);
    expect(plan.call).toEqual({ recordingIds: ["a", "b"], add: [F], remove: [] });
    expect(plan.changed).toEqual(["b"]);
    expect(undoCall(plan)).toEqual({ recordingIds: ["b"], add: [], remove: [F] });
    // after the undo, a stays in, b is back where it was
    const after = applyFiling(applyFiling(recordings.slice(0, 2), plan.call), undoCall(plan)!);
    expect(after).toEqual([
      { id: "a", folderIds: [F] },
      { id: "b", folderIds: ["other"] },
    ]);
  });

  it("takes out only those that were in; the undo puts back only those", () => {
    const plan = planFiling([{ id: "a", folderIds: [F] }, { id: "b", folderIds: [] }], F, false);
    expect(plan.call).toEqual({ recordingIds: ["a", "b"], add: [], remove: [F] });
    expect(undoCall(plan)).toEqual({ recordingIds: ["a"], add: [F], remove: [] });
  });

  it("has nothing to undo when nothing changed", () => {
    expect(undoCall(planFiling([{ id: "a", folderIds: [F] }], F, true))).toBeNull();
  });

  it.each([
    [[[F], [F]], "all"],
    [[[F], []], "some"],
    [[[], ["x"]], "none"],
  ] as const)("membership of %j is %s", (sets, expected) => {
    expect(membership(sets.map((folderIds, i) => ({ id: String(i), folderIds })), F)).toBe(expected);
  });
});

describe("deleting a folder", () => {
  const folders = [
    { id: "top", parentId: null },
    { id: "child", parentId: "top" },
    { id: "other", parentId: null },
  ];
  it.each([
    ["/app/folders/top", "top", "/app/recordings"],
    ["/app/folders/child", "top", "/app/recordings"],
    ["/app/folders/other", "top", null],
    ["/app/recordings", "top", null],
    ["/app/folders/top", "child", null],
  ])("open %s, delete %s: go to %s", (path, deleted, to) => {
    expect(pathAfterDelete(path, deleted, folders)).toBe(to);
  });
});

describe("saving a folder", () => {
  const draft = { name: "  Work \n  meetings ", icon: "folder", color: null, description: "  weekly  ", parentId: null };
  const original: FolderLite = { id: "f1", organizationId: null, parentId: null, name: "Work", icon: null, color: "blue", description: "", count: 0 };

  it("creates with the id it was given, the name's white space collapsed and the description trimmed", () => {
    expect(saveCall(draft, { id: "new", organizationId: null })).toEqual({
      method: "create",
      input: { id: "new", organizationId: null, parentId: null, name: "Work meetings", icon: "folder", color: null, description: "weekly" },
    });
  });

  it.each([
    ["an unchanged icon (none reads as the plain folder)", "folder", undefined],
    ["a changed icon", "brain", "brain"],
  ])("an edit sends %s only when it changed", (_name, icon, sent) => {
    const { method, input } = saveCall({ ...draft, icon }, { original });
    expect(method).toBe("update");
    expect(input.icon).toBe(sent);
    expect(input).toMatchObject({ id: "f1", name: "Work meetings", color: null, description: "weekly", parentId: null });
  });

  it("offers only top-level folders as a parent, and none to a folder with folders inside", () => {
    const folders: FolderLite[] = [
      original,
      { ...original, id: "f2", name: "Study" },
      { ...original, id: "f3", name: "Inner", parentId: "f2" },
    ];
    expect(parentChoices(folders, null).map((f) => f.id)).toEqual(["f1", "f2"]);
    expect(parentChoices(folders, "f1").map((f) => f.id)).toEqual(["f2"]);
    expect(parentChoices(folders, "f2")).toEqual([]);
  });
});

describe("automatic filing", () => {
  const original: FolderLite = { id: "f1", organizationId: null, parentId: null, name: "Work", icon: "folder", color: null, description: "", count: 0 };
  const atHome: FolderRuleShown = { type: "place", placeId: "p1", place: { name: "Home", color: "blue" } };
  const series: FolderRuleShown = { type: "series", key: "weekly@cal", title: "Weekly" };
  const imports: FolderRuleShown = { type: "import" };
  const draft = (rules?: FolderRuleShown[]) => ({ name: "Work", icon: "folder", color: null, description: "", parentId: null, ...(rules ? { rules } : {}) });

  it.each([
    ["rules untouched", [atHome], [atHome], undefined],
    ["the same rules in another order", [atHome, imports], [imports, atHome], undefined],
    ["a rule stopped", [atHome, imports], [imports], [{ type: "import" }]],
    // what the service adds to show a place does not go back to it
    ["a place switched on", [], [atHome], [{ type: "place", placeId: "p1" }]],
    ["the last rule stopped", [series], [], []],
  ] as const)("an edit with %s sends the rules only when they changed", (_name, before, after, sent) => {
    const { input } = saveCall(draft([...after]), { original: { ...original, rules: [...before] } });
    expect(input.rules).toEqual(sent);
  });

  it("switches rules on up to ten, a place by its id and a series by its key", () => {
    const ten = Array.from({ length: 10 }, (_, i): FolderRuleShown => ({ type: "series", key: `k${i}`, title: `S${i}` }));
    expect(toggleRule(ten, imports, true)).toHaveLength(10);
    expect(toggleRule(ten.slice(1), imports, true)).toHaveLength(10);
    // the same place under another name is the same rule
    expect(toggleRule([atHome], { type: "place", placeId: "p1", place: null }, true)).toEqual([atHome]);
    expect(toggleRule([atHome, series], { type: "series", key: "weekly@cal", title: "renamed" }, false)).toEqual([atHome]);
  });

  it.each([
    [atHome, "folders.rulePlace", ["Home"]],
    [{ type: "place", placeId: "p2", place: null }, "folders.rulePlaceGone", []],
    [series, "folders.ruleSeries", ["Weekly"]],
    [imports, "folders.ruleImport", []],
  ] as const)("the rule %j reads %s", (rule, key, args) => {
    expect(ruleText(rule)).toEqual({ key, args });
  });

  const offer = (rule: AutoAddOffer["rule"], label: string | null): AutoAddOffer => ({ folderId: "f1", rule, label, earlier: 0 });
  it.each([
    ["a place, named by the label", offer({ type: "place", placeId: "p1" }, "Campus"), { key: "folders.offerPlace", args: ["Campus"] }],
    ["a place without a name", offer({ type: "place", placeId: "p1" }, null), null],
    ["a series, by its label", offer({ type: "series", key: "k", title: "Standup" }, "Daily standup"), { key: "folders.offerSeries", args: ["Daily standup"] }],
    ["a series without a label, by its title", offer({ type: "series", key: "k", title: "Standup" }, null), { key: "folders.offerSeries", args: ["Standup"] }],
    ["imports", offer({ type: "import" }, null), { key: "folders.offerImport", args: [] }],
  ])("an offer for %s asks its question", (_name, o, text) => {
    expect(offerText(o)).toEqual(text);
  });

  it("the undo of an accepted offer takes off only the new rule and takes out what it filed, 100 at a time", () => {
    const rule = { type: "place", placeId: "p1" } as const;
    const added = Array.from({ length: 150 }, (_, i) => `r${i}`);
    const undo = autoAddUndo("f1", rule, [imports], [imports, atHome], [...added, "r0"]);
    expect(undo.update).toEqual({ id: "f1", rules: [{ type: "import" }] });
    expect(undo.file.map((c) => c.recordingIds.length)).toEqual([100, 50]);
    expect(undo.file[0]).toMatchObject({ add: [], remove: ["f1"] });
    // a rule the folder had before stays; nothing filed, nothing to take out
    expect(autoAddUndo("f1", rule, [atHome], [atHome], [])).toEqual({ update: null, file: [] });
  });
});

describe("dragging recordings onto a folder", () => {
  const a = { id: "a", title: "Budget", folderIds: ["f1"] };
  const b = { id: "b", title: "Sync", folderIds: [] };
  const c = { id: "c", title: "Retro", folderIds: ["f2"] };

  it.each([
    ["a row not picked carries itself", a, [b, c], [a]],
    ["a row alone carries itself", a, [], [a]],
    ["a picked row carries every picked one, itself first", c, [a, b, c], [c, a, b]],
  ])("%s", (_name, row, picked, carried) => {
    expect(readDrop(dragPayload(row, picked))).toEqual(carried);
  });

  it.each([
    ["not JSON", "Budget"],
    ["an empty list", "[]"],
    ["no id", JSON.stringify({ title: "x", folderIds: [] })],
    ["folder ids that are not text", JSON.stringify({ id: "a", title: "x", folderIds: [1] })],
    ["a list with one bad entry", JSON.stringify([a, { id: 5, title: "x", folderIds: [] }])],
    ["more than one call takes", JSON.stringify(Array.from({ length: DROP_MAX + 1 }, (_, i) => ({ ...b, id: `r${i}` })))],
    ["null", "null"],
  ])("refuses %s", (_name, data) => {
    expect(readDrop(data)).toBeNull();
  });

  it("files a drop of two, one already in the folder, and the undo takes out only the other", () => {
    const dropped = readDrop(JSON.stringify([a, b, a]))!;
    const plan = planFiling(dropped, "f1", true);
    expect(plan.call).toEqual({ recordingIds: ["a", "b"], add: ["f1"], remove: [] });
    expect(undoCall(plan)).toEqual({ recordingIds: ["b"], add: [], remove: ["f1"] });
  });
});

describe("shared recordings", () => {
  const id = "0190a6c2-4b1e-7000-8000-00000000c401";
  it.each([
    [id, "shared"],
    [id.slice(1), "notFound"],
    [`${id}0`, "notFound"],
    [`${id.slice(0, 35)}g`, "notFound"],
  ])("/app/shared/%s is %s", (sharedId, screen) => {
    expect(isSharedId(sharedId)).toBe(screen === "shared");
    expect(matchRoute(`/app/shared/${sharedId}`).screen).toBe(screen);
  });

  it.each([
    ["zuvo-app://localhost/app/recordings/x?in=de", { inside: "/app/recordings/x?in=de" }],
    ["https://zuvo.example/s/AbCdEfGhIjKlMnOpQrStUv", { outside: "https://zuvo.example/s/AbCdEfGhIjKlMnOpQrStUv" }],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
  ])("a share at %s opens %o", (url, target) => {
    expect(shareTarget(url, { protocol: "zuvo-app:", host: "localhost", href: "zuvo-app://localhost/app/shared/x" })).toEqual(target);
  });
});
