import { reportError } from "./errors";
import "./main.css";

import { ServiceProvider } from "@zuvo/api-client";
import {
  AppPlatform,
  ErrorBoundary,
  RouterProvider,
  Shell,
  currentLanguage,
  useRouter,
  describeRefusal,
  languageDirection,
  startLanguage,
  unreachableText,
  type ReportContext,
} from "@zuvo/app";
import { UiRoot } from "@zuvo/ui";
import { StrictMode, useMemo } from "react";
import { createRoot } from "react-dom/client";
import { bridge, inDesktopShell } from "./bridge";
import { PRODUCT_NAME } from "./brand";
import { makeServiceClient, serviceAddress } from "./services";
import { createDesktopAdapter, createSignInKeys, sessionCallOptions, useSignOutNavigation } from "./shell/adapter";
import { useNavigationEvents } from "./shell/navigation";
import { useWindowChrome } from "./shell/chrome";
import { DesktopNotices } from "./shell/notices";
import { ThemeProvider } from "./shell/theme";
import { createTokenStore } from "./shell/tokens";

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

const WEBSITE = import.meta.env.ZUVO_WEBSITE_HOST ? `https://${import.meta.env.ZUVO_WEBSITE_HOST}` : "";

// The keyring's tokens and the sign-out navigation (pointed at the router once it is mounted).
const session = createTokenStore("session", bridge, inDesktopShell);
const device = createTokenStore("device", bridge, inDesktopShell);
const signOutNavigation = { go: () => {} };
const signedOut = () => signOutNavigation.go();

function Root() {
  const shell = inDesktopShell();
  useSignOutNavigation(signOutNavigation);
  const client = useMemo(() => makeServiceClient(sessionCallOptions({ session, signedOut })), []);
  const adapter = useMemo(
    () =>
      Object.assign(
        createDesktopAdapter({
          bridge,
          inShell: inDesktopShell,
          client,
          website: WEBSITE,
          reportError: (e: unknown, c: ReportContext) => reportError(e, c),
        }),
        createSignInKeys({ base: serviceAddress(), website: WEBSITE, shell: bridge, session, device, language: currentLanguage, signedOut }),
      ),
    [client],
  );
  const chrome = useWindowChrome(shell ? bridge.currentWindow : null, report);
  useNavigationEvents(bridge, inDesktopShell, useRouter().push);
  return (
    <AppPlatform value={adapter}>
      <ServiceProvider client={client} describeRefusal={(r) => describeRefusal(r as never)} unreachableText={unreachableText}>
        <UiRoot>
          <ErrorBoundary name="root" fallback="frame" windowBar={chrome.controls}>
            <Shell chrome={chrome} />
          </ErrorBoundary>
          <DesktopNotices bridge={bridge} inShell={inDesktopShell} website={WEBSITE} />
        </UiRoot>
      </ServiceProvider>
    </AppPlatform>
  );
}

void startLanguage().then((lang) => {
  document.documentElement.lang = lang;
  document.documentElement.dir = languageDirection(lang);
  document.title = PRODUCT_NAME;
  document.documentElement.dataset.shell = inDesktopShell() ? "desktop" : "browser";
  probeStyles();
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <ThemeProvider>
        <RouterProvider initial={serviceAddress() ? "/app/welcome" : "/app"}>
          <Root />
        </RouterProvider>
      </ThemeProvider>
    </StrictMode>,
  );
});

