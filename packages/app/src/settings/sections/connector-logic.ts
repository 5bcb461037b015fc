// The rules behind the connectors section that don't need a screen: the services it knows, which
// of the service's answers it can draw, and the short refresh after a calendar connects.

/** Calendar services (the `calendars` row) and note destinations (the `send-notes` row). */
export const CALENDAR_PROVIDERS = ["google", "microsoft"] as const;
export const NOTE_PROVIDERS = ["slack", "notion", "hubspot"] as const;
export type CalendarProvider = (typeof CALENDAR_PROVIDERS)[number];
export type NoteProvider = (typeof NOTE_PROVIDERS)[number];
export type Provider = CalendarProvider | NoteProvider;

/** Brand names, as the services write them. */
export const BRANDS: Record<Provider, string> = {
  google: "Google Calendar",
  microsoft: "Outlook",
  slack: "Slack",
  notion: "Notion",
  hubspot: "HubSpot",
};

/** After a calendar connects, its connections are read again this often, this many times at most. */
export const CONNECT_REFRESH_MS = 3_000;
export const CONNECT_REFRESH_TRIES = 20;

const isNoteProvider = (p: unknown): p is NoteProvider => typeof p === "string" && (NOTE_PROVIDERS as readonly string[]).includes(p);

/**
 * The note services that can be connected now, from `connectors.available`: a provider this
 * build doesn't know is left out (never drawn as a blank row), as is anything that isn't a name.
 */
export function availableNoteProviders(answer: unknown): Set<NoteProvider> {
  return new Set(Array.isArray(answer) ? answer.filter(isNoteProvider) : []);
}

/** Rows whose provider this build knows; an answer row of another is left out. */
export function knownRows<T extends { provider: unknown }>(rows: readonly T[], providers: readonly string[]): T[] {
  return rows.filter((r) => typeof r.provider === "string" && providers.includes(r.provider));
}

export interface RefreshTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/**
 * Calls `refresh` every 3 s, 20 times at most, until stopped: a connection finishing later than
 * that is picked up by the next ordinary read. Answers the stop.
 */
export function refreshAfterConnect(refresh: () => void, timers: RefreshTimers = globalThis as unknown as RefreshTimers): () => void {
  let tries = 0;
  let handle: unknown = null;
  let stopped = false;
  const next = () => {
    if (stopped || tries >= CONNECT_REFRESH_TRIES) return;
    handle = timers.setTimeout(() => {
      tries += 1;
      refresh();
      next();
    }, CONNECT_REFRESH_MS);
  };
  next();
  return () => {
    stopped = true;
    if (handle !== null) timers.clearTimeout(handle);
  };
}

/** The assistants that take the MCP connector: name, plan note and where the address goes. */
export const ASSISTANTS: ReadonlyArray<{ name: string; note: "free" | "paid" | "us" | "desktop" | "vscode" | null; where: string }> = [
  { name: "Claude", note: "free", where: "Customize → Connectors → + → Add custom connector" },
  { name: "ChatGPT", note: "paid", where: "Plugins → + → Add custom MCP server" },
  { name: "Gemini", note: "us", where: "Settings → Connected apps → Custom apps → Add a custom app" },
  { name: "Cursor", note: null, where: "Cursor Settings → MCP → Add custom MCP" },
  { name: "Claude Code", note: "paid", where: "Terminal: claude mcp add --transport http zuvo <address>, then /mcp" },
  { name: "Codex", note: null, where: "Settings → MCP servers → Add server → Streamable HTTP → Authenticate" },
  { name: "Mistral", note: "free", where: "Le Chat → Connectors → + Add connector → Custom MCP connector" },
  { name: "Perplexity", note: "paid", where: "Settings → Connectors → + Custom connector → Remote" },
  { name: "Grok", note: null, where: "its connectors page → New connector → Custom" },
  { name: "GitHub Copilot", note: "vscode", where: "VS Code: Command Palette → MCP: Add Server → HTTP" },
  { name: "Lovable", note: "free", where: "Connectors → Add custom → MCP server → Add & authorize" },
  { name: "Replit", note: null, where: "Settings → Integrations → Add custom → Add personal MCP server → Test & save" },
  { name: "Zed", note: null, where: "Settings → AI → MCP Servers → Add Server → Add Remote Server" },
  { name: "Raycast", note: "paid", where: "Install MCP Server → HTTP → OAuth: Dynamic → Install → Sign In" },
  { name: "Warp", note: null, where: "Settings → Agents → MCP servers → + Add → Streamable HTTP or SSE Server (URL)" },
  { name: "Goose", note: null, where: "Extensions → Add custom extension → Streamable HTTP" },
  { name: "Kimi", note: "desktop", where: "Kimi Work: / → Plugin Builder" },
];

/** A delivery's line in the share dialog's "Send to" tab. */
export type SendState = "sent" | "waiting" | "failed" | "broken" | "noTarget" | "ready";

/** What the "Send to" tab says of a connection, from its status and its delivery of this recording. */
export function sendState(
  connection: { status: string; place: unknown; provider: string },
  delivery: { status: string } | undefined,
): SendState {
  if (connection.status === "broken") return "broken";
  // HubSpot asks for a record each time; the others need their channel or page first
  if (connection.provider !== "hubspot" && (connection.place === null || connection.status === "lost")) return "noTarget";
  if (delivery?.status === "sent") return "sent";
  if (delivery?.status === "failed") return "failed";
  if (delivery?.status === "queued") return "waiting";
  return "ready";
}

/** Why HubSpot filed nothing on its own: the meeting had no guests, or none of them is in HubSpot. */
export type GuestMatch = "noGuests" | "notInHubspot";

/**
 * What the service's guest matching did with this recording for a HubSpot connection: when it
 * filed nothing, its delivery is `skipped`, and the problem `no_guests` says the meeting had no
 * guests to match by; any other skip means none of them was found. Null when there is nothing to
 * say (another service, or no skipped delivery).
 */
export function hubspotGuestMatch(connection: { provider: string }, delivery: { status: string; problem?: string | null } | undefined): GuestMatch | null {
  if (connection.provider !== "hubspot" || delivery?.status !== "skipped") return null;
  return delivery.problem?.trim().toLowerCase() === "no_guests" ? "noGuests" : "notInHubspot";
}
