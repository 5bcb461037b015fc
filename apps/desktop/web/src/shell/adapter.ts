// The desktop's PlatformAdapter: what the shared application reaches that differs per host.
import { Link, usePathname, useRouter, type PlatformAdapter } from "@zuvo/app";
import type { ServiceClient } from "@zuvo/api-client";
import type { Bridge } from "../bridge";
import { version } from "../../package.json";
import { createLiveRecordingAdapter, type LiveClient } from "../live/runner";
import type { DesktopUploads } from "../upload/desktop";
import { useTheme } from "./theme";

// The program's version has one source, this package's manifest; the native build reads the same
// field (apps/context).
export const PACKAGE_VERSION: string = version;
const EXTERNAL = /^(https?:|mailto:)/i;

export interface AdapterOptions {
  bridge: Bridge;
  inShell: () => boolean;
  client: ServiceClient;
  /** The build has a service address (else the client is the no-service one). */
  hasService: boolean;
  /** The page's upload-state queue and its runner (when there is one). */
  uploads: Pick<DesktopUploads, "queue" | "runner">;
  website: string;
  reportError: NonNullable<PlatformAdapter["reportError"]>;
  userAgent?: string;
  openWindow?: (url: string) => void;
}

export function createDesktopAdapter(o: AdapterOptions): PlatformAdapter {
  const shell = o.inShell();
  const adapter: PlatformAdapter = {
    Link,
    usePathname,
    useRouter,
    useTheme,
    client: o.client,
    websiteUrl: o.website,
    settingsSections: [],
    reportError: o.reportError,
    about: {
      version: PACKAGE_VERSION,
      async checkForUpdates() {
        if (!o.inShell()) return { status: "failed", message: "Only in the desktop app." };
        const update = await o.bridge.updateStatus();
        return update ? { status: "ready", version: update.version, install: () => o.bridge.updateInstall() } : { status: "current" };
      },
    },
    onWindowOpened(callback) {
      if (!o.inShell()) return () => {};
      let off: (() => Promise<void>) | undefined;
      let gone = false;
      void o.bridge.onWindowOpened(() => callback()).then((u) => (gone ? void u() : (off = u)));
      return () => {
        gone = true;
        void off?.();
      };
    },
    openExternal(url: string) {
      if (typeof url !== "string" || !EXTERNAL.test(url)) return;
      if (o.inShell()) void o.bridge.opener.openUrl(url).catch(() => undefined);
      else (o.openWindow ?? ((u) => window.open(u, "_blank", "noopener,noreferrer")))(url);
    },
  };
  if (shell) {
    const runner = o.uploads.runner;
    adapter.live = createLiveRecordingAdapter({
      bridge: o.bridge,
      inShell: o.inShell,
      client: o.hasService ? (o.client as unknown as LiveClient) : null,
      queue: o.uploads.queue,
      sendWaiting: () => runner?.kick(),
      ...(runner ? { beforeSignOut: (ms: number) => runner.beforeSignOut(ms) } : {}),
    });
    adapter.locate = () => o.bridge.locationNow();
    adapter.saveFile = async (name: string, blob: Blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const path = await o.bridge.saveDownload(bytes, name);
      await o.bridge.opener.revealItemInDir(path).catch(() => undefined);
    };
  }
  return adapter;
}
