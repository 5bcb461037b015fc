// The shared application's settings sections, in the order the list shows them.
import { Bell, BookOpen, Buildings, CalendarBlank, Code, DeviceMobile, Gauge, Gear, Info, LockSimple, PlugsConnected, Question, Sparkle, User } from "@zuvo/icons";
import { lazyScreen } from "../../shell/lazy-screen";
import type { PlatformAdapter } from "../../platform";
import type { BuiltInSection } from "../registry";
import { AboutSection } from "./about";
import { AccountSection } from "./account";
import { DevicesSection, PrivacySection } from "./devices";
import { NetworkSection } from "./network";
import { NotificationsSection } from "./notifications";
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
const checksUpdates = (platform: PlatformAdapter) => typeof platform.about?.checkForUpdates === "function";

export const BUILT_IN_SECTIONS: readonly BuiltInSection[] = [
  {
    id: "network",
    group: "account",
    icon: Gauge,
    rows: [{ id: "now" }, { id: "totals" }, { id: "reset" }],
    Content: NetworkSection,
  },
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
  { id: "devices", group: "app", icon: DeviceMobile, rows: [{ id: "this-device" }, { id: "other-devices" }], Content: DevicesSection },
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
