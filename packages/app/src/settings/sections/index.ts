// The shared application's settings sections, in the order the list shows them.
import { Bell, BookOpen, Buildings, CalendarBlank, ChartLine, Code, CurrencyDollar, DeviceMobile, Gauge, Gear, Info, LockSimple, MapPin, PlugsConnected, Question, Sparkle, User } from "@zuvo/icons";
import type { PlatformAdapter } from "../../platform";
import { lazyScreen } from "../../shell/lazy-screen";
import type { BuiltInSection } from "../registry";
import { AboutSection } from "./about";
import { AccountSection } from "./account";
import { DevicesSection, PrivacySection } from "./devices";
import { NetworkSection } from "./network";
import { NotificationsSection } from "./notifications";
import { PlacesSection } from "./places";
import { PreferencesSection } from "./preferences";
import { SupportSection } from "./support";
import { RecipesSection, TemplatesSection } from "./templates";
import { WorkspacesSection } from "./workspaces";

// Sections kept in chunks of their own, fetched the first time they are opened.
const DevelopersSection = lazyScreen(() => import("./developers").then((m) => m.DevelopersSection));
const ConnectorsSection = lazyScreen(() => import("./connectors").then((m) => m.ConnectorsSection));
const CalendarsSection = lazyScreen(() => import("./connectors").then((m) => m.CalendarsSection));

// Passkeys need the host's passkey support (the desktop's web view has none).
const hasPasskeys = (platform: PlatformAdapter) => Boolean((platform.auth as { passkeys?: unknown } | undefined)?.passkeys);
const hasConsents = (platform: PlatformAdapter) => Boolean(platform.oauth);
// Usage and plan are chunks of their own, fetched when first shown.
const UsageSection = lazyScreen(() => import("../../billing/usage-section").then((m) => m.UsageSection));
const PlanSection = lazyScreen(() => import("../../billing/plan-section").then((m) => m.PlanSection));
const checksUpdates = (platform: PlatformAdapter) => typeof platform.about?.checkForUpdates === "function";

export const BUILT_IN_SECTIONS: readonly BuiltInSection[] = [
  { id: "usage", group: "account", icon: ChartLine, rows: [{ id: "this-week" }, { id: "bought" }, { id: "returned" }], Content: UsageSection },
  {
    id: "network",
    group: "account",
    icon: Gauge,
    rows: [{ id: "now" }, { id: "totals" }, { id: "reset" }],
    Content: NetworkSection,
  },
  { id: "plan", group: "account", icon: CurrencyDollar, rows: [{ id: "plan" }, { id: "invoices" }, { id: "seats" }], Content: PlanSection },
  {
    id: "account",
    group: "account",
    icon: User,
    rows: [
      { id: "picture" },
      { id: "name" },
      { id: "country" },
      { id: "email" },
      { id: "email-code" },
      { id: "passkeys", shownOn: hasPasskeys },
      { id: "sign-out" },
      { id: "delete-account" },
    ],
    Content: AccountSection,
  },
  { id: "support", group: "account", icon: Question, rows: [{ id: "support-new" }, { id: "support-tickets" }], Content: SupportSection },
  {
    id: "preferences",
    group: "app",
    icon: Gear,
    rows: [
      { id: "theme" },
      { id: "text-size" },
      { id: "app-language" },
      { id: "notes-language" },
      { id: "spoken-languages" },
      { id: "summary-shape" },
      { id: "instructions" },
      { id: "dictionary" },
      { id: "retention" },
    ],
    Content: PreferencesSection,
  },
  {
    id: "templates",
    group: "app",
    icon: BookOpen,
    rows: [{ id: "templates" }, { id: "template-meeting" }, { id: "template-class" }, { id: "template-call" }, { id: "template-note" }],
    Content: TemplatesSection,
  },
  { id: "recipes", group: "app", icon: Sparkle, rows: [{ id: "recipes" }], Content: RecipesSection },
  {
    id: "notifications",
    group: "app",
    icon: Bell,
    rows: [
      { id: "device-notifications" },
      { id: "notes_ready" },
      { id: "event_reminder" },
      { id: "invitation" },
      { id: "seat" },
      { id: "usage" },
      { id: "plan" },
      { id: "share" },
      { id: "security" },
      { id: "message" },
      { id: "digest" },
      { id: "titles" },
    ],
    Content: NotificationsSection,
  },
  {
    id: "workspaces",
    group: "app",
    icon: Buildings,
    rows: [{ id: "personal" }, { id: "role" }, { id: "seat" }, { id: "members" }, { id: "invite" }, { id: "leave" }, { id: "new-organization" }],
    Content: WorkspacesSection,
  },
  { id: "devices", group: "app", icon: DeviceMobile, rows: [{ id: "this-device" }, { id: "other-devices" }], Content: DevicesSection },
  { id: "places", group: "app", icon: MapPin, rows: [{ id: "places" }, { id: "add" }], Content: PlacesSection },
  {
    id: "connectors",
    group: "app",
    icon: PlugsConnected,
    rows: [{ id: "calendars" }, { id: "send-notes" }, { id: "mcp" }],
    Content: ConnectorsSection,
  },
  { id: "calendars", group: "app", icon: CalendarBlank, rows: [{ id: "calendars" }], Content: CalendarsSection },
  {
    id: "developers",
    group: "app",
    icon: Code,
    rows: [{ id: "workspace" }, { id: "keys" }, { id: "wallet" }, { id: "webhooks" }, { id: "logs" }],
    Content: DevelopersSection,
  },
  {
    id: "privacy",
    group: "other",
    icon: LockSimple,
    rows: [
      { id: "passkeys", shownOn: hasPasskeys },
      { id: "sessions" },
      { id: "connected-apps", shownOn: hasConsents },
      { id: "encryption" },
      { id: "export" },
      { id: "mood" },
    ],
    Content: PrivacySection,
  },
  {
    id: "about",
    group: "other",
    icon: Info,
    rows: [{ id: "version" }, { id: "updates", shownOn: checksUpdates }, { id: "support" }, { id: "licences" }],
    Content: AboutSection,
  },
];
