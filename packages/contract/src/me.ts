import { Base64, call, Email, Id, Ms, NoInput, Ok, OkOut, orRefusal, When, z } from "./common";
import { MAX_SPOKEN_LANGUAGES } from "./constants";
import { PlaceColor, SummaryShape } from "./recordings";

export const Profile = z.object({
  id: Id,
  name: z.string(),
  email: Email,
  image: z.string().nullable(),
  timezone: z.string(),
  language: z.string(),
  country: z.string().regex(/^[A-Z]{2}$/).nullable(),
  introOwed: z.boolean(),
});
export type Profile = z.infer<typeof Profile>;
const Channels = z.object({ push: z.boolean(), email: z.boolean() });
export const NotificationPrefs = z.object({
  notes_ready: Channels,
  invitation: Channels,
  seat: Channels,
  usage: Channels,
  plan: Channels,
  message: Channels,
  support: Channels.optional(),
  share: Channels.optional(),
  event_reminder: Channels.optional(),
});
const ShapeOrTemplate = z.union([SummaryShape, Id]);
export const RETENTION_DAYS = [0, 7, 30, 90, 365] as const;
export const Prefs = z.object({
  summaryShape: SummaryShape,
  templates: z
    .object({
      meeting: ShapeOrTemplate.optional(),
      class: ShapeOrTemplate.optional(),
      call: ShapeOrTemplate.optional(),
      note: ShapeOrTemplate.optional(),
    })
    .optional(),
  summaryInstructions: z.string().max(2000),
  dictionary: z.array(z.string().min(1).max(80)).max(200),
  notesLanguage: z.string().nullable(),
  spokenLanguages: z.array(z.string()).max(MAX_SPOKEN_LANGUAGES),
  retentionDays: z.union(RETENTION_DAYS.map((d) => z.literal(d))),
  theme: z.enum(["system", "light", "dark"]),
  textSize: z.enum(["small", "default", "large", "larger"]),
  notifications: NotificationPrefs,
  notificationTitles: z.boolean(),
  mood: z.boolean(),
  digest: z.boolean(),
  newsAndOffers: z.boolean(),
});
export type Prefs = z.infer<typeof Prefs>;
export const Device = z.object({
  id: Id,
  name: z.string(),
  platform: z.enum(["web", "macos", "windows", "linux", "ios", "android"]),
  lastSeenAt: When,
  current: z.boolean(),
});
export const Place = z.object({
  id: Id,
  name: z.string().min(1).max(60),
  color: PlaceColor.optional(),
  tags: z.array(z.string().max(30)).max(10),
  lat: z.number().min(-90).max(90),
  lng: z.number().min(-180).max(180),
  radiusM: z.int().min(20).max(5000),
  organizationId: Id.nullable(),
});
const Named = z.object({ id: Id, name: z.string() });
export const DeletionInfo = z.object({
  email: z.string(),
  paidUntil: When.nullable(),
  unusedCredit: z.boolean(),
  blockedBy: z.array(Named),
  deletedWith: z.array(Named),
});
export const DeletionCode = z.string().regex(/^\d{6}$/);
export const MasterKey = z.object({
  version: z.int().min(1),
  algorithm: z.literal("x25519-hkdf-sha256-aes256gcm"),
  publicKey: Base64,
  validUntil: When,
});
export type MasterKey = z.infer<typeof MasterKey>;

export const keys = {
  current: call(NoInput, MasterKey),
};

export const me = {
  get: call(NoInput, Profile),
  prefs: call(NoInput, Prefs),
  savePrefs: call(Prefs.partial(), OkOut),
  updateProfile: call(Profile.pick({ name: true, timezone: true, language: true, country: true }).partial(), OkOut),
  places: call(NoInput, z.array(Place)),
  savePlace: call(Place, orRefusal(Ok)),
  deletePlace: call(z.object({ id: Id }), OkOut),
  devices: call(NoInput, z.array(Device)),
  removeDevice: call(z.object({ id: Id }), OkOut),
  deletion: call(NoInput, orRefusal(DeletionInfo)),
  sendDeletionCode: call(NoInput, orRefusal(z.object({ ok: z.literal(true), expiresAt: When }))),
  deleteAccount: call(z.object({ code: DeletionCode }), OkOut),
  dictationKey: call(
    NoInput,
    orRefusal(z.object({ id: Id, key: z.string(), expiresAt: When, maxSeconds: z.int().min(1) })),
  ),
  dictationUsed: call(z.object({ id: Id, ms: Ms }), OkOut),
  introSeen: call(NoInput, OkOut),
};
