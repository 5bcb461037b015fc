import type { ErrorEvent } from "@sentry/browser";
import { describe, expect, it } from "vitest";
import { deepScrub, filterBreadcrumb, scrubEvent, scrubMessage, scrubText, scrubUrl } from "../src/errors-scrub";

const ID = "AbCdEfGhIjKlMnOpQrStUv"; // 22 characters

describe("text of a report", () => {
  it.each([
    ["query and share id of an https link", `open https://zuvo.app/s/${ID}?t=secret failed`, "open https://zuvo.app/s/… failed"],
    ["share id before a quote and at the end", `"/shared/${ID}" and /s/${ID}`, `"/shared/…" and /s/…`],
    ["an id of 21 or 23 characters is no share id", `/s/${ID.slice(1)} /s/${ID}x`, `/s/${ID.slice(1)} /s/${ID}x`],
    ["stack frame keeps line and column", "at run (http://127.0.0.1/assets/main.js?v=3:10:5)", "at run (http://127.0.0.1/assets/main.js:10:5)"],
    ["fragment of a path up to white space", "/app/recordings#note-3 gone", "/app/recordings gone"],
    ["home folder of a path", "cannot open /home/alice/Music/call.ogg", "cannot open ~/Music/call.ogg"],
    ["home folder as a file URL", "file:///home/bob.smith/x.txt:3", "file://~/x.txt:3"],
    ["root's and a Mac home, the folder itself", "/root and /Users/carol, (/var/home/dave)", "~ and ~, (~)"],
    ["no home inside a URL's path or a longer path", "https://zuvo.app/home/alice /srv/home/alice /rootfs/x", "https://zuvo.app/home/alice /srv/home/alice /rootfs/x"],
  ])("%s", (_, text, want) => {
    expect(scrubText(text)).toBe(want);
  });

  it.each([
    ["curly quotes", "Couldn't rename “Budget Q3 with Dana”", "Couldn't rename “…”"],
    ["guillemets", "Folder «Privé» exists", "Folder «…» exists"],
    ["straight quotes around one ASCII word stay", 'unknown field "title"', 'unknown field "title"'],
    ["straight quotes with a space or non-ASCII go", 'title "Call with Dana" and "Müller"', 'title "…" and "…"'],
    ["single quotes around three words go", "expected 'lunch with Dana' here", "expected '…' here"],
    ["single quotes around two words or an apostrophe stay", "key 'two words' isn't 'x'", "key 'two words' isn't 'x'"],
    ["single quotes around non-ASCII go", "name 'Zoë'", "name '…'"],
    ["text rule first", `“x” at https://zuvo.app/s/${ID}?q=1`, "“…” at https://zuvo.app/s/…"],
  ])("message: %s", (_, text, want) => {
    expect(scrubMessage(text)).toBe(want);
  });

  it("cuts a request URL at its query or fragment", () => {
    expect(scrubUrl(`https://zuvo.app/shared/${ID}#x?y`)).toBe("https://zuvo.app/shared/…");
    expect(scrubUrl("http://127.0.0.1:5/index.html?token=abc")).toBe("http://127.0.0.1:5/index.html");
  });
});

describe("deep scrubbing", () => {
  it("scrubs strings at every level down to 16 and replaces what lies deeper", () => {
    let nested: unknown = "/home/alice/secret?x=1";
    for (let i = 0; i < 20; i++) nested = i % 2 ? { v: nested } : [nested];
    let got = deepScrub({ top: nested, n: 7, ok: true, none: null }) as Record<string, unknown>;
    expect(got.n).toBe(7);
    expect(got.ok).toBe(true);
    expect(got.none).toBeNull();
    let level = 1;
    let value: unknown = got.top;
    while (typeof value === "object" && value !== null) {
      value = Array.isArray(value) ? value[0] : (value as { v: unknown }).v;
      level++;
    }
    // the string sat at level 21: everything past level 16 is one "…"
    expect(level).toBe(17);
    expect(value).toBe("…");

    got = deepScrub([[["/home/alice/a.txt?k=v"]]]) as Record<string, unknown>;
    expect(got).toEqual([[["~/a.txt"]]]);
  });

  it("ends on a value that contains itself", () => {
    const loop: Record<string, unknown> = { name: "loop" };
    loop.self = loop;
    expect(JSON.stringify(deepScrub(loop))).toContain('"…"');
  });
});

