// The rules behind the developers section that don't need a screen: the weekly cap as typed, how a
// key's scopes and money read, whether a sign-in is fresh enough to touch tokens, the request
// log's filters and what a refused key action means.
// The scope names are written out here rather than read from the contract's module, which would
// bring the schema library into this chunk.

/** The scopes in the order the screens list them. */
export const KEY_SCOPES = ["recordings:read", "recordings:write", "audio:read", "todos:read", "todos:write", "calendar:read", "calendar:write", "ask", "webhooks"] as const;
export type KeyScopeName = (typeof KEY_SCOPES)[number];
const READS = ["recordings:read", "todos:read", "calendar:read"];
const PRESETS = {
  read: READS,
  read_write: [...READS, "recordings:write", "todos:write", "calendar:write", "webhooks"],
  everything: [...KEY_SCOPES],
} as const;

/** The weekly spending cap's bounds, in dollars, checked before rounding to cents. */
export const WEEKLY_CAP_MAX_USD = 100_000;
/** Rows of the request log asked for at a time. */
export const LOG_PAGE = 50;
/** Rows of the wallet's history asked for at a time. */
export const WALLET_PAGE = 30;
/** Key and secret actions need a sign-in this recent; the service says until when (`freshUntil`). */
export const FRESH_SIGN_IN_MS = 10 * 60_000;
/** Amounts the wallet takes at a time, in dollars. */
export const TOP_UP_MIN_USD = 10;
export const TOP_UP_MAX_USD = 500;
export const TOP_UP_AMOUNTS = [10, 25, 50, 100] as const;

export type CapParse = { ok: true; value: number | null } | { ok: false };

/**
 * The weekly cap as typed: empty is no cap; otherwise a plain decimal number of dollars between 0
 * and 100,000 (checked as typed, before rounding), rounded half up to whole cents. The rounding
 * works on the digits themselves, so 1.005 is 1.01 and not the float's 1.00.
 */
export function parseWeeklyCap(text: string): CapParse {
  const typed = text.trim();
  if (typed === "") return { ok: true, value: null };
  const m = /^(\d+)(?:\.(\d*))?$|^\.(\d+)$/.exec(typed);
  if (!m) return { ok: false };
  const whole = m[1] ?? "0";
  const fraction = m[2] ?? m[3] ?? "";
  // the range is checked on the value as typed
  const exact = Number(`${whole}.${fraction || "0"}`);
  if (!Number.isFinite(exact) || exact < 0 || exact > WEEKLY_CAP_MAX_USD) return { ok: false };
  let cents = Number(whole) * 100 + Number((fraction + "00").slice(0, 2));
  if ((fraction[2] ?? "0") >= "5") cents += 1;
  return { ok: true, value: cents / 100 };
}

export type ScopeSummary = { kind: "read" | "read_write" | "everything" } | { kind: "count"; n: number };

/** How a key's scope set reads: a preset's sentence when it is exactly one, else its count. */
export function scopeSummary(scopes: readonly string[]): ScopeSummary {
  const held = new Set(scopes);
  for (const kind of ["read", "read_write", "everything"] as const) {
    const set = PRESETS[kind];
    if (set.length === held.size && set.every((s) => held.has(s))) return { kind };
  }
  return { kind: "count", n: held.size };
}

/** US dollars with two decimals, or four when the amount holds fractions of a cent. */
export function formatUsd(amount: number, locale = "en-US"): string {
  const tenthsOfCents = Math.round(Math.abs(amount) * 10_000);
  const digits = tenthsOfCents % 100 === 0 ? 2 : 4;
  return new Intl.NumberFormat(locale, { style: "currency", currency: "USD", minimumFractionDigits: digits, maximumFractionDigits: digits }).format(amount);
}

/** Whether the sign-in still counts as fresh for making or rolling keys and secrets. */
export function isFresh(freshUntil: string | Date | null | undefined, now: number = Date.now()): boolean {
  if (freshUntil === null || freshUntil === undefined) return false;
  const until = new Date(freshUntil).getTime();
  return Number.isFinite(until) && now < until;
}

/** The request log's status filter: the label's key and what `developer.logs` takes. */
export const LOG_STATUSES = [
  { id: "all", status: undefined },
  { id: "ok", status: "ok" },
  { id: "client", status: "client" },
  { id: "server", status: "server" },
] as const;
export type LogStatusFilter = (typeof LOG_STATUSES)[number]["id"];

/** A logged call's band by its HTTP status. */
export function logBand(status: number): "ok" | "client" | "server" {
  if (status >= 500) return "server";
  if (status >= 400) return "client";
  return "ok";
}

export type KeyRefusal = "fresh" | "owner" | "payment" | "limit" | null;

/**
 * What a refused key action means for the screen: a stale sign-in, a non-owner, no way to pay, or
 * too many keys; null for any other refusal (its own text is shown).
 */
export function keyRefusal(refusal: { error: string; message?: string }): KeyRefusal {
  const message = refusal.message ?? "";
  if (message === "fresh_sign_in") return "fresh";
  if (refusal.error === "limit") return "limit";
  if (refusal.error === "forbidden" && /owner/i.test(message)) return "owner";
  if (refusal.error === "forbidden" && /pa(id|y)|wallet|plan/i.test(message)) return "payment";
  return null;
}

/** `expiresInDays` for each choice of the new-key dialog. */
export const EXPIRY_CHOICES = [
  { id: "never", days: null },
  { id: "d30", days: 30 },
  { id: "d90", days: 90 },
  { id: "year", days: 365 },
] as const;
export type ExpiryChoice = (typeof EXPIRY_CHOICES)[number]["id"];

/** The purposes the new-key dialog starts with, and the scopes each asks for. */
export const KEY_PURPOSES = [
  { id: "send", preset: "read" },
  { id: "sync", preset: "read_write" },
  { id: "audio", preset: "everything" },
  { id: "assistant", preset: null },
  { id: "custom", preset: null },
] as const;
export type KeyPurpose = (typeof KEY_PURPOSES)[number]["id"];
