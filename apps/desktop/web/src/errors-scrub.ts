// What an error report may carry: free text loses URL queries, share-link ids, quoted user text
// and the user's home folder; breadcrumbs keep only navigation and network facts.
import type { Breadcrumb, ErrorEvent } from "@sentry/browser";

/** Values nested deeper than this are replaced, not copied. */
export const MAX_SCRUB_DEPTH = 16;
const ELLIPSIS = "…";

// Characters that end a URL or path in free text: white space, quotes, brackets and braces.
const STOP = "\\s\"'`<>()\\[\\]{}";
const SHARE_ID = new RegExp(`(/s/|/shared/)[0-9A-Za-z]{22}(?=[/?#${STOP}]|$)`, "g");
const URL_OR_PATH = new RegExp(`(?:[A-Za-z][A-Za-z0-9+.-]*://|/)[^${STOP}]+`, "g");
// A home folder at the start of an absolute path (not inside a longer path or a URL's path);
// "file://" URLs count as paths. The user name is the folder's last segment.
const HOME = new RegExp(
  `(?:(?<![\\w.~/-])|(?<=file://))(?:(?:/var)?/home/[^/:,;${STOP}]+|/Users/[^/:,;${STOP}]+|/root)(?=[/:?#,;${STOP}]|$)`,
  "g",
);

function withoutShareIds(text: string): string {
  return text.replace(SHARE_ID, `$1${ELLIPSIS}`);
}

function withoutHome(text: string): string {
  return text.replace(HOME, "~");
}

/** A request's URL: cut at the first "?" or "#"; share ids and the home folder hidden. */
export function scrubUrl(url: string): string {
  const cut = url.search(/[?#]/);
  return withoutHome(withoutShareIds(cut < 0 ? url : url.slice(0, cut)));
}

/**
 * Free text: every URL or absolute path loses its query and fragment (a trailing
 * ":<line>:<column>" stays); share ids and the home folder are hidden.
 */
export function scrubText(text: string): string {
  const cut = text.replace(URL_OR_PATH, (token) => {
    const at = token.search(/[?#]/);
    if (at < 0) return token;
    const position = /(?::\d+){1,2}$/.exec(token.slice(at));
    return token.slice(0, at) + (position?.[0] ?? "");
  });
  return withoutHome(withoutShareIds(cut));
}

const NON_ASCII = /[^\x00-\x7f]/;

/** A message: the text rule, then quoted user text becomes "…". */
export function scrubMessage(text: string): string {
  // The quotation marks “ ” and « » are written as escapes in the expressions: the page's bundle
  // is kept ASCII only (see vite.config.ts).
  return scrubText(text)
    .replace(/\u201C[^\u201C\u201D]*\u201D/g, `“${ELLIPSIS}”`)
    .replace(/\u00AB[^\u00AB\u00BB]*\u00BB/g, `«${ELLIPSIS}»`)
    .replace(/"([^"]*)"/g, (quoted, inner: string) => (/\s/.test(inner) || NON_ASCII.test(inner) ? `"${ELLIPSIS}"` : quoted))
    .replace(/(?<!\p{L})'([^']*)'(?!\p{L})/gu, (quoted, inner: string) =>
      NON_ASCII.test(inner) || /\s\S+\s/.test(inner) ? `'${ELLIPSIS}'` : quoted,
    );
}

/** A copy with every string through the text rule; anything deeper than 16 levels is "…". */
export function deepScrub(value: unknown, depth = 0): unknown {
  if (depth > MAX_SCRUB_DEPTH) return ELLIPSIS;
  if (typeof value === "string") return scrubText(value);
  if (Array.isArray(value)) return value.map((v) => deepScrub(v, depth + 1));
  if (value !== null && typeof value === "object") {
    const copy: Record<string, unknown> = {};
    for (const [key, v] of Object.entries(value)) copy[key] = deepScrub(v, depth + 1);
    return copy;
  }
  return value;
}

function definedOnly(data: Record<string, unknown>): Record<string, unknown> | undefined {
  const kept = Object.entries(data).filter(([, v]) => v !== undefined);
  return kept.length ? Object.fromEntries(kept) : undefined;
}

const urlOf = (v: unknown) => (typeof v === "string" ? scrubUrl(v) : v);

/**
 * Keeps navigation, fetch, XHR and the SDK's own breadcrumbs, without their message; their data
 * is rebuilt from the few fields that say what happened. Answers null for the others.
 */
export function filterBreadcrumb(crumb: Breadcrumb): Breadcrumb | null {
  const category = crumb.category ?? "";
  const network = category === "fetch" || category === "xhr";
  if (!(network || category === "navigation" || /^sentry\../.test(category))) return null;
  const { message: _message, data, ...rest } = crumb;
  let kept: Record<string, unknown> | undefined;
  if (category === "navigation") kept = definedOnly({ from: urlOf(data?.from), to: urlOf(data?.to) });
  else if (network) kept = definedOnly({ method: data?.method, url: urlOf(data?.url), status_code: data?.status_code });
  return kept ? { ...rest, data: kept } : rest;
}

/** The event as it may leave the page. */
export function scrubEvent(event: ErrorEvent): ErrorEvent {
  const { request, user, breadcrumbs, ...rest } = event;
  const out = deepScrub(rest) as ErrorEvent;
  delete out.extra;
  if (typeof out.message === "string") out.message = scrubMessage(out.message);
  for (const value of out.exception?.values ?? []) {
    if (typeof value.value === "string") value.value = scrubMessage(value.value);
  }
  if (typeof request?.url === "string") out.request = { url: scrubUrl(request.url) };
  if (typeof user?.id === "string" || typeof user?.id === "number") out.user = { id: user.id };
  if (breadcrumbs) out.breadcrumbs = breadcrumbs.map(filterBreadcrumb).filter((b): b is Breadcrumb => b !== null);
  return out;
}
