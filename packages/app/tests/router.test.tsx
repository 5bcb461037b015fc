// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Link, RouterProvider, matchRoute, useRouter } from "../src/index";

afterEach(cleanup);

describe("route table", () => {
  const UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  it.each([
    ["/app", { screen: "home" }],
    ["/app/record", { screen: "record" }],
    ["/app/chats", { screen: "chats" }],
    ["/app/chats/abc", { screen: "chat", id: "abc" }],
    ["/app/chats/a%20b%2Fc", { screen: "chat", id: "a b/c" }],
    ["/app/chats/%E0%A4%A", { screen: "notFound" }],
    ["/app/chats/", { screen: "notFound" }],
    ["/app/folders/f1", { screen: "folder", id: "f1" }],
    ["/app/recordings/r1", { screen: "recording", id: "r1" }],
    // the query and fragment are the screen's own
    ["/app/recordings/r1?play=6000-12000", { screen: "recording", id: "r1" }],
    ["/app/recordings?x=1#y", { screen: "recordings" }],
    ["/app/chats/abc#end", { screen: "chat", id: "abc" }],
    ["/app/recordings/r1/more", { screen: "notFound" }],
    ["/app/recordings/%", { screen: "notFound" }],
    [`/app/shared/${UUID}`, { screen: "shared", id: UUID }],
    [`/app/shared/${UUID.toUpperCase()}`, { screen: "shared", id: UUID.toUpperCase() }],
    [`/app/shared/${UUID}x`, { screen: "notFound" }],
    [`/app/shared/${UUID}/`, { screen: "notFound" }],
    ["/app/shared/xyz", { screen: "notFound" }],
    ["/app/__crash", { screen: "notFound" }],
    ["/app/settings", { screen: "notFound" }],
    ["/elsewhere", { screen: "notFound" }],
  ])("%s", (path, want) => {
    expect(matchRoute(path)).toEqual(want);
  });

  it("has the crash route only in development", () => {
    expect(matchRoute("/app/__crash", true)).toEqual({ screen: "crash", name: "/app/__crash" });
  });
});

describe("router", () => {
  function Probe({ onRouter }: { onRouter: (r: ReturnType<typeof useRouter>) => void }) {
    const r = useRouter();
    useEffect(() => {
      onRouter(r);
    });
    return (
      <>
        <span data-testid="path">{r.pathname}</span>
        <Link href="/app/chats">Chats</Link>
        <Link href="/app/todos" onClick={(e) => e.preventDefault()}>
          Todos
        </Link>
      </>
    );
  }

  it("pushes, replaces and moves through history; links push unless their handler prevented it", () => {
    let r!: ReturnType<typeof useRouter>;
    render(
      <RouterProvider>
        <Probe onRouter={(x) => (r = x)} />
      </RouterProvider>,
    );
    const path = () => screen.getByTestId("path").textContent;
    expect(path()).toBe("/app");
    act(() => r.push("/app"));
    expect(r.canGoBack).toBe(false);
    act(() => r.push("/app/a"));
    act(() => r.push("/app/b"));
    act(() => r.push("/app/c"));
    act(() => r.back());
    act(() => r.back());
    expect(path()).toBe("/app/a");
    expect(r.canGoForward).toBe(true);
    act(() => r.push("/app/d"));
    expect(r.canGoForward).toBe(false);
    act(() => r.back());
    expect(path()).toBe("/app/a");
    act(() => r.forward());
    act(() => r.forward());
    expect(path()).toBe("/app/d");
    act(() => r.replace("/app/e"));
    act(() => r.back());
    act(() => r.back());
    act(() => r.back());
    expect(path()).toBe("/app");
    act(() => r.forward());
    act(() => r.forward());
    expect(path()).toBe("/app/e");
    fireEvent.click(screen.getByText("Todos"));
    expect(path()).toBe("/app/e");
    fireEvent.click(screen.getByText("Chats"));
    expect(path()).toBe("/app/chats");
  });

  it("is needed around its users", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe onRouter={() => {}} />)).toThrow("RouterProvider is missing");
  });
});
