import type { AppRouter, LinkProps } from "../platform";
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

interface RouterState {
  entries: string[];
  index: number;
}

const RouterContext = createContext<AppRouter | null>(null);

/** The main window's in-memory router: the address bar never changes; a reload starts over. */
export function RouterProvider({ initial = "/app", children }: { initial?: string; children?: ReactNode }) {
  const [state, setState] = useState<RouterState>({ entries: [initial], index: 0 });
  const push = useCallback(
    (p: string) =>
      setState((s) => (s.entries[s.index] === p ? s : { entries: [...s.entries.slice(0, s.index + 1), p], index: s.index + 1 })),
    [],
  );
  const replace = useCallback(
    (p: string) => setState((s) => ({ entries: s.entries.map((e, i) => (i === s.index ? p : e)), index: s.index })),
    [],
  );
  const back = useCallback(() => setState((s) => ({ ...s, index: Math.max(0, s.index - 1) })), []);
  const forward = useCallback(() => setState((s) => ({ ...s, index: Math.min(s.entries.length - 1, s.index + 1) })), []);
  const value = useMemo<AppRouter>(
    () => ({
      pathname: state.entries[state.index] ?? initial,
      push,
      replace,
      back,
      forward,
      canGoBack: state.index > 0,
      canGoForward: state.index < state.entries.length - 1,
    }),
    [state, initial, push, replace, back, forward],
  );
  return <RouterContext.Provider value={value}>{children}</RouterContext.Provider>;
}

export function useRouter(): AppRouter {
  const router = useContext(RouterContext);
  if (!router) throw new Error("RouterProvider is missing");
  return router;
}

export function usePathname(): string {
  return useRouter().pathname;
}

/** An anchor that pushes its address instead of navigating. */
export function Link({ href, onClick, ...rest }: LinkProps) {
  const router = useRouter();
  return (
    <a
      href={href}
      {...rest}
      onClick={(e) => {
        onClick?.(e);
        if (e.defaultPrevented) return;
        e.preventDefault();
        router.push(href);
      }}
    />
  );
}

export type Route =
  | { screen: "home" | "record" | "recordings" | "calendar" | "todos" | "places" | "search" | "chats" | "notFound" }
  | { screen: "chat" | "folder" | "shared" | "recording"; id: string }
  | { screen: "crash"; name: string };

const FIXED: Record<string, Route["screen"]> = {
  "/app": "home",
  "/app/record": "record",
  "/app/recordings": "recordings",
  "/app/calendar": "calendar",
  "/app/todos": "todos",
  "/app/places": "places",
  "/app/search": "search",
  "/app/chats": "chats",
};

/** The fourth segment of "/app/<kind>/<id>" percent-decoded, or null (wrong shape, empty, bad escape). */
function idOf(path: string, kind: string): string | null {
  const parts = path.split("/");
  if (parts.length !== 4 || parts[0] !== "" || parts[1] !== "app" || parts[2] !== kind) return null;
  let id: string;
  try {
    id = decodeURIComponent(parts[3]!);
  } catch {
    return null;
  }
  return id === "" ? null : id;
}

const SHARED = /^\/app\/shared\/([0-9a-fA-F-]{36})$/;

/** The screen for a path; the first match wins. */
export function matchRoute(address: string, development = false): Route {
  // the query and fragment (a recording's `?play=`) are the screen's own business
  const path = address.replace(/[?#].*$/s, "");
  const fixed = FIXED[path];
  if (fixed) return { screen: fixed } as Route;
  const chat = idOf(path, "chats");
  if (chat !== null) return { screen: "chat", id: chat };
  const folder = idOf(path, "folders");
  if (folder !== null) return { screen: "folder", id: folder };
  const shared = SHARED.exec(path);
  if (shared) return { screen: "shared", id: shared[1]! };
  const recording = idOf(path, "recordings");
  if (recording !== null) return { screen: "recording", id: recording };
  if (path === "/app/__crash" && development) return { screen: "crash", name: path };
  return { screen: "notFound" };
}
