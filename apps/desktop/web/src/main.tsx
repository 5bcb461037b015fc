import { reportError } from "./errors";
import "./main.css";

import { ServiceProvider, useCacheInvalidate } from "@zuvo/api-client";
import {
  AppPlatform,
  ErrorBoundary,
  RouterProvider,
  Shell,
  currentLanguage,
  useRouter,
  describeRefusal,
  ensureRecorderEvents,
  isFinishing,
  followLanguage,
  onRecordingStopped,
  startLanguage,
  unreachableText,
  useNavigationEvents,
  useRecordingNavigation,
  type NavigationEvents,
  type ReportContext,
  watchErrors,
} from "@zuvo/app";
import { rpcTransferObserver, trafficMeter } from "@zuvo/recorder/traffic";
import { UiRoot } from "@zuvo/ui";
import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { bridge, inDesktopShell } from "./bridge";
import { PRODUCT_NAME } from "./brand";
import { makeAssistantStream, makeServiceClient, serviceAddress, speechAddress, websiteAddress } from "./services";
import { countSpeechTraffic, createDesktopAdapter, createSignInKeys, sessionCallOptions, useSignOutNavigation } from "./shell/adapter";
import { useWindowChrome } from "./shell/chrome";
import { DesktopNotices } from "./shell/notices";
import { startRoute, useStartRoute } from "./shell/start-route";
import { ThemeProvider } from "./shell/theme";
import { createTokenStore, sessionHeldOrUnknown } from "./shell/tokens";
import { createDesktopUploads, kickingTokenSetter, useUploadHook } from "./upload/desktop";

// The page's module graph is loaded and evaluated (the launch benchmark reads this mark).
performance.mark("zuvo:page-started");
// The recent errors a support request may carry, kept from the start.
watchErrors();
const report = (error: unknown, boundary: string) => reportError(error, { boundary });

// The top strips (marked data-drag-region) move the window; their buttons and links do not.
document.addEventListener("pointerdown", (e) => {
  const target = e.target as Element | null;
  if (e.button !== 0 || !inDesktopShell() || !target?.closest("[data-drag-region]")) return;
  if (target.closest("button, a, input, [role=button]")) return;
  void bridge.currentWindow.startDragging().catch(() => undefined);
});

/** Reports a blocked run-time style element (the policy's style-src) once. */
function probeStyles(): void {
  const style = document.createElement("style");
  style.textContent = "[data-csp-probe]{--zuvo-csp-probe:1}";
  document.head.append(style);
  const probe = document.createElement("div");
  probe.hidden = true;
  probe.setAttribute("data-csp-probe", "");
  document.body.append(probe);
  const value = getComputedStyle(probe).getPropertyValue("--zuvo-csp-probe").trim();
  style.remove();
  probe.remove();
  if (value !== "1") reportError(new Error("A <style> added at runtime was blocked (the CSP's style-src)"), { boundary: "csp" });
}

const WEBSITE = websiteAddress();
const HAS_SERVICE = serviceAddress() !== "";

// The page's module state, each made once per page: the keyring's tokens, the service client
// with the session, the upload pieces, and the platform adapter with its live runner and the
// sign-in keys. The sign-out navigation is pointed at the router once it is mounted.
const session = createTokenStore("session", bridge, inDesktopShell);
const device = createTokenStore("device", bridge, inDesktopShell);
const signOutNavigation = { go: () => {} };
const signedOut = () => signOutNavigation.go();
// The page's traffic meter counts the service calls, the uploaded pieces and the speech
// connections (voice typing's as well as the live words'). It is made when the first bytes are
// counted, after the first paint.
const client = makeServiceClient({ ...sessionCallOptions({ session, signedOut }), onTransfer: rpcTransferObserver(trafficMeter) });
countSpeechTraffic(speechAddress());
// The answer stream carries the same session (tokens from the keyring; a 401 signs out) and is
// counted under the assistant.
const assistant = makeAssistantStream({ ...sessionCallOptions({ session, signedOut }), onTransfer: rpcTransferObserver(trafficMeter) });
// Signed out only when the keyring answers that it holds no session; while it can't be read the
// page goes on as signed in and its calls wait for it.
const signedIn = () => sessionHeldOrUnknown(session);
const uploads = createDesktopUploads({
  bridge,
  client: client as never,
  inShell: inDesktopShell,
  hasService: HAS_SERVICE,
  signedIn,
  countSent: (bytes) => trafficMeter().count("recordings", bytes, 0),
});
const adapter = Object.assign(
  createDesktopAdapter({
    bridge,
    inShell: inDesktopShell,
    client,
    hasService: HAS_SERVICE,
    ...(assistant ? { assistant } : {}),
    serviceBase: serviceAddress(),
    uploads,
    website: WEBSITE,
    speechUrl: speechAddress(),
    signedIn,
    reportError: (e: unknown, c: ReportContext) => reportError(e, c),
  }),
  createSignInKeys({
    base: serviceAddress(),
    website: WEBSITE,
    shell: bridge,
    session,
    device,
    language: currentLanguage,
    signedOut,
    // A new session starts an upload pass at once.
    storeSession: kickingTokenSetter((token) => session.store(token), uploads),
  }),
);
const onUploadOutcome = uploads.runner ? uploads.onOutcome : undefined;
// The tray's and the island's requests to this window.
const navigationEvents: NavigationEvents = {
  openRecording: bridge.onOpenRecording,
  confirmStart: bridge.onConfirmStart,
  confirmFinish: bridge.onConfirmFinish,
};
// Gathered live writes reach the folders (and the reload mirror) before the page goes away.
addEventListener("pagehide", () => void uploads.queue.flush());

/** The hooks beside the shell: the recorder events, the start route, navigation, sign-out and uploads. */
function DesktopHooks() {
  useEffect(() => void ensureRecorderEvents(), []);
  useStartRoute(HAS_SERVICE ? session : null);
  useSignOutNavigation(signOutNavigation);
  useNavigationEvents(navigationEvents, inDesktopShell, useRouter().push);
  useRecordingNavigation({ inShell: inDesktopShell, onRecordingStopped, isFinishing });
  useUploadHook({ uploads, bridge, finishing: isFinishing, onRecordingStopped, invalidate: useCacheInvalidate() });
  return null;
}

function Root() {
  const shell = inDesktopShell();
  const chrome = useWindowChrome(shell ? bridge.currentWindow : null, report);
  return (
    <AppPlatform value={adapter}>
      <ServiceProvider client={client} describeRefusal={(r) => describeRefusal(r as never)} unreachableText={unreachableText}>
        <UiRoot>
          <ErrorBoundary name="root" fallback="frame" windowBar={chrome.controls}>
            <Shell chrome={chrome} />
          </ErrorBoundary>
          <DesktopHooks />
          <DesktopNotices
            bridge={bridge}
            inShell={inDesktopShell}
            website={WEBSITE}
            onRecordingStopped={onRecordingStopped}
            onUploadOutcome={onUploadOutcome}
          />
        </UiRoot>
      </ServiceProvider>
    </AppPlatform>
  );
}

void startLanguage().then(() => {
  followLanguage(document.documentElement);
  document.title = PRODUCT_NAME;
  document.documentElement.dataset.shell = inDesktopShell() ? "desktop" : "browser";
  probeStyles();
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <ThemeProvider>
        <RouterProvider initial={startRoute(HAS_SERVICE)}>
          <Root />
        </RouterProvider>
      </ThemeProvider>
    </StrictMode>,
  );
});

