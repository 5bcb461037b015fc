// The main window's start route follows the session. A build with a service starts at the welcome
// screen; once the keyring answers with a session token, a page still there goes on into the
// application. A keyring that can't be read yet (or answers slowly) is not a sign-out: it is asked
// again, and a page the user or the tray has moved on from is left where it is.
import { useRouter } from "@zuvo/app";
import { useEffect, useRef } from "react";
import type { TokenStore } from "./tokens";

export const WELCOME_ROUTE = "/app/welcome";
export const APP_ROUTE = "/app";

/** The route a page starts at: the welcome screen in a build that signs in, else the application. */
export function startRoute(hasService: boolean): string {
  return hasService ? WELCOME_ROUTE : APP_ROUTE;
}

/** The wait before asking the keyring again after failed read `attempt` (from 0): 1 s, doubling, at most 10 s. */
export function keyringRetryMs(attempt: number): number {
  return Math.min(10_000, 1_000 * 2 ** Math.min(attempt, 4));
}

/**
 * Reads the session once the router is mounted (again after each failed read, `retryMs` apart)
 * and, when a token is held and the page is still on the welcome screen, replaces that with the
 * application's home. `session` null: a build without a service, nothing to do.
 */
export function useStartRoute(session: Pick<TokenStore, "read"> | null, retryMs: (attempt: number) => number = keyringRetryMs): void {
  const { pathname, replace } = useRouter();
  const at = useRef(pathname);
  at.current = pathname;
  const go = useRef(replace);
  go.current = replace;
  useEffect(() => {
    if (!session) return;
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = (n: number) => {
      session.read().then(
        (token) => {
          if (!gone && token !== null && at.current === WELCOME_ROUTE) go.current(APP_ROUTE);
        },
        () => {
          if (!gone) timer = setTimeout(() => attempt(n + 1), retryMs(n));
        },
      );
    };
    attempt(0);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [session, retryMs]);
}
