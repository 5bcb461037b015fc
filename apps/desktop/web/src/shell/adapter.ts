// The desktop's PlatformAdapter: what the shared application reaches that differs per host.
import {
  ConsentClient,
  Link,
  SignInClient,
  createLiveRecordingAdapter,
  usePathname,
  useRouter,
  type LiveClient,
  type PlatformAdapter,
  type RecorderPort,
  type SignInClientOptions,
} from "@zuvo/app";
import { ApiError, type AssistantStream, type RpcClientOptions, type ServiceClient } from "@zuvo/api-client";
import { mcpAddress } from "@zuvo/contract";
import { installTrafficCountingWebSocket, trafficMeter } from "@zuvo/recorder/traffic";
import { useEffect } from "react";
import type { Bridge } from "../bridge";
import { version } from "../../package.json";
import { PRODUCT_NAME } from "../brand";
import type { DesktopUploads } from "../upload/desktop";
import { recordingSection } from "./recording-settings";
import { useTheme } from "./theme";
import { KeyringUnreadable, pkce, runHandOff, type TokenStore } from "./tokens";

// The program's version has one source, this package's manifest; the native build reads the same
// field (apps/context).
export const PACKAGE_VERSION: string = version;
const EXTERNAL = /^(https?:|mailto:)/i;
// The speech client's own service, when the build names no speech host.
const SPEECH_SERVICE_DOMAIN = "soniox.com";

/** The domain whose connections count as live words: the build's speech host, else the speech service's. */
export function speechDomain(speechUrl: string | undefined): string {
  if (!speechUrl) return SPEECH_SERVICE_DOMAIN;
  try {
    return new URL(speechUrl).hostname;
  } catch {
    return SPEECH_SERVICE_DOMAIN;
  }
}

/** Counts the live words' connections (and voice typing's) on the page's traffic meter; once per page. */
export function countSpeechTraffic(speechUrl: string | undefined): void {
  installTrafficCountingWebSocket(trafficMeter, speechDomain(speechUrl));
}

