// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ServiceProvider, createOfflineClient } from "@zuvo/api-client";
import { currentToasts, resetToasts } from "@zuvo/ui";
import { useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AppFrame,
  AppPlatform,
  ErrorBoundary,
  describeRefusal,
  failureDetails,
  handleWindowError,
  ignoredWindowError,
  railSection,
  unreachableText,
  type PlatformAdapter,
} from "../src/index";

function platform(extra: Partial<PlatformAdapter> = {}): PlatformAdapter {
  let path = "/app";
  return {
    Link: ({ href, ...rest }) => <a href={href} {...rest} />,
    usePathname: () => path,
    useRouter: () => ({ pathname: path, push: (p: string) => void (path = p), replace: () => {}, back: () => {}, forward: () => {}, canGoBack: false, canGoForward: false }),
    useTheme: () => ({ theme: "system", resolvedTheme: "light", setTheme: () => {} }),
    reportError: vi.fn(),
    ...extra,
  };
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  resetToasts();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Boom({ error }: { error: unknown }): ReactNode {
  throw error;
}


const caughtLogs = () =>
  vi.mocked(console.error).mock.calls.map((c) => c[0]).filter((m) => typeof m === "string" && m.endsWith("] caught:"));
const plain = (s: string | undefined) => s?.replace(/\u00a0/g, " ");

describe("boundaries", () => {
  it("keep a failure to their part, report an error object once however many boundaries see it, and retry", () => {
    const p = platform();
    const error = new Error("suggestions broke");
    function Outer() {
      const [broken, setBroken] = useState(true);
      return (
        <ErrorBoundary name="home.composer">
          <input aria-label="Ask" />
          <ErrorBoundary name="home.suggestions" fallback={({ retry }) => <button onClick={() => (setBroken(false), retry())}>again</button>}>
            <ErrorBoundary name="inner" fallback={({ error: e }) => <Boom error={e} />}>
              {broken ? <Boom error={error} /> : <p>suggestions</p>}
            </ErrorBoundary>
          </ErrorBoundary>
        </ErrorBoundary>
      );
    }
    render(
      <AppPlatform value={p}>
        <Outer />
      </AppPlatform>,
    );
    expect(screen.getByLabelText("Ask")).toBeTruthy();
    // the inner boundary's fallback passed the error on: one report, from the boundary that drew
    expect(p.reportError).toHaveBeenCalledTimes(1);
    expect(vi.mocked(p.reportError!).mock.calls[0]![1]).toMatchObject({ boundary: "home.suggestions" });
    expect(caughtLogs()).toEqual(["[home.suggestions] caught:"]);
    fireEvent.click(screen.getByText("again"));
    expect(screen.getByText("suggestions")).toBeTruthy();
  });

  it("report an error object once when several boundaries catch it", () => {
    const p = platform();
    const shared = new Error("the same store failed");
    render(
      <AppPlatform value={p}>
        <ErrorBoundary name="sidebar">
          <Boom error={shared} />
        </ErrorBoundary>
        <ErrorBoundary name="screen">
          <Boom error={shared} />
        </ErrorBoundary>
      </AppPlatform>,
    );
    expect(screen.getAllByRole("status")).toHaveLength(2);
    expect(p.reportError).toHaveBeenCalledTimes(1);
    expect(caughtLogs()).toEqual(["[sidebar] caught:"]);
  });

  it("draws the section card with a retry", () => {
    let fail = true;
    function Flaky(): ReactNode {
      if (fail) throw new Error("a");
      return <p>back</p>;
    }
    render(
      <AppPlatform value={platform()}>
        <ErrorBoundary name="a">
          <Flaky />
        </ErrorBoundary>
      </AppPlatform>,
    );
    expect(plain(screen.getByRole("status").textContent)).toContain("Something went wrong here.");
    fail = false;
    fireEvent.click(screen.getByRole("button"));
    expect(screen.getByText("back")).toBeTruthy();
  });

  it("lets a host claim an error: it passes every boundary unreported", () => {
    const claimed = new Error("claimed");
    const p = platform({ rethrow: (e) => e === claimed });
    expect(() =>
      render(
        <AppPlatform value={p}>
          <ErrorBoundary name="b">
            <Boom error={claimed} />
          </ErrorBoundary>
        </AppPlatform>,
      ),
    ).toThrow("claimed");
    expect(p.reportError).not.toHaveBeenCalled();
  });

  it("resets when its key changes", () => {
    const { rerender } = render(
      <AppPlatform value={platform()}>
        <ErrorBoundary name="screen" fallback="screen" resetKey="/app/a">
          <Boom error={new Error("x")} />
        </ErrorBoundary>
      </AppPlatform>,
    );
    expect(screen.getByText("Something went wrong here.")).toBeTruthy();
    rerender(
      <AppPlatform value={platform()}>
        <ErrorBoundary name="screen" fallback="screen" resetKey="/app/b">
          <p>fine</p>
        </ErrorBoundary>
      </AppPlatform>,
    );
    expect(screen.getByText("fine")).toBeTruthy();
  });

  it("writes development details with one line per frame name", () => {
    const e = new Error("bad");
    e.stack = "Error: bad\n    at Suggestions (app.js:1:2)\n    at async load (app.js:3:4)\n    at Suggestions (app.js:5:6)\nrender@app.js:7:8";
    Object.assign(e, { digest: "d1" });
    expect(failureDetails(e)).toBe("Error: bad\n  in Suggestions\n  in load\n  in render\ndigest d1");
    expect(failureDetails({ a: 1 })).toBe('{"a":1}');
  });
});

describe("errors outside every boundary", () => {
  const abort = new DOMException("stopped", "AbortError");
  it.each([
    ["an AbortError", abort, undefined, undefined, true],
    ["a ResizeObserver loop", new Error("ResizeObserver loop completed with undelivered notifications."), undefined, undefined, true],
    ["a bare Script error.", null, "Script error.", undefined, true],
    ["a bare Script error", null, "Script error", undefined, true],
    ["an extension's error", new Error("x"), "x", "chrome-extension://abc/content.js", true],
    ["a Firefox extension's error", new Error("x"), "x", "moz-extension://abc/c.js", true],
    ["a Script error with an error object", new Error("Script error."), "Script error.", undefined, false],
    ["an ordinary error", new Error("boom"), "boom", "http://127.0.0.1/app.js", false],
    ["the speech SDK's rejection after our cancel", Object.assign(new Error("Session canceled"), { name: "StateError" }), undefined, undefined, true],
    ["another state error of it", Object.assign(new Error("Cannot finish"), { name: "StateError" }), undefined, undefined, false],
    ["a rejected text", "nope", undefined, undefined, false],
  ])("%s is ignored: %s", (_, error, message, source, ignored) => {
    expect(ignoredWindowError(error, message, source)).toBe(ignored);
    const p = platform();
    const toast = vi.fn();
    handleWindowError(p, error, toast, message, source);
    expect(toast).toHaveBeenCalledTimes(ignored ? 0 : 1);
    expect(p.reportError).toHaveBeenCalledTimes(ignored ? 0 : 1);
    if (!ignored) expect(vi.mocked(p.reportError!).mock.calls[0]![1]).toEqual({ boundary: "unhandled" });
  });

  it("an unhandled rejection in the frame shows the failure toast once and reports once", async () => {
    const p = platform();
    render(
      <AppPlatform value={p}>
        <ServiceProvider client={createOfflineClient()} describeRefusal={describeRefusal} unreachableText={unreachableText}>
          <AppFrame chrome={{ drag: true, controls: null }}>content</AppFrame>
        </ServiceProvider>
      </AppPlatform>,
    );
    const error = new Error("lost");
    act(() => {
      window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: error, promise: Promise.resolve() }));
      window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: new DOMException("x", "AbortError"), promise: Promise.resolve() }));
    });
    expect(currentToasts().map((t) => [t.id, t.tone, plain(t.title), plain(t.body)])).toEqual([["failure", "error", "Something went wrong.", "Try that again."]]);
    expect(p.reportError).toHaveBeenCalledTimes(1);
    expect(await screen.findByRole("alert")).toBeTruthy();
  });
});

