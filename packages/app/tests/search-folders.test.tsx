// @vitest-environment happy-dom
// Search snippets, the query as sent, filing and its undo, the page after a folder is deleted and
// the shared recording's route id.
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { applyFiling, membership, parentChoices, pathAfterDelete, planFiling, saveCall, undoCall, type FolderLite } from "../src/folders/model";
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
