// Namespaces of the content around recordings: folders, calendar, to-dos, connectors, sharing,
// translations, pictures, templates, recipes, feedback and search.
import {
  call,
  Day,
  Email,
  Id,
  Ms,
  NoInput,
  OkOut,
  OrganizationId,
  OrganizationOrAll,
  orRefusal,
  Refusal,
  Time,
  trimmed,
  UrlText,
  When,
  z,
} from "./common";
import { Mood, PlaceColor, RecordingKind, TranscriptSegment, type RecordingDetail } from "./recordings";

const ById = z.object({ id: Id });
const MaybeWhen = When.nullable();

// Folders.
export const FOLDER_LIMITS = {
  perWorkspace: 200,
  name: 80,
  description: 500,
  rules: 10,
  recordingsPerCall: 100,
  foldersPerCall: 20,
} as const;
export const FOLDER_ICONS = [
  "folder",
  "graduation-cap",
  "book-open",
  "notebook",
  "lightbulb",
  "brain",
  "flask",
  "code",
  "briefcase",
  "buildings",
  "handshake",
  "users",
  "chats",
  "chart-line",
  "currency-dollar",
  "microphone",
  "play-circle",
  "house",
  "heart",
  "star",
  "flag",
  "airplane",
  "globe",
  "sparkle",
] as const;
export const FolderIcon = z.enum(FOLDER_ICONS);
export const FolderName = trimmed(1, FOLDER_LIMITS.name);
export const FolderDescription = trimmed(0, FOLDER_LIMITS.description);
export const FolderRule = z.discriminatedUnion("type", [
  z.object({ type: z.literal("series"), key: z.string().min(1).max(300), title: z.string().max(200) }),
  z.object({ type: z.literal("place"), placeId: Id }),
  z.object({ type: z.literal("import") }),
]);
export const FolderRuleShown = z.discriminatedUnion("type", [
  z.object({ type: z.literal("series"), key: z.string(), title: z.string() }),
  z.object({
    type: z.literal("place"),
    placeId: Id,
    place: z.object({ name: z.string(), color: z.string() }).nullable(),
  }),
  z.object({ type: z.literal("import") }),
]);
export const Folder = z.object({
  id: Id,
  organizationId: OrganizationId,
  parentId: Id.nullable(),
  name: FolderName,
  icon: z.string().nullable(),
  color: PlaceColor.nullable(),
  description: z.string(),
  rules: z.array(FolderRuleShown),
  count: z.int().min(0),
  createdAt: When,
  updatedAt: When,
});
export const AutoAddOffer = z.object({
  folderId: Id,
  rule: FolderRule,
  label: z.string().nullable(),
  earlier: z.int().min(0),
});

export const folders = {
  list: call(z.object({ organizationId: OrganizationId }), z.array(Folder)),
  create: call(
    z.object({
      id: Id,
      organizationId: OrganizationId,
      parentId: Id.nullable().default(null),
      name: FolderName,
      icon: FolderIcon.nullable().default(null),
      color: PlaceColor.nullable().default(null),
      description: FolderDescription.default(""),
    }),
    orRefusal(Folder),
  ),
  update: call(
    z.object({
      id: Id,
      name: FolderName.optional(),
      icon: FolderIcon.nullable().optional(),
      color: PlaceColor.nullable().optional(),
      description: FolderDescription.optional(),
      parentId: Id.nullable().optional(),
      rules: z.array(FolderRule).max(FOLDER_LIMITS.rules).optional(),
    }),
    orRefusal(Folder),
  ),
  delete: call(ById, orRefusal(z.object({ ok: z.literal(true), folders: z.int().min(0) }))),
  restore: call(ById, OkOut),
  file: call(
    z.object({
      recordingIds: z.array(Id).min(1).max(FOLDER_LIMITS.recordingsPerCall),
      add: z.array(Id).max(FOLDER_LIMITS.foldersPerCall).default([]),
      remove: z.array(Id).max(FOLDER_LIMITS.foldersPerCall).default([]),
    }),
    orRefusal(z.object({ ok: z.literal(true), changed: z.int().min(0), offer: AutoAddOffer.nullable() })),
  ),
  autoAdd: call(
    z.object({ id: Id, rule: FolderRule, earlier: z.boolean().default(false) }),
    orRefusal(z.object({ ok: z.literal(true), added: z.array(Id) })),
  ),
};