describe("frame", () => {
  it("shows the rail, the sidebar with the workspace and the empty list, and the top bar", async () => {
    vi.spyOn(window, "matchMedia").mockImplementation((q) => ({ matches: q.includes("min-width: 1024px"), addEventListener() {}, removeEventListener() {} }) as never);
    render(
      <AppPlatform value={platform()}>
        <ServiceProvider client={createOfflineClient()} describeRefusal={describeRefusal} unreachableText={unreachableText}>
          <AppFrame chrome={{ drag: true, controls: <button>Close window</button> }}>
            <p>screen</p>
          </AppFrame>
        </ServiceProvider>
      </AppPlatform>,
    );
    expect(screen.getByRole("navigation", { name: "Sections" })).toBeTruthy();
    expect(screen.getByRole("link", { name: "Home" }).getAttribute("aria-current")).toBe("page");
    expect(await screen.findByText("Personal")).toBeTruthy();
    expect(screen.getAllByRole("button").some((b) => plain(b.textContent) === "New recording")).toBe(true);
    expect(await screen.findByText((_, el) => el?.tagName === "P" && plain(el.textContent) === "No recordings yet. They'll gather here as you record.")).toBeTruthy();
    expect(screen.getByText("Close window")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Hide.sidebar/ }));
    expect(screen.queryByText("Personal")).toBeNull();
  });

  it.each([
    ["/app", "home"],
    ["/app/chats/x", "chats"],
    ["/app/record", "recordings"],
    ["/app/recordings/r", "recordings"],
    ["/app/folders/f", "recordings"],
    ["/app/todos", "todos"],
    ["/app/search", null],
  ])("%s is in the rail's %s", (path, section) => {
    expect(railSection(path)).toBe(section);
  });
});