export interface AdapterOptions {
  bridge: Bridge;
  inShell: () => boolean;
  client: ServiceClient;
  /** The build has a service address (else the client is the no-service one). */
  hasService: boolean;
  /** The page's upload-state queue and its runner (when there is one). */
  uploads: Pick<DesktopUploads, "queue" | "runner">;
  website: string;
  /** The assistant's answer stream (only with a service). */
  assistant?: AssistantStream;
  /** The service's address, for the MCP address shown to users ("" without a service). */
  serviceBase?: string;
  /** The speech endpoint of the build's own speech host, if it has one. */
  speechUrl?: string;
  /** True when a session token is held. */
  signedIn?: () => Promise<boolean>;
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
    settingsSections: [recordingSection(o.bridge, o.inShell)],
    ...(o.hasService && o.assistant ? { assistant: o.assistant } : {}),
    ...(o.serviceBase ? { mcpAddress: mcpAddress(o.serviceBase) } : {}),
    reportError: o.reportError,
    // voice typing needs the service (its keys); a test build's speech host comes along
    ...(o.hasService ? { dictation: o.speechUrl ? { speechUrl: o.speechUrl } : {} } : {}),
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
    onConnectReturn(callback) {
      // an outside sign-in comes back as a zuvo:// link; the application picks out its own
      if (!o.inShell()) return () => {};
      let off: (() => Promise<void>) | undefined;
      let gone = false;
      void o.bridge
        .onDeepLink((urls) => {
          for (const u of Array.isArray(urls) ? urls : []) if (typeof u === "string") callback(u);
        })
        .then(
          (u) => (gone ? void u() : (off = u)),
          () => undefined,
        );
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
      recorder: bridgeRecorder(o.bridge),
      inShell: o.inShell,
      client: o.hasService ? (o.client as unknown as LiveClient) : null,
      ...(o.signedIn ? { signedIn: o.signedIn } : {}),
      queue: o.uploads.queue,
      productName: PRODUCT_NAME,
      sendWaiting: () => runner?.kick(),
      ...(o.speechUrl ? { speechUrl: o.speechUrl } : {}),
      countTraffic: () => countSpeechTraffic(o.speechUrl),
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

// ---- sign-in: the signIn, oauth and auth keys, and the service client's session ----------------

export interface SessionOptions {
  session: TokenStore;
  /** Stores a session token from a sign-in; by default the session store's own (a wrapper may start an upload pass). */
  storeSession?: (token: string | null) => Promise<void>;
  /** The sign-out navigation, looked up each time it runs. */
  signedOut: () => void;
}

export interface SignInKeysOptions extends SessionOptions {
  /** The service's address; a build without one gets none of the keys. */
  base: string;
  /** The product website's address (the hand-off's sign-in page). */
  website: string;
  shell: Parameters<typeof runHandOff>[0];
  device: TokenStore;
  language: () => string | null;
  fetch?: SignInClientOptions["fetch"];
}

export interface SignInKeys {
  signIn: SignInClient;
  oauth: ConsentClient;
  auth: { signOut(): Promise<void>; deleteAccount(): Promise<void> };
}

/** The adapter's sign-in keys over the keyring's tokens, or none without a service. */
export function createSignInKeys(o: SignInKeysOptions): SignInKeys | Record<string, never> {
  if (!o.base) return {};
  const signIn = new SignInClient({
    baseUrl: o.base,
    token: { read: () => o.session.read(), store: o.storeSession ?? ((token) => o.session.store(token)) },
    device: o.device,
    language: o.language,
    handOff: { app: "desktop", site: o.website, pkce, run: (url, signal) => runHandOff(o.shell, url, signal) },
    fetch: o.fetch,
  });
  return {
    signIn,
    oauth: new ConsentClient({ baseUrl: o.base, token: () => o.session.read(), fetch: o.fetch }),
    auth: {
      async signOut() {
        await signIn.signOut();
        o.signedOut();
      },
      async deleteAccount() {
        await signIn.signOut().catch(() => undefined);
        await o.session.store(null).catch(() => undefined);
        o.signedOut();
      },
    },
  };
}

/**
 * The service client's session: the bearer token from the keyring, a renewed token stored, and
 * an unauthorised answer signs out (no token, then the sign-out navigation). Signed out, no call
 * goes out at all: each would only be refused, and each refusal would move the window away from
 * where the user is (a recording made signed out stays on the device until a sign-in). A keyring
 * that can't be read yet is no sign-out either: the call fails as offline, and is tried again.
 */
export function sessionCallOptions(o: SessionOptions): Pick<RpcClientOptions, "token" | "tokenRequired" | "onToken" | "onUnauthorized"> {
  return {
    token: () =>
      o.session.read().catch((e: unknown) => {
        throw e instanceof KeyringUnreadable ? new ApiError("network", 0, e.message) : e;
      }),
    tokenRequired: true,
    onToken: (token) => void o.session.store(token).catch(() => undefined),
    onUnauthorized: () =>
      void o.session
        .store(null)
        .catch(() => undefined)
        .then(() => o.signedOut()),
  };
}

/** Points `navigation.go` at the welcome screen, replacing the current path, while mounted. */
export function useSignOutNavigation(navigation: { go: () => void }): void {
  const { replace } = useRouter();
  useEffect(() => {
    navigation.go = () => replace("/app/welcome");
    return () => {
      navigation.go = () => {};
    };
  }, [navigation, replace]);
}

// The live runner's recorder port over the bridge: the native recorder's events and commands.
export type RecorderBridge = Pick<
  Bridge,
  "startRecording" | "stopRecording" | "pauseRecording" | "recordingStatus" | "deviceId" | "sealRecordingKey" | "listenRecorder" | "onRecorderLevel" | "onRecorderAudio"
>;

export function bridgeRecorder(bridge: RecorderBridge): RecorderPort {
  return {
    listenRecorder: (handlers) => bridge.listenRecorder({ ...handlers, status: () => undefined }),
    onRecorderLevel: (handler) => bridge.onRecorderLevel(handler),
    onRecorderAudio: (handler) => bridge.onRecorderAudio(handler),
    startRecording: (source, into) => bridge.startRecording(source, null, into),
    stopRecording: () => bridge.stopRecording(),
    pauseRecording: (paused) => bridge.pauseRecording(paused),
    recordingStatus: () => bridge.recordingStatus(),
    deviceId: () => bridge.deviceId(),
    sealRecordingKey: (dir, keyVersion, publicKey) => bridge.sealRecordingKey(dir, keyVersion, publicKey),
  };
}
