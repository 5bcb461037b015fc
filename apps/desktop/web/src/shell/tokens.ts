// The session and device tokens in the system keyring, and the sign-in hand-off over zuvo:// links.
import type { Bridge } from "../bridge";

export const KEYRING_SERVICE = "app.zuvo";

export interface TokenStore {
  read(): Promise<string | null>;
  store(token: string | null): Promise<void>;
}

type Shell = Pick<Bridge, "keyring" | "onDeepLink" | "opener" | "currentWindow">;

/**
 * A token's in-memory cache over the keyring: the first read asks the keyring (a failure answers
 * and caches null); outside the desktop shell every read is null.
 */
export function createTokenStore(user: "session" | "device", shell: Shell, inShell: () => boolean): TokenStore {
  let cache: { value: string | null } | undefined;
  return {
    async read() {
      if (cache) return cache.value;
      if (!inShell()) return null;
      let value: string | null;
      try {
        value = await shell.keyring.getPassword(KEYRING_SERVICE, user);
      } catch {
        value = null;
      }
      cache ??= { value };
      return cache.value;
    },
    async store(token) {
      const previous = cache;
      const next = { value: token };
      cache = next;
      if (!inShell()) return;
      if (token === null) {
        await shell.keyring.deletePassword(KEYRING_SERVICE, user).catch(() => undefined);
      } else if (user === "session") {
        try {
          await shell.keyring.setPassword(KEYRING_SERVICE, user, token);
        } catch (e) {
          // Not stored: the page must not act signed in behind a sign-in that reports failure.
          if (cache === next) cache = previous;
          throw e;
        }
      } else {
        await shell.keyring.setPassword(KEYRING_SERVICE, user, token).catch(() => undefined);
      }
    },
  };
}

function base64url(bytes: Uint8Array): string {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** A PKCE pair (RFC 7636, S256). */
export async function pkce(): Promise<{ verifier: string; challenge: string }> {
  const verifier = base64url(crypto.getRandomValues(new Uint8Array(32)));
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return { verifier, challenge: base64url(new Uint8Array(digest)) };
}

const AUTH_LINK = /^zuvo:\/\/auth\/?\?(.*)$/s;

/** The one-time code of a "zuvo://auth[/]?…code=…" link, or null. */
export function authCode(url: string): string | null {
  const m = AUTH_LINK.exec(url);
  if (!m) return null;
  const code = new URLSearchParams(m[1]).get("code");
  return code ? code : null;
}

/**
 * Opens `url` in the browser and waits for the first sign-in link with a code. No time limit:
 * it ends with that code, or with null on an abort or when subscribing or opening fails.
 */
export function runHandOff(shell: Shell, url: string, signal: AbortSignal): Promise<string | null> {
  if (signal.aborted) return Promise.resolve(null);
  return new Promise((resolve) => {
    let settled = false;
    let unsubscribe: (() => Promise<void>) | undefined;
    const finish = (answer: string | null) => {
      if (settled) return;
      settled = true;
      signal.removeEventListener("abort", onAbort);
      void unsubscribe?.();
      resolve(answer);
    };
    const onAbort = () => finish(null);
    signal.addEventListener("abort", onAbort);
    shell
      .onDeepLink((urls) => {
        if (settled) return;
        for (const u of Array.isArray(urls) ? urls : []) {
          const code = typeof u === "string" ? authCode(u) : null;
          if (code) {
            void shell.currentWindow.setFocus().catch(() => undefined);
            finish(code);
            return;
          }
        }
      })
      .then(
        (off) => {
          if (settled) void off();
          else unsubscribe = off;
        },
        () => finish(null),
      );
    shell.opener.openUrl(url).catch(() => finish(null));
  });
}