describe("breadcrumbs", () => {
  it.each([
    ["console", { category: "console", message: "hi", level: "log" }, null],
    ["click", { category: "ui.click", message: "button#x" }, null],
    ["a category starting with sentry. and nothing after it", { category: "sentry." }, null],
    [
      "fetch keeps method, URL without query and status",
      { type: "http", category: "fetch", level: "info", timestamp: 5, message: "m", data: { method: "GET", url: "/rpc/x?token=1", status_code: 401, request_body_size: 9 } },
      { type: "http", category: "fetch", level: "info", timestamp: 5, data: { method: "GET", url: "/rpc/x", status_code: 401 } },
    ],
    [
      "xhr without a status",
      { category: "xhr", data: { method: "POST", url: `https://zuvo.app/s/${ID}?q` } },
      { category: "xhr", data: { method: "POST", url: "https://zuvo.app/s/…" } },
    ],
    [
      "navigation keeps from and to",
      { category: "navigation", data: { from: "/index.html?a=1", to: "/index.html#b", extra: 1 } },
      { category: "navigation", data: { from: "/index.html", to: "/index.html" } },
    ],
    ["the SDK's own, without data", { category: "sentry.event", message: "Error: x", data: { id: 1 } }, { category: "sentry.event" }],
    ["navigation with no data gets none", { category: "navigation" }, { category: "navigation" }],
  ])("%s", (_, crumb, want) => {
    expect(filterBreadcrumb(crumb as never)).toEqual(want);
  });
});

describe("an event before it is sent", () => {
  it("keeps only the request URL and user id, drops extra, and scrubs the rest", () => {
    const event = {
      event_id: "e1",
      message: 'Saving "Call with Dana" failed',
      extra: { secret: 1 },
      user: { id: 42, email: "a@b.c", ip_address: "1.2.3.4" },
      request: { url: "http://127.0.0.1/index.html?code=1", headers: { "User-Agent": "x" } },
      tags: { boundary: "root", path: "/home/alice/x" },
      contexts: { react: { componentStack: "at Notes (/assets/main.js?v=1:3:4)" } },
      exception: {
        values: [
          {
            type: "Error",
            value: `Couldn't open “Minutes” at https://zuvo.app/s/${ID}?t=1`,
            stacktrace: { frames: [{ filename: "http://127.0.0.1/assets/main.js?v=1", lineno: 1, colno: 2 }] },
          },
        ],
      },
      breadcrumbs: [
        { category: "console", message: "x" },
        { category: "fetch", data: { method: "GET", url: "/a?b", status_code: 200 } },
      ],
    } as unknown as ErrorEvent;
    expect(scrubEvent(event)).toEqual({
      event_id: "e1",
      message: 'Saving "…" failed',
      user: { id: 42 },
      request: { url: "http://127.0.0.1/index.html" },
      tags: { boundary: "root", path: "~/x" },
      contexts: { react: { componentStack: "at Notes (/assets/main.js:3:4)" } },
      exception: {
        values: [
          {
            type: "Error",
            value: "Couldn't open “…” at https://zuvo.app/s/…",
            stacktrace: { frames: [{ filename: "http://127.0.0.1/assets/main.js", lineno: 1, colno: 2 }] },
          },
        ],
      },
      breadcrumbs: [{ category: "fetch", data: { method: "GET", url: "/a", status_code: 200 } }],
    });
  });

  it("leaves out a user without a usable id", () => {
    const event = { user: { id: { nested: 1 }, email: "a@b.c" } } as unknown as ErrorEvent;
    expect(scrubEvent(event)).toEqual({});
  });
});

describe("report settings", () => {
  const key = "0123456789abcdef0123456789abcdef";
  it.each([
    [{}, { reason: "this build has no report key" }],
    [{ key: key.toUpperCase(), host: "r.test" }, { reason: "the report key is not 32 lower-case hexadecimal digits" }],
    [{ key }, { reason: "this build has no report host" }],
    [{ key, host: "r.test/evil" }, { reason: "the report host is not a host name" }],
    [{ key, host: "127.0.0.1:8443" }, { dsn: `https://${key}@127.0.0.1:8443/3` }],
  ])("%j", async (settings, want) => {
    const { reportDsn } = await import("../src/errors");
    expect(reportDsn(settings)).toEqual(want);
  });

  it("tags the window by the page's file name and the system by the user agent", async () => {
    const { osOf, windowOf } = await import("../src/errors");
    expect(["/island.html", "/prompt.html", "/index.html", "/"].map(windowOf)).toEqual(["island", "prompt", "main", "main"]);
    expect(["Macintosh; Intel Mac OS X", "Windows NT 10.0", "X11; Linux x86_64", "CrOS"].map(osOf)).toEqual(["macos", "windows", "linux", "other"]);
  });
});