// Calendar.
export const EventCategory = z.enum(["meeting", "call", "deadline", "reminder", "class", "other"]);
export const Recurrence = z.object({
  freq: z.enum(["daily", "weekly", "monthly"]),
  interval: z.int().min(1).max(12).default(1),
  until: Day.nullable(),
  days: z.array(z.int().min(0).max(6)).optional(),
});
export const CalendarProvider = z.enum(["google", "microsoft"]);
const EventFields = {
  id: Id,
  title: z.string().min(1).max(200),
  day: Day,
  start: Time.nullable(),
  end: Time.nullable(),
  category: EventCategory,
  notes: z.string().max(4000).nullable(),
  recurrence: Recurrence.nullable(),
  alerts: z.array(z.int().min(0).max(10_080)).max(5),
  travelMinutes: z.int().min(0).max(600).default(0),
  organizationId: OrganizationId,
  placeId: Id.nullable(),
  pushTo: z.union([Id, z.literal("zuvo")]).nullable().optional(),
};
export const NewCalendarEvent = z.object(EventFields);
export const CalendarEvent = z.object({
  ...EventFields,
  seriesId: Id.nullable(),
  source: z.enum(["user", "recording", "import", "connected"]),
  recordingId: Id.nullable(),
  saidAtMs: Ms.nullable(),
  suggested: z.boolean(),
  connected: z
    .object({ provider: CalendarProvider, calendar: z.string(), readOnly: z.boolean(), url: UrlText.nullable() })
    .nullable()
    .optional(),
  updatedAt: When,
});
export const ConnectedCalendar = z.object({
  id: Id,
  name: z.string(),
  color: z.string().nullable(),
  primary: z.boolean(),
  writable: z.boolean(),
  selected: z.boolean(),
  writeTarget: z.boolean(),
  gone: z.boolean(),
});
export const CalendarConnection = z.object({
  id: Id,
  provider: CalendarProvider,
  email: z.string(),
  status: z.enum(["ok", "broken"]),
  lastSyncedAt: MaybeWhen,
  organizationId: OrganizationId,
  canWrite: z.boolean(),
  calendars: z.array(ConnectedCalendar),
  createdAt: When,
});
export const DayMood = z.object({ day: Day, mood: Mood, recordingIds: z.array(Id) });
const Scope = z.enum(["one", "following", "series"]).default("one");
const From = z.enum(["web", "app"]);

export const calendar = {
  list: call(z.object({ from: Day, to: Day, organizationId: OrganizationOrAll }), z.array(CalendarEvent)),
  create: call(z.object({ events: z.array(NewCalendarEvent).min(1).max(40) }), OkOut),
  update: call(z.object({ id: Id, patch: NewCalendarEvent.omit({ id: true }).partial(), scope: Scope }), OkOut),
  delete: call(z.object({ id: Id, scope: Scope }), OkOut),
  decide: call(z.object({ id: Id, accept: z.boolean() }), OkOut),
  moods: call(z.object({ from: Day, to: Day }), z.array(DayMood)),
  connect: call(z.object({ provider: CalendarProvider, from: From }), orRefusal(z.object({ url: UrlText }))),
  connections: call(NoInput, z.array(CalendarConnection)),
  disconnect: call(ById, OkOut),
  setConnection: call(
    z.object({ id: Id, calendars: z.array(Id).max(100).optional(), organizationId: OrganizationId.optional() }),
    OkOut,
  ),
  writeTo: call(z.object({ calendarId: Id.nullable() }), OkOut),
};

// To-dos.
export const Priority = z.enum(["low", "medium", "high"]);
export const Subtask = z.object({ id: Id, title: z.string().min(1).max(200), done: z.boolean() });
export const Todo = z.object({
  id: Id,
  title: z.string().min(1).max(300),
  description: z.string().max(4000).nullable(),
  due: Day.nullable(),
  priority: Priority,
  done: z.boolean(),
  subtasks: z.array(Subtask).max(50),
  reminder: z.enum(["none", "at_due", "daily", "weekly"]),
  reminderTimes: z.array(Time).max(4),
  order: z.int(),
  organizationId: OrganizationId,
  recordingId: Id.nullable(),
  who: z.string().nullable(),
  createdAt: When,
  completedAt: MaybeWhen,
});
export const TodoFields = Todo.pick({
  title: true,
  description: true,
  due: true,
  priority: true,
  done: true,
  subtasks: true,
  reminder: true,
  reminderTimes: true,
  who: true,
});

export const todos = {
  list: call(z.object({ done: z.boolean().optional(), organizationId: OrganizationOrAll }), z.array(Todo)),
  create: call(
    TodoFields.partial().extend({ id: Id, title: TodoFields.shape.title, organizationId: OrganizationId }),
    OkOut,
  ),
  update: call(z.object({ id: Id, patch: TodoFields.partial() }), OkOut),
  delete: call(ById, OkOut),
};

