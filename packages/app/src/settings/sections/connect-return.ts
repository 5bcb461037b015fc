// The way back from an outside sign-in (a calendar or a notes service): the service sends the
// browser to `zuvo://connect?service=<provider>&result=<code>` in the desktop application, or to
// the web application's own address with the same two query parameters. The host hands that
// address over (`onConnectReturn`); this module reads it, says what happened in a toast and tells
// the open connectors section to read its connections again.
import { showToast } from "@zuvo/ui";
import { currentTranslator } from "../../i18n/translator";
import { BRANDS, CALENDAR_PROVIDERS, type Provider } from "./connector-logic";
import { addIntegrationsTexts } from "../../i18n/catalogs/integrations-en";

addIntegrationsTexts();

const CALENDAR_RESULTS = ["connected", "denied", "expired", "scope", "admin", "other"] as const;
const NOTE_RESULTS = ["connected", "denied", "expired", "admin", "other"] as const;
export type ConnectResult = (typeof CALENDAR_RESULTS)[number] | "failure";

export interface ConnectReturn {
  provider: Provider;
  result: ConnectResult;
}

const PROVIDERS = Object.keys(BRANDS) as Provider[];
const isCalendar = (p: Provider) => (CALENDAR_PROVIDERS as readonly string[]).includes(p);

/**
 * The provider and result of a return address, or null when the address is not one: another
 * `zuvo://` link (the sign-in's, say), an unknown service, or no result at all. A result code this
 * build doesn't know for that kind of service reads as a failure.
 */
export function parseConnectReturn(address: string): ConnectReturn | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol === "zuvo:") {
    if (url.hostname !== "connect" || (url.pathname !== "" && url.pathname !== "/")) return null;
  } else if (url.protocol !== "https:" && url.protocol !== "http:") {
    return null;
  }
  const service = url.searchParams.get("service");
  const code = url.searchParams.get("result");
  const provider = PROVIDERS.find((p) => p === service);
  if (!provider || !code) return null;
  const known: readonly string[] = isCalendar(provider) ? CALENDAR_RESULTS : NOTE_RESULTS;
  return { provider, result: known.includes(code) ? (code as ConnectResult) : "failure" };
}

export interface ReturnToast {
  tone: "success" | "error" | "default";
  /** Catalog keys of the title and the body, with the service's name as their argument. */
  title: string;
  body: string;
}

/** The toast for a return: calendars and notes services each have their own texts. */
export function returnToast({ provider, result }: ConnectReturn): ReturnToast {
  const kind = isCalendar(provider) ? "calendar" : "notes";
  const tone = result === "connected" ? "success" : result === "failure" ? "error" : "default";
  const body = result === "connected" && provider === "hubspot" ? "connectors.return.notes.connected.hubspot" : `connectors.return.${kind}.${result}.body`;
  return { tone, title: `connectors.return.${kind}.${result}`, body };
}

type Listener = (ret: ConnectReturn) => void;
const listeners = new Set<Listener>();

/** Calls `listener` with each return shown from now on; answers the unsubscribe. */
export function onConnectReturned(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Shows the toast of a return address and tells the listeners; other addresses are ignored. */
export function showConnectReturn(address: string): ConnectReturn | null {
  const ret = parseConnectReturn(address);
  if (!ret) return null;
  const t = currentTranslator();
  const toast = returnToast(ret);
  const service = BRANDS[ret.provider];
  showToast({ id: `connect-return-${ret.provider}`, tone: toast.tone, title: t(toast.title, service), body: t(toast.body, service), lang: t.lang });
  for (const listener of [...listeners]) listener(ret);
  return ret;
}
