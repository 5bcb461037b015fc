// The fake's developer API keys, wallet, webhooks and request log, and the connectors' notes
// connections (the calendar connections are the state's). Inputs arrive already checked against
// the contract; the tokens and secrets it hands out are kept so tests can look for them where they
// must not be.
import { randomBytes, randomUUID } from "node:crypto";
import type { ApiKey, Connection, ConnectorPlace, Delivery, DeveloperUsage, Endpoint, EndpointDelivery, RequestLog, WalletEntry } from "@zuvo/contract";
import type { z } from "zod";

type Key = z.infer<typeof ApiKey>;
type Args = Record<string, unknown>;
const SCOPES = {
  read: ["recordings:read", "todos:read", "calendar:read"],
  read_write: ["recordings:read", "todos:read", "calendar:read", "recordings:write", "todos:write", "calendar:write", "webhooks"],
  everything: ["recordings:read", "recordings:write", "audio:read", "todos:read", "todos:write", "calendar:read", "calendar:write", "ask", "webhooks"],
} as const;
const DAY = 86_400_000;
const OVERLAP_MS = { now: 0, hour: 3_600_000, day: DAY, week: 7 * DAY } as const;

function page<T>(items: T[], cursor: unknown, limit: unknown): { items: T[]; nextCursor: string | null } {
  const from = typeof cursor === "string" ? Number(cursor) : 0;
  const size = typeof limit === "number" ? limit : 30;
  const end = from + size;
  return { items: items.slice(from, end), nextCursor: end < items.length ? String(end) : null };
}

export class FakeDeveloper {
  keys: Key[] = [];
  /** Until when key and secret changes are allowed (`developer.keys` answers it); after it they are refused. */
  freshUntil: Date = new Date(Date.now() + 10 * 60_000);
  /** Every token and signing secret handed out, in order. */
  readonly secrets: string[] = [];
  usage: z.infer<typeof DeveloperUsage> = {
    organizationId: null,
    pays: true,
    balanceUsd: 25,
    heldUsd: 0.0042,
    availableUsd: 24.9958,
    plan: null,
    spendFrom: "plan_then_wallet",
    paused: null,
  };
  walletEntries: Array<z.infer<typeof WalletEntry>> = [];
  logs: Array<z.infer<typeof RequestLog>> = [];
  endpoints: Array<z.infer<typeof Endpoint>> = [];
  endpointDeliveries = new Map<string, Array<z.infer<typeof EndpointDelivery>>>();

  /** What `connectors.available` answers. */
  connectorsAvailable: Array<"slack" | "notion" | "hubspot"> = ["slack", "notion", "hubspot"];
  noteConnections: Array<z.infer<typeof Connection>> = [];
  /** The places (`connectors.places`) of each connection. */
  connectorPlaces = new Map<string, Array<z.infer<typeof ConnectorPlace>>>();
  /** Deliveries by recording (`connectors.deliveries`); `connectors.send` adds one. */
  deliveries = new Map<string, Array<z.infer<typeof Delivery>>>();
  /** Sends asked for with `connectors.send`, in order. */
  readonly sends: Args[] = [];

  private token(prefix: string): string {
    const token = `${prefix}_${randomBytes(24).toString("base64url")}`;
    this.secrets.push(token);
    return token;
  }
  private fresh(): boolean {
    return Date.now() < this.freshUntil.getTime();
  }

