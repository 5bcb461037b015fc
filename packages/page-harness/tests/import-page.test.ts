// Importing two files made with sox (WAV and FLAC) from the home screen's "More" menu in Chromium,
// against the fake service on loopback: lengths read by the browser, the first upload to storage
// failing once, both parts sealed under one data key that the fake unwraps with its master key and
// opens the stored parts with.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { encryptedSize } from "@zuvo/contract";
import { startFakeService, type FakeService } from "@zuvo/fake-service";
import { afterAll, beforeAll, expect, it } from "vitest";
import { buildPages, launchChromium, serveDir, type Browser, type BuiltPages, type Served } from "../src/index";
import { plain, rpcInputs } from "./shown";

const fixture = fileURLToPath(new URL("../fixtures/home", import.meta.url));
let built: BuiltPages;
let served: Served;
let browser: Browser;
let fake: FakeService;
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "zuvo-import-"));
  // two parts of one meeting: 2 s of tone as WAV, 1.5 s as FLAC
  execFileSync("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", join(dir, "Part 1.wav"), "synth", "2", "sine", "440"]);
  execFileSync("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", join(dir, "Part 2.flac"), "synth", "1.5", "sine", "660"]);
  built = await buildPages(fixture, { home: `${fixture}/home.html` });
  served = await serveDir(built.dir);
  browser = await launchChromium();
  fake = await startFakeService({ origins: [served.origin] });
});
afterAll(async () => {
  await browser?.close();
  await served?.close();
  built?.remove();
  await fake?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 30_000, interval: 50 });
const rpc = (method: string) => rpcInputs(fake, method);

it("imports a WAV and a FLAC part through one failed upload, and the fake opens both with the unwrapped key", async () => {
  const page = await browser.page();
  await page.goto(`${served.origin}/home.html?service=${encodeURIComponent(fake.url)}`);
  await page.getByRole("button", { name: "More" }).click();
  await page.locator("[data-import-entry]").click();
  const dialog = page.locator("[data-import-dialog]");
  await dialog.waitFor();
  // picked in the wrong order: the dialog puts them in natural order
  await page.locator("[data-import-input]").setInputFiles([join(dir, "Part 2.flac"), join(dir, "Part 1.wav")]);
  await poll(() => page.locator("[data-import-summary]").textContent().then(plain)).toBe("2 files · 0:04");
  expect(await page.locator("[data-import-dialog] input[id]").inputValue()).toBe("Part 1");

  fake.script("PUT /storage", { status: 503 });
  await page.getByRole("button", { name: "Transcribe 2 files" }).click();
  await poll(() => rpc("recordings.finishImport").length).toBe(1);
  await dialog.waitFor({ state: "detached" });

  const registered = rpc("recordings.importAudio");
  const id = registered[0]!.id as string;
  // the failed first upload was registered and sent again after 2 s, with the same file id
  expect(registered.map((r) => [r.mime, (r.part as { position: number }).position])).toEqual([
    ["audio/wav", 0],
    ["audio/wav", 0],
    ["audio/flac", 1],
  ]);
  expect(new Set(registered.map((r) => (r.part as { fileId: string }).fileId)).size).toBe(2);
  const wav = readFileSync(join(dir, "Part 1.wav"));
  const flac = readFileSync(join(dir, "Part 2.flac"));
  expect(registered[0]).toMatchObject({ title: "Part 1", bytes: encryptedSize(wav.length), totalMs: expect.any(Number) });
  expect(Math.abs((registered[0]!.durationMs as number) - 2_000)).toBeLessThan(50);
  expect(Math.abs((registered[2]!.durationMs as number) - 1_500)).toBeLessThan(50);
  const puts = fake.log.filter((r) => r.method === "PUT" && r.path.startsWith("/storage/"));
  expect(puts).toHaveLength(3);
  expect(puts[1]!.at - puts[0]!.at).toBeGreaterThanOrEqual(1_900);

  // the service's side: the sealed key unwraps with the master key and opens both stored parts
  const finished = fake.state.imports.get(id)!.finished!;
  expect(finished.map((p) => [p.position, p.mime])).toEqual([
    [0, "audio/wav"],
    [1, "audio/flac"],
  ]);
  expect(finished[0]!.plain.equals(wav)).toBe(true);
  expect(finished[1]!.plain.equals(flac)).toBe(true);
  expect(fake.problems.filter((p) => !p.includes("scripted"))).toEqual([]);
  // the dialog was open: the recording's page follows
  await poll(() => rpc("recordings.get").some((r) => r.id === id)).toBe(true);
}, 120_000);