// Connectors.
export const ConnectorProvider = z.enum(["slack", "notion", "hubspot"]);
export const SendRule = z.enum(["unset", "every", "folders", "manual"]);
const PlaceKind = z.enum([
  "slack_channel",
  "slack_private_channel",
  "notion_page",
  "notion_database",
  "hubspot_contact",
  "hubspot_company",
  "hubspot_deal",
]);
export const ConnectorPlace = z.object({
  id: z.string(),
  name: z.string(),
  kind: PlaceKind,
  url: z.string().nullable().default(null),
});
export const Connection = z.object({
  id: Id,
  provider: ConnectorProvider,
  accountName: z.string(),
  place: ConnectorPlace.nullable(),
  rule: SendRule,
  folderIds: z.array(Id),
  status: z.enum(["ok", "broken", "lost"]),
  problem: z.string().nullable(),
  createdAt: When,
});
export const Delivery = z.object({
  connectionId: Id,
  provider: ConnectorProvider,
  accountName: z.string(),
  placeName: z.string().nullable(),
  status: z.enum(["queued", "sent", "failed", "skipped"]),
  url: z.string().nullable(),
  problem: z.string().nullable(),
  sentAt: MaybeWhen,
});
export const ServiceStatus = z.object({
  id: z.enum(["google", "microsoft", "slack", "notion", "hubspot"]),
  available: z.boolean(),
  connected: z.int().min(0),
  broken: z.boolean(),
});

export const connectors = {
  available: call(NoInput, z.array(ConnectorProvider)),
  overview: call(NoInput, z.object({ intro: z.boolean(), services: z.array(ServiceStatus) })),
  introSeen: call(NoInput, OkOut),
  connect: call(z.object({ provider: ConnectorProvider, from: From }), orRefusal(z.object({ url: UrlText }))),
  connections: call(NoInput, z.array(Connection)),
  setConnection: call(
    z.object({
      id: Id,
      place: z.object({ id: z.string(), kind: PlaceKind }).optional(),
      rule: SendRule.exclude(["unset"]).optional(),
      folderIds: z.array(Id).max(100).optional(),
    }),
    OkOut,
  ),
  disconnect: call(ById, OkOut),
  places: call(z.object({ id: Id, query: z.string().max(100).optional() }), orRefusal(z.object({ items: z.array(ConnectorPlace) }))),
  send: call(
    z.object({
      recordingId: Id,
      connectionId: Id,
      target: z
        .object({
          id: z.string(),
          kind: z.enum(["hubspot_contact", "hubspot_company", "hubspot_deal"]),
          name: z.string().max(200),
        })
        .optional(),
    }),
    OkOut,
  ),
  backfill: call(
    z.object({ id: Id, days: z.int().min(1).max(90), dryRun: z.boolean().optional() }),
    orRefusal(z.object({ count: z.int() })),
  ),
  deliveries: call(z.object({ recordingId: Id }), z.array(Delivery)),
};

// Sharing.
export const ShareAccess = z.enum(["private", "public"]);
export const ShareToken = z.string().regex(/^[0-9A-Za-z]{22}$/);
export const SharePerson = z.object({
  userId: Id,
  name: z.string(),
  email: z.string(),
  image: z.string().nullable(),
  addedAt: When,
});
export const Share = z.object({
  id: Id,
  recordingId: Id,
  token: ShareToken,
  url: UrlText,
  access: ShareAccess,
  people: z.array(SharePerson),
  createdAt: When,
  updatedAt: When,
});
export const SharedWithMe = z.object({
  shareId: Id,
  token: ShareToken,
  url: UrlText,
  title: z.string(),
  kind: RecordingKind,
  recordedAt: When,
  durationMs: Ms,
  sharedBy: z.string(),
  sharedAt: When,
});

export const shares = {
  get: call(z.object({ recordingId: Id }), z.union([Share, z.null(), Refusal])),
  create: call(z.object({ recordingId: Id }), orRefusal(Share)),
  setAccess: call(z.object({ id: Id, access: ShareAccess }), orRefusal(Share)),
  add: call(z.object({ id: Id, email: Email.max(320) }), orRefusal(Share)),
  remove: call(z.object({ id: Id, userId: Id }), orRefusal(Share)),
  stop: call(ById, OkOut),
  withMe: call(NoInput, z.array(SharedWithMe)),
};