  /** The answer for `key`, or undefined when it isn't one of these methods. */
  answer(key: string, args: Args): unknown {
    switch (key) {
      case "developer.keys":
        return { keys: this.keys, freshUntil: this.freshUntil };
      case "developer.createKey": {
        if (!this.fresh()) return { error: "forbidden", message: "fresh_sign_in" };
        const now = new Date();
        const preset = args.preset as keyof typeof SCOPES | undefined;
        const scopes = preset ? [...SCOPES[preset]] : (args.scopes as Key["scopes"]);
        const livemode = args.livemode as boolean;
        const token = this.token(livemode ? "zk_live" : "zk_test");
        const apiKey: Key = {
          id: randomUUID(),
          publicId: `key_${randomBytes(8).toString("hex")}`,
          name: args.name as string,
          livemode,
          organizationId: args.organizationId as string | null,
          scopes: scopes as Key["scopes"],
          readOnly: args.readOnly as boolean,
          spendFrom: args.spendFrom as Key["spendFrom"],
          weeklyCapUsd: args.weeklyCapUsd as number | null,
          spentThisWeekUsd: 0,
          expiresAt: args.expiresInDays ? new Date(now.getTime() + (args.expiresInDays as number) * DAY) : null,
          createdAt: now,
          lastUsedAt: null,
          last4: token.slice(-4),
          revokedAt: null,
          previousUntil: null,
          madeBy: { name: "Test User", stillOwner: true },
        };
        this.keys.unshift(apiKey);
        return { token, key: apiKey };
      }
      case "developer.updateKey": {
        const k = this.keys.find((x) => x.id === args.id);
        if (!k) return { error: "not_found" };
        if (args.name !== undefined) k.name = args.name as string;
        if (args.weeklyCapUsd !== undefined) k.weeklyCapUsd = args.weeklyCapUsd as number | null;
        if (args.spendFrom !== undefined) k.spendFrom = args.spendFrom as Key["spendFrom"];
        if (args.expiresInDays !== undefined) k.expiresAt = args.expiresInDays === null ? null : new Date(Date.now() + (args.expiresInDays as number) * DAY);
        return k;
      }
      case "developer.rollKey": {
        const k = this.keys.find((x) => x.id === args.id);
        if (!k) return { error: "not_found" };
        if (!this.fresh()) return { error: "forbidden", message: "fresh_sign_in" };
        const token = this.token(k.livemode ? "zk_live" : "zk_test");
        k.last4 = token.slice(-4);
        const overlap = OVERLAP_MS[args.overlap as keyof typeof OVERLAP_MS];
        k.previousUntil = overlap ? new Date(Date.now() + overlap) : null;
        return { token, key: k };
      }
      case "developer.revokeKey": {
        const k = this.keys.find((x) => x.id === args.id);
        if (!k) return { error: "not_found" };
        k.revokedAt = new Date();
        return { ok: true };
      }
      case "developer.setSettings":
        this.usage.spendFrom = args.spendFrom as "plan_then_wallet" | "wallet_only";
        return { ok: true };
      case "developer.usage":
        return { ...this.usage, organizationId: args.organizationId as string | null };
      case "developer.walletEntries":
        return page(this.walletEntries, args.cursor, args.limit);
      case "developer.logs": {
        const band = (s: number) => (s >= 500 ? "server" : s >= 400 ? "client" : "ok");
        const rows = this.logs.filter((r) => (args.keyId === undefined || r.keyId === args.keyId) && (args.status === undefined || band(r.status) === args.status));
        return page(rows, args.cursor, args.limit);
      }
      case "developer.endpoints":
        return this.endpoints.filter((e) => e.organizationId === args.organizationId);
      case "developer.createEndpoint": {
        const endpoint: z.infer<typeof Endpoint> = {
          id: randomUUID(),
          organizationId: args.organizationId as string | null,
          livemode: args.livemode as boolean,
          url: args.url as string,
          description: args.description as string | null,
          events: args.events as string[],
          folderIds: args.folderIds as string[],
          enabled: true,
          disabledReason: null,
          failingSince: null,
          createdAt: new Date(),
        };
        this.endpoints.push(endpoint);
        return { endpoint, secret: this.token("whsec") };
      }
      case "developer.updateEndpoint": {
        const e = this.endpoints.find((x) => x.id === args.id);
        if (!e) return { error: "not_found" };
        for (const f of ["url", "description", "events", "folderIds"] as const) if (args[f] !== undefined) (e as Record<string, unknown>)[f] = args[f];
        return e;
      }
      case "developer.deleteEndpoint": {
        const before = this.endpoints.length;
        this.endpoints = this.endpoints.filter((x) => x.id !== args.id);
        return this.endpoints.length < before ? { ok: true } : { error: "not_found" };
      }
      case "developer.rotateEndpoint":
        return this.endpoints.some((x) => x.id === args.id) ? { secret: this.token("whsec") } : { error: "not_found" };
      case "developer.enableEndpoint": {
        const e = this.endpoints.find((x) => x.id === args.id);
        if (!e) return { error: "not_found" };
        e.enabled = true;
        e.failingSince = null;
        return { replayed: 0 };
      }
      case "developer.testEndpoint":
        return this.endpoints.some((x) => x.id === args.id) ? { status: 200, body: null, error: null } : { error: "not_found" };
      case "developer.deliveries":
        return page(this.endpointDeliveries.get(args.id as string) ?? [], args.cursor, args.limit);
      case "connectors.available":
        return this.connectorsAvailable;
      case "connectors.connections":
        return this.noteConnections;
      case "connectors.setConnection": {
        const c = this.noteConnections.find((x) => x.id === args.id);
        if (!c) return { error: "not_found" };
        const place = args.place as { id: string; kind: string } | undefined;
        if (place) {
          const known = this.connectorPlaces.get(c.id)?.find((p) => p.id === place.id && p.kind === place.kind);
          if (!known) return { error: "not_found" };
          c.place = known;
          if (c.status === "lost") c.status = "ok";
        }
        if (args.rule !== undefined) c.rule = args.rule as typeof c.rule;
        if (args.folderIds !== undefined) c.folderIds = args.folderIds as string[];
        return { ok: true };
      }
      case "connectors.disconnect": {
        const before = this.noteConnections.length;
        this.noteConnections = this.noteConnections.filter((x) => x.id !== args.id);
        return this.noteConnections.length < before ? { ok: true } : { error: "not_found" };
      }
      case "connectors.places": {
        if (!this.noteConnections.some((x) => x.id === args.id)) return { error: "not_found" };
        const query = typeof args.query === "string" ? args.query.toLowerCase() : "";
        return { items: (this.connectorPlaces.get(args.id as string) ?? []).filter((p) => p.name.toLowerCase().includes(query)) };
      }
      case "connectors.send": {
        const c = this.noteConnections.find((x) => x.id === args.connectionId);
        if (!c) return { error: "not_found" };
        this.sends.push(args);
        const list = this.deliveries.get(args.recordingId as string) ?? [];
        const delivery: z.infer<typeof Delivery> = {
          connectionId: c.id,
          provider: c.provider,
          accountName: c.accountName,
          placeName: c.place?.name ?? null,
          status: "sent",
          url: `https://${c.provider}.example.test/notes/${String(args.recordingId)}`,
          problem: null,
          sentAt: new Date(),
        };
        this.deliveries.set(args.recordingId as string, [...list.filter((d) => d.connectionId !== c.id), delivery]);
        return { ok: true };
      }
      case "connectors.backfill":
        return this.noteConnections.some((x) => x.id === args.id) ? { count: 0 } : { error: "not_found" };
      case "connectors.deliveries":
        return this.deliveries.get(args.recordingId as string) ?? [];
      default:
        return undefined;
    }
  }
}
