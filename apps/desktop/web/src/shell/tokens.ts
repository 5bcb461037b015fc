// The session and device tokens in the system keyring, and the sign-in hand-off over zuvo:// links.
import type { Bridge } from "../bridge";

export const KEYRING_SERVICE = "app.zuvo";

export interface TokenStore {
  /**
   * The token, or null when the keyring holds none. While the keyring cannot be read (no secret
   * service yet, a failed lookup) it rejects with `KeyringUnreadable`: that is not a sign-out, and
   * the next read asks the keyring again.
   */
  read(): Promise<string | null>;
  store(token: string | null): Promise<void>;
}

/** The keyring could not be read: whether a token is held is not known yet. */
export class KeyringUnreadable extends Error {
  constructor(cause: unknown) {
    super(`The keyring can't be read yet (${typeof cause === "string" ? cause : cause instanceof Error ? cause.message : "unknown failure"})`);
    this.name = "KeyringUnreadable";
  }
}

type Shell = Pick<Bridge, "keyring" | "onDeepLink" | "opener" | "currentWindow">;

/**
 * A token's in-memory cache over the keyring: the first read that gets an answer caches it (a
 * token, or null for none); reads meanwhile share the one keyring lookup in flight, however long
 * it takes. A failed lookup is not cached. Outside the desktop shell every read is null.
 */
export function createTokenStore(user: "session" | "device", shell: Shell, inShell: () => boolean): TokenStore {
  let cache: { value: string | null } | undefined;
  let reading: Promise<string | null> | undefined;
  return {
    read() {
      if (cache) return Promise.resolve(cache.value);
      if (!inShell()) return Promise.resolve(null);
      reading ??= shell.keyring.getPassword(KEYRING_SERVICE, user).then(
        (value) => {
          reading = undefined;
          // A token stored while the lookup was out is newer than what the keyring answered.
          cache ??= { value };
          return cache.value;
        },
        (e: unknown) => {
          reading = undefined;
          // Stored meanwhile: that is known. Otherwise nothing is known yet.
          if (cache) return cache.value;
          throw new KeyringUnreadable(e);
        },
      );
      return reading;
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

/**
 * Whether the page may act signed in: a token is held, or the keyring can't tell yet (the calls
 * then wait for it, and fail as offline, to be tried again, while it stays unreadable). Only a
 * keyring that answers "no token" means signed out.
 */
export function sessionHeldOrUnknown(session: Pick<TokenStore, "read">): Promise<boolean> {
  return session.read().then(
    (token) => token !== null,
    () => true,
  );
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
