// Error reporting of the three pages, started when this module is first loaded (each page imports
// it before anything else). The report key and host are build settings; the host is the same
// setting the native build puts into the pages' connect-src. A build without a key sends nothing.
import {
  breadcrumbsIntegration,
  captureException,
  init,
  type BrowserOptions,
  type ErrorEvent,
} from "@sentry/browser";
import type { ReportContext } from "@zuvo/app";
import { version } from "../package.json";
import { filterBreadcrumb, scrubEvent } from "./errors-scrub";

export interface ReportSettings {
  key?: string;
  host?: string;
}

const buildSettings: ReportSettings = {
  key: import.meta.env.ZUVO_ERROR_REPORT_KEY,
  host: import.meta.env.ZUVO_ERROR_REPORT_HOST,
};

/** The report address, or why there is none. */
export function reportDsn({ key, host }: ReportSettings): { dsn: string } | { reason: string } {
  if (!key) return { reason: "this build has no report key" };
  if (!/^[0-9a-f]{32}$/.test(key)) return { reason: "the report key is not 32 lower-case hexadecimal digits" };
  if (!host) return { reason: "this build has no report host" };
  if (!/^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$/.test(host)) return { reason: "the report host is not a host name" };
  return { dsn: `https://${key}@${host}/3` };
}

/** The window a page belongs to, by its file name. */
export function windowOf(pathname: string): "main" | "island" | "prompt" {
  const file = pathname.slice(pathname.lastIndexOf("/") + 1);
  return file === "prompt.html" ? "prompt" : file === "island.html" ? "island" : "main";
}

export function osOf(userAgent: string): "macos" | "windows" | "linux" | "other" {
  if (userAgent.includes("Mac")) return "macos";
  if (userAgent.includes("Windows")) return "windows";
  if (userAgent.includes("Linux")) return "linux";
  return "other";
}

// Integrations left out: console capture, sessions, and the default breadcrumbs (replaced below
// by breadcrumbs without DOM events).
const DROPPED_INTEGRATIONS = new Set(["Console", "BrowserSession", "Breadcrumbs"]);

export function reportOptions(dsn: string, development: boolean): BrowserOptions {
  return {
    dsn,
    release: version,
    environment: "production",
    initialScope: {
      tags: { app: "desktop", window: windowOf(location.pathname), os: osOf(navigator.userAgent) },
    },
    tracesSampleRate: 0,
    sendClientReports: false,
    dataCollection: {
      userInfo: false,
      cookies: false,
      httpHeaders: false,
      httpBodies: [],
      urlQueryParams: false,
      graphQL: { document: false, variables: false },
      genAI: { inputs: false, outputs: false },
      databaseQueryData: false,
      queues: false,
      stackFrameVariables: false,
      frameContextLines: 0,
    },
    // the page's own fetch failures keep their messages; reports add no host names to them
    enhanceFetchErrorMessages: false,
    maxBreadcrumbs: 30,
    ignoreErrors: [/^AbortError\b/, "ResizeObserver loop"],
    denyUrls: [/^(chrome|moz|safari|safari-web)-extension:\/\//],
    integrations: (defaults) => [
      ...defaults.filter((i) => !DROPPED_INTEGRATIONS.has(i.name)),
      breadcrumbsIntegration({ dom: false }),
    ],
    beforeBreadcrumb: (crumb) => filterBreadcrumb(crumb),
    beforeSend: (event: ErrorEvent) => {
      const scrubbed = scrubEvent(event);
      if (!development) return scrubbed;
      console.info("[errors] Development: not sent. The error-report service would receive:", scrubbed);
      return null;
    },
  };
}

let tracking = false;

function start(): void {
  try {
    const address = reportDsn(buildSettings);
    if ("reason" in address) {
      console.info("[errors] not tracking:", address.reason);
      return;
    }
    init(reportOptions(address.dsn, __ZUVO_DEV_SERVER__));
    tracking = true;
  } catch (error) {
    console.info("[errors] not tracking:", error);
  }
}

start();

/** Reports an error caught by a named boundary; does nothing when reporting is off. */
export function reportError(error: unknown, context: ReportContext): void {
  if (!tracking) return;
  try {
    captureException(error, {
      tags: { boundary: context.boundary, ...(context.digest ? { digest: context.digest } : {}) },
      ...(context.componentStack ? { contexts: { react: { componentStack: context.componentStack } } } : {}),
    });
  } catch {
    // reporting never reaches into the caller
  }
}
