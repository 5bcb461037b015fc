// The shared application's settings sections, in the order the list shows them.
import { Buildings, DeviceMobile, Info, LockSimple, User } from "@zuvo/icons";
import type { PlatformAdapter } from "../../platform";
import type { BuiltInSection } from "../registry";
import { AboutSection } from "./about";
import { AccountSection } from "./account";
import { DevicesSection, PrivacySection } from "./devices";
import { WorkspacesSection } from "./workspaces";

// Passkeys need the host's passkey support (the desktop's web view has none).
const hasPasskeys = (platform: PlatformAdapter) => Boolean((platform.auth as { passkeys?: unknown } | undefined)?.passkeys);
const hasConsents = (platform: PlatformAdapter) => Boolean(platform.oauth);
const checksUpdates = (platform: PlatformAdapter) => typeof platform.about?.checkForUpdates === "function";

export const BUILT_IN_SECTIONS: readonly BuiltInSection[] = [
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
  {
    id: "workspaces",
    group: "app",
    icon: Buildings,
    rows: [{ id: "personal" }, { id: "role" }, { id: "seat" }, { id: "members" }, { id: "invite" }, { id: "leave" }, { id: "new-organization" }],
    Content: WorkspacesSection,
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
