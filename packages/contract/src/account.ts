// Namespaces of the account: workspaces, billing, developer keys and webhooks, notifications and
// support.
import { WEBHOOK_EVENT_TYPES } from "./constants";
import {
  call,
  Email,
  Id,
  Ms,
  NoInput,
  OkOut,
  OrganizationId,
  OrganizationOrAll,
  Page,
  PageInput,
  Refusal,
  orRefusal,
  trimmed,
  UrlText,
  When,
  z,
} from "./common";

export const WorkspaceRole = z.enum(["owner", "admin", "member"]);
export const WorkspaceRow = z.object({
  organizationId: Id.nullable(),
  name: z.string(),
  role: WorkspaceRole.nullable(),
  seat: z.boolean(),
  active: z.boolean(),
});
export const Member = z.object({ userId: Id, name: z.string(), email: Email, role: WorkspaceRole, seat: z.boolean() });

export const workspaces = {
  list: call(NoInput, z.array(WorkspaceRow)),
  setActive: call(z.object({ organizationId: Id.nullable() }), OkOut),
  createOrganization: call(z.object({ name: z.string().min(1).max(80) }), orRefusal(z.object({ organizationId: Id }))),
  invite: call(z.object({ organizationId: Id, email: Email, role: z.enum(["admin", "member"]) }), OkOut),
  members: call(z.object({ organizationId: Id }), orRefusal(z.array(Member))),
  updateMember: call(
    z.object({ organizationId: OrganizationId, userId: Id, role: WorkspaceRole.optional(), seat: z.boolean().optional() }),
    OkOut,
  ),
  removeMember: call(z.object({ organizationId: OrganizationId, userId: Id }), OkOut),
  leave: call(z.object({ organizationId: Id }), OkOut),
};

// Billing.
export const Product = z.enum(["individual_month", "individual_year", "seats_month", "seats_year", "hours", "api_credit"]);
export const Currency = z.enum(["USD", "EUR", "GBP", "CHF"]);
export const Gateway = z.enum(["polar", "molnpay"]);
export const PromoCode = trimmed(3, 32);
export const HOURS_FLOOR_MESSAGE = "hours are bought 5 to 500 at a time";
export const WALLET_FLOOR_MESSAGE = "the API wallet takes $10 to $500 at a time";
export const Usage = z.object({
  organizationId: OrganizationId,
  plan: z.enum(["free", "individual", "organization"]),
  weekStart: When,
  resetsAt: When.optional(),
  limitMs: Ms,
  usedMs: Ms,
  boughtMs: Ms,
  returnedMs: Ms,
});
export const UsageWeek = z.object({
  organizationId: OrganizationId,
  weekStart: When,
  endsAt: When.optional(),
  usedMs: Ms,
  limitMs: Ms,
});
const MaybeWhen = When.nullable();
export const Invoice = z.object({
  id: Id,
  product: Product,
  organizationId: OrganizationId,
  quantity: z.int().min(1),
  amountCents: z.int().min(0),
  currency: Currency.default("USD"),
  status: z.enum(["pending", "paid", "expired", "refunded"]),
  checkoutUrl: UrlText.nullable(),
  createdAt: When,
  paidAt: MaybeWhen,
  periodStart: MaybeWhen,
  periodEnd: MaybeWhen,
  withdrawUntil: MaybeWhen.optional(),
});
export const SAVE_OFFER_KINDS = ["plan_40_3", "plan_25_2", "plan_50_1", "hours_50_3"] as const;
export const SaveOffer = z.object({
  kind: z.enum(SAVE_OFFER_KINDS),
  percent: z.int().min(1).max(100),
  months: z.int().min(1).max(12),
  on: z.enum(["plan", "hours"]),
});
const SubscriptionId = z.string().min(1).max(100);
export const Subscription = z.object({
  id: SubscriptionId,
  product: Product,
  organizationId: OrganizationId,
  quantity: z.int().min(1),
  amountCents: z.int().min(0),
  currency: Currency,
  status: z.enum(["active", "canceled", "past_due", "ended"]),
  renewsAt: MaybeWhen,
  endsAt: MaybeWhen,
});
export const Renewal = z.object({ amountCents: z.int().min(0), interval: z.enum(["month", "year"]) });
export const Quote = z.object({
  listCents: z.int().min(0),
  discountCents: z.int().min(0),
  totalCents: z.int().min(0),
  currency: Currency.default("USD"),
  renewal: Renewal.nullable().default(null),
});
const BuyFields = z.object({
  product: Product,
  organizationId: OrganizationId,
  quantity: z.int().min(1).max(500).default(1),
  code: PromoCode.optional(),
  gateway: Gateway.default("molnpay"),
});
type Buy = z.output<typeof BuyFields>;
function quantityFloors(buy: Buy, ctx: z.RefinementCtx) {
  if (buy.product === "hours" && buy.quantity < 5) {
    ctx.addIssue({ code: "custom", path: ["quantity"], message: HOURS_FLOOR_MESSAGE });
  }
  if (buy.product === "api_credit" && buy.quantity < 10) {
    ctx.addIssue({ code: "custom", path: ["quantity"], message: WALLET_FLOOR_MESSAGE });
  }
}
export const BuyInput = BuyFields.superRefine(quantityFloors);
const CheckoutInput = BuyFields.extend({ currency: Currency.optional(), startNow: z.boolean().optional() }).superRefine(
  quantityFloors,
);
const OkTrue = z.object({ ok: z.literal(true) });

