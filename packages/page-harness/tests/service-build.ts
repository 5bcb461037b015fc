// The main window's page built as a build with a service ships it, served on loopback and called
// against the loopback fake service (HTTPS with a throw-away certificate; only the page's own
// origin may call it), with a Chromium that trusts that certificate.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { makeThrowawayCertificate, startFakeService, type FakeService } from "@zuvo/fake-service";
import { build } from "vite";
import { launchChromium, serveDir, type Browser, type Served } from "../src/index";

const web = fileURLToPath(new URL("../../../apps/desktop/web", import.meta.url));

export interface ServiceBuild {
  fake: FakeService;
  served: Served;
  browser: Browser;
  close(): Promise<void>;
}

/**
 * Builds the page against a fake service that takes `token` as the session's token; with
 * `reports`, the build sends its error reports to that receiver.
 */
export async function startServiceBuild(name: string, token: string, reports?: { host: string; key: string }): Promise<ServiceBuild> {
  const tmp = mkdtempSync(join(tmpdir(), `zuvo-${name}-`));
  let fake: FakeService | undefined;
  let served: Served | undefined;
  let browser: Browser | undefined;
  const close = async () => {
    await browser?.close();
    await served?.close();
    await fake?.close();
    rmSync(tmp, { recursive: true, force: true });
  };
  try {
    const dist = join(tmp, "dist");
    // Served first: the fake lets only the page's own origin call it.
    served = await serveDir(dist);
    const { cert, key } = makeThrowawayCertificate(tmp);
    fake = await startFakeService({ tls: { cert: readFileSync(cert), key: readFileSync(key) }, token, origins: [served.origin] });
    for (const k of ["ZUVO_WEBSITE_HOST", "ZUVO_ERROR_REPORT_HOST", "ZUVO_ERROR_REPORT_KEY"]) delete process.env[k];
    process.env.ZUVO_API_HOST = new URL(fake.url).host;
    if (reports) {
      process.env.ZUVO_ERROR_REPORT_HOST = reports.host;
      process.env.ZUVO_ERROR_REPORT_KEY = reports.key;
    }
    try {
      await build({ configFile: join(web, "vite.config.ts"), logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
    } finally {
      for (const k of ["ZUVO_API_HOST", "ZUVO_ERROR_REPORT_HOST", "ZUVO_ERROR_REPORT_KEY"]) delete process.env[k];
    }
    browser = await launchChromium({ ignoreHTTPSErrors: true });
    return { fake, served, browser, close };
  } catch (e) {
    await close();
    throw e;
  }
}
