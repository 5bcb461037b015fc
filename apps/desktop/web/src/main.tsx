import { reportError } from "./errors";
import "./main.css";

import { ServiceProvider } from "@zuvo/api-client";
import {
  AppPlatform,
  ErrorBoundary,
  RouterProvider,
  Shell,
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
import { createDesktopAdapter } from "./shell/adapter";
import { useWindowChrome } from "./shell/chrome";
import { DesktopNotices } from "./shell/notices";
import { ThemeProvider } from "./shell/theme";

// The page's module graph is loaded and evaluated (the launch benchmark reads this mark).
performance.mark("zuvo:page-started");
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

function Root() {
  const shell = inDesktopShell();
  const client = useMemo(() => makeServiceClient(), []);
  const adapter = useMemo(
    () =>
      createDesktopAdapter({
        bridge,
        inShell: inDesktopShell,
        client,
        website: WEBSITE,
        reportError: (e: unknown, c: ReportContext) => reportError(e, c),
      }),
    [client],
  );
  const chrome = useWindowChrome(shell ? bridge.currentWindow : null, report);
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