export const billing = {
  usage: call(NoInput, z.array(Usage)),
  history: call(z.object({ months: z.int().min(1).max(12).optional(), weeks: z.int().min(1).max(26).default(8) }), z.array(UsageWeek)),
  prices: call(NoInput, z.record(Product, z.int().min(0).nullable())),
  methods: call(NoInput, z.array(Gateway)),
  currency: call(NoInput, Currency),
  quote: call(BuyInput, orRefusal(Quote)),
  checkout: call(
    CheckoutInput,
    z.union([
      z.object({ invoiceId: Id, invoiceUrl: UrlText }),
      z.object({ invoiceId: Id, granted: z.literal(true) }),
      Refusal,
    ]),
  ),
  invoices: call(NoInput, z.array(Invoice)),
  withdraw: call(z.object({ invoiceId: Id }), orRefusal(OkTrue)),
  subscriptions: call(NoInput, z.array(Subscription)),
  cancelSubscription: call(z.object({ id: SubscriptionId }), orRefusal(OkTrue)),
  resumeSubscription: call(z.object({ id: SubscriptionId }), orRefusal(OkTrue)),
  saveOffer: call(z.object({ id: SubscriptionId }), orRefusal(z.object({ offer: SaveOffer.nullable() }))),
  acceptSaveOffer: call(
    z.object({ id: SubscriptionId, kind: z.enum(SAVE_OFFER_KINDS) }),
    orRefusal(z.object({ ok: z.literal(true), until: When.nullable() })),
  ),
  billingPortal: call(NoInput, orRefusal(z.object({ url: UrlText }))),
  offer: call(
    NoInput,
    z.object({
      offer: z
        .object({
          id: Id,
          percent: z.int().min(1).max(100),
          months: z.int().min(1).max(12).optional(),
          product: Product,
          listCents: z.int().min(0),
          totalCents: z.int().min(0),
          endsAt: When,
        })
        .nullable(),
      prompt: z.object({ key: z.string().max(80), kind: z.enum(["full_price", "offer"]) }).nullable(),
    }),
  ),
  promptSeen: call(z.object({ key: z.string().min(1).max(80) }), OkTrue),
};

// Developer keys and webhooks.
export const KEY_SCOPES = [
  "recordings:read",
  "recordings:write",
  "audio:read",
  "todos:read",
  "todos:write",
  "calendar:read",
  "calendar:write",
  "ask",
  "webhooks",
] as const;
export const KeyScope = z.enum(KEY_SCOPES);
export const SpendFrom = z.enum(["plan_then_wallet", "wallet_only"]);
export const ScopePreset = z.enum(["read", "read_write", "everything"]);
export type ScopePresetName = z.infer<typeof ScopePreset>;
const READ_SCOPES = ["recordings:read", "todos:read", "calendar:read"] as const;
export const SCOPE_PRESETS: Record<ScopePresetName, readonly (typeof KEY_SCOPES)[number][]> = {
  read: READ_SCOPES,
  read_write: [...READ_SCOPES, "recordings:write", "todos:write", "calendar:write", "webhooks"],
  everything: KEY_SCOPES,
};
/** The preset whose scope set equals `scopes`, or null (the screens then show the count). */
export function scopePreset(scopes: readonly string[]): ScopePresetName | null {
  const wanted = new Set(scopes);
  for (const name of ScopePreset.options) {
    const set = SCOPE_PRESETS[name];
    if (set.length === wanted.size && set.every((s) => wanted.has(s))) return name;
  }
  return null;
}
/** Prefixes of the public developer API's object ids ("rec_" and 26 Crockford base-32 characters). */
export const OBJECT_ID_PREFIXES = {
  recording: "rec",
  workspace: "wsp",
  todo: "tdo",
  calendar_event: "cal",
  export: "exp",
  upload: "upl",
  ask: "ask",
  webhook_endpoint: "whe",
  event: "evt",
  key: "key",
  request: "req",
  wallet_entry: "wle",
  user: "usr",
  folder: "fld",
  chat: "cht",
  chat_message: "msg",
  chat_action: "act",
} as const;
export const ApiKey = z.object({
  id: Id,
  publicId: z.string(),
  name: z.string(),
  livemode: z.boolean(),
  organizationId: OrganizationId,
  scopes: z.array(KeyScope),
  readOnly: z.boolean(),
  spendFrom: SpendFrom.nullable(),
  weeklyCapUsd: z.number().min(0).nullable(),
  spentThisWeekUsd: z.number(),
  expiresAt: MaybeWhen,
  createdAt: When,
  lastUsedAt: MaybeWhen,
  last4: z.string(),
  revokedAt: MaybeWhen,
  previousUntil: MaybeWhen,
  madeBy: z.object({ name: z.string().nullable(), stillOwner: z.boolean() }).nullable(),
});
export const NewKey = z.object({ token: z.string(), key: ApiKey });
export const WalletEntry = z.object({
  id: Id,
  kind: z.enum(["top_up", "refund", "charge", "adjustment"]),
  amountUsd: z.number(),
  keyName: z.string().nullable(),
  note: z.string().nullable(),
  createdAt: When,
});
export const DeveloperUsage = z.object({
  organizationId: OrganizationId,
  pays: z.boolean(),
  balanceUsd: z.number(),
  heldUsd: z.number(),
  availableUsd: z.number(),
  plan: z
    .object({ plan: z.enum(["free", "individual"]), weekStart: When, limitMs: Ms, usedMs: Ms, heldMs: Ms, leftMs: Ms })
    .nullable(),
  spendFrom: SpendFrom.nullable(),
  paused: z.object({ since: When }).nullable(),
});
export const RequestLog = z.object({
  requestId: z.string(),
  at: When,
  keyId: Id.nullable(),
  keyName: z.string().nullable(),
  keyLast4: z.string().nullable(),
  livemode: z.boolean().nullable(),
  method: z.string(),
  route: z.string(),
  status: z.int(),
  ms: z.int().min(0),
  errorCode: z.string().nullable(),
  costUsd: z.number().nullable(),
});
export const Endpoint = z.object({
  id: Id,
  organizationId: OrganizationId,
  livemode: z.boolean(),
  url: z.string(),
  description: z.string().nullable(),
  events: z.array(z.string()),
  folderIds: z.array(Id),
  enabled: z.boolean(),
  disabledReason: z.string().nullable(),
  failingSince: MaybeWhen,
  createdAt: When,
});
export const EndpointDelivery = z.object({
  id: Id,
  eventId: z.string(),
  eventType: z.string().nullable(),
  status: z.enum(["pending", "delivered", "failed"]),
  attempts: z.int().min(0),
  responseStatus: z.int().nullable(),
  responseBody: z.string().nullable(),
  error: z.string().nullable(),
  createdAt: When,
  deliveredAt: MaybeWhen,
  nextAt: MaybeWhen,
});
const KeyName = trimmed(1, 80);
const WeeklyCap = z.number().min(0).max(100_000).nullable();
const ExpiresInDays = z.int().min(1).max(365).nullable();
const EndpointUrl = UrlText.max(2000);
const EndpointDescription = trimmed(0, 200).nullable();
const EndpointEvents = z.array(z.string().min(1).max(80)).max(WEBHOOK_EVENT_TYPES.length);
const EndpointFolders = z.array(Id).max(20);
const ById = z.object({ id: Id });

export const developer = {
  keys: call(NoInput, z.object({ keys: z.array(ApiKey), freshUntil: When })),
  createKey: call(
    z.object({
      name: KeyName,
      livemode: z.boolean(),
      organizationId: OrganizationId,
      preset: ScopePreset.optional(),
      scopes: z.array(KeyScope).min(1).optional(),
      readOnly: z.boolean().default(false),
      spendFrom: SpendFrom.nullable().default(null),
      weeklyCapUsd: WeeklyCap.default(null),
      expiresInDays: ExpiresInDays,
    }),
    orRefusal(NewKey),
  ),
  updateKey: call(
    z.object({
      id: Id,
      name: KeyName.optional(),
      weeklyCapUsd: WeeklyCap.optional(),
      spendFrom: SpendFrom.nullable().optional(),
      expiresInDays: ExpiresInDays.optional(),
    }),
    orRefusal(ApiKey),
  ),
  rollKey: call(z.object({ id: Id, overlap: z.enum(["now", "hour", "day", "week"]) }), orRefusal(NewKey)),
  revokeKey: call(ById, OkOut),
  setSettings: call(z.object({ spendFrom: SpendFrom }), OkOut),
  usage: call(z.object({ organizationId: OrganizationId }), orRefusal(DeveloperUsage)),
  walletEntries: call(PageInput.extend({ organizationId: OrganizationId }), orRefusal(Page(WalletEntry))),
  logs: call(
    PageInput.extend({
      organizationId: OrganizationOrAll,
      keyId: Id.optional(),
      status: z.enum(["ok", "client", "server"]).optional(),
    }),
    orRefusal(Page(RequestLog)),
  ),
  endpoints: call(z.object({ organizationId: OrganizationId }), orRefusal(z.array(Endpoint))),
  createEndpoint: call(
    z.object({
      organizationId: OrganizationId,
      livemode: z.boolean(),
      url: EndpointUrl,
      description: EndpointDescription.default(null),
      events: EndpointEvents.default([]),
      folderIds: EndpointFolders.default([]),
    }),
    orRefusal(z.object({ endpoint: Endpoint, secret: z.string() })),
  ),
  updateEndpoint: call(
    z.object({
      id: Id,
      url: EndpointUrl.optional(),
      description: EndpointDescription.optional(),
      events: EndpointEvents.optional(),
      folderIds: EndpointFolders.optional(),
    }),
    orRefusal(Endpoint),
  ),
  deleteEndpoint: call(ById, OkOut),
  rotateEndpoint: call(ById, orRefusal(z.object({ secret: z.string() }))),
  enableEndpoint: call(ById, orRefusal(z.object({ replayed: z.int().min(0) }))),
  testEndpoint: call(
    ById,
    orRefusal(z.object({ status: z.int().nullable(), body: z.string().nullable(), error: z.string().nullable() })),
  ),
  deliveries: call(PageInput.extend({ id: Id }), orRefusal(Page(EndpointDelivery))),
};

// Notifications.
export const Notification = z.object({
  id: Id,
  kind: z.enum([
    "notes_ready",
    "invitation",
    "seat",
    "usage",
    "plan",
    "security",
    "message",
    "support",
    "share",
    "event_reminder",
  ]),
  title: z.string().max(120),
  body: z.string().max(600),
  link: z.string().max(300).nullable(),
  createdAt: When,
  readAt: MaybeWhen,
});
export const PushTarget = z.discriminatedUnion("kind", [
  z.object({
    kind: z.literal("web"),
    endpoint: UrlText.max(2000),
    keys: z.object({ p256dh: z.string().max(200), auth: z.string().max(100) }),
  }),
  z.object({ kind: z.literal("expo"), token: z.string().regex(/^Expo(?:nent)?PushToken\[.{8,200}\]$/) }),
  z.object({ kind: z.literal("apns"), token: z.string().regex(/^[0-9a-fA-F]{64,400}$/), sandbox: z.boolean().optional() }),
]);

export const notifications = {
  list: call(PageInput.extend({ unread: z.boolean().optional() }), Page(Notification)),
  unreadCount: call(NoInput, z.object({ count: z.int().min(0) })),
  markRead: call(z.union([z.object({ ids: z.array(Id).min(1).max(200) }), z.object({ all: z.literal(true) })]), OkOut),
};

// Support.
export const TicketCategory = z.enum(["billing", "technical", "account", "bug", "idea", "other"]);
export const TicketStatus = z.enum(["new", "open", "waiting_customer", "waiting_admin", "resolved", "closed"]);
export const Ticket = z.object({
  id: Id,
  number: z.int().min(1),
  subject: z.string(),
  category: TicketCategory,
  status: TicketStatus,
  organizationId: OrganizationId,
  createdAt: When,
  lastMessageAt: When,
  unread: z.boolean(),
});
export const TicketMessage = z.object({
  id: Id,
  from: z.enum(["you", "support"]),
  body: z.string(),
  at: When,
  automated: z.boolean().optional(),
  author: z.string().nullable().optional(),
  via: z.enum(["app", "email"]).optional(),
  sources: z.array(z.object({ title: z.string(), url: z.string() })).optional(),
});

export const support = {
  list: call(z.object({ status: z.enum(["active", "closed", "all"]).default("all") }), z.array(Ticket)),
  get: call(
    ById,
    orRefusal(
      Ticket.extend({ messages: z.array(TicketMessage), assistant: z.literal("writing").nullable().optional() }),
    ),
  ),
  create: call(
    z.object({
      id: Id,
      subject: trimmed(3, 120),
      category: TicketCategory,
      body: trimmed(1, 10_000),
      organizationId: OrganizationId.default(null),
      diagnostics: z.string().max(20_000).optional(),
    }),
    orRefusal(z.object({ id: Id, number: z.int() })),
  ),
  reply: call(z.object({ id: Id, body: trimmed(1, 10_000) }), OkOut),
  close: call(ById, OkOut),
};
