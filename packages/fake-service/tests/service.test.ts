import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { request } from "node:https";
import { build } from "esbuild";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { APP_ORIGIN, makeThrowawayCertificate, startFakeService, type FakeService } from "../src/index";

let fake: FakeService;
beforeAll(async () => {
  fake = await startFakeService();
});
afterAll(() => fake.close());

const post = (path: string, body: string, headers: Record<string, string> = {}) =>
  fetch(fake.url + path, { method: "POST", body, headers: { "content-type": "application/json", ...headers } });

describe("fake service", () => {
  it("checks inputs against the contract, key path first", async () => {
    const answer = await post("/rpc/recordings/start", JSON.stringify({ id: "018bcfe5-6800-745c-b58c-edad021b883d" }));
    expect(answer.status).toBe(400);
    expect(await answer.json()).toEqual({ error: "invalid", message: expect.stringMatching(/^deviceId: /) });
    expect((await post("/rpc/me/nothing", "{}")).status).toBe(404);
    expect(await (await post("/rpc/me/get", "{")).json()).toEqual({ error: "invalid", message: "body: not JSON" });
  });

  it("keeps the parsed input with its defaults in the log", async () => {
    await post("/rpc/search/query", JSON.stringify({ q: "x" }));
    expect(fake.log.at(-1)!.input).toEqual({ q: "x", organizationId: "all", limit: 20 });
  });

  it("uses scripted steps once each and refuses to send an answer that breaks the contract", async () => {
    fake.script("me.get", { answer: { name: "only a name" } }, { status: 429, answer: { error: "rate" } });
    expect((await post("/rpc/me/get", "{}")).status).toBe(500);
    expect(fake.problems.at(-1)).toMatch(/^me\.get: answer breaks the contract: id: /);
    expect((await post("/rpc/me/get", "{}")).status).toBe(429);
    expect((await (await post("/rpc/me/get", "{}")).json()).name).toBe("Test User");
  });

  it("lets the application's origin read answers and the renewed token", async () => {
    const preflight = await fetch(fake.url + "/rpc/me/get", {
      method: "OPTIONS",
      headers: { origin: APP_ORIGIN, "access-control-request-method": "POST", "access-control-request-headers": "authorization" },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get("access-control-allow-origin")).toBe(APP_ORIGIN);
    expect(preflight.headers.get("access-control-allow-credentials")).toBe("true");
    expect(preflight.headers.get("access-control-allow-headers")).toContain("authorization");
    expect(preflight.headers.get("access-control-expose-headers")).toBe("set-auth-token, x-zuvo-device-token, retry-after, x-retry-after");
    const other = await post("/rpc/me/get", "{}", { origin: "https://elsewhere.example" });
    expect(other.headers.get("access-control-allow-origin")).toBeNull();
  });

  it("answers 401 without the expected token", async () => {
    const guarded = await startFakeService({ token: "secret" });
    const call = (auth?: string) =>
      fetch(guarded.url + "/rpc/me/get", { method: "POST", body: "{}", headers: auth ? { authorization: auth } : {} });
    expect((await call()).status).toBe(401);
    expect((await call("Bearer secret")).status).toBe(200);
    await guarded.close();
  });
});

describe("command line", () => {
  const dir = mkdtempSync(join(tmpdir(), "zuvo-fake-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it("serves TLS with a given certificate and prints its URL", async () => {
    const { cert, key } = makeThrowawayCertificate(dir);
    const cli = join(dir, "cli.mjs");
    await build({ entryPoints: [join(__dirname, "../src/cli.ts")], bundle: true, platform: "node", format: "esm", outfile: cli, logLevel: "warning",
      // as the package's build: the bundled CommonJS modules (ws) need a require
      banner: { js: "import { createRequire } from 'node:module'; const require = createRequire(import.meta.url);" } });
    const child = spawn(process.execPath, [cli, "--tls-cert", cert, "--tls-key", key], { stdio: ["ignore", "pipe", "pipe"] });
    try {
      const url = await new Promise<string>((resolve, reject) => {
        child.stdout.once("data", (d: Buffer) => resolve(d.toString().trim()));
        child.once("exit", () => reject(new Error("the fake service ended")));
      });
      expect(url).toMatch(/^https:\/\/127\.0\.0\.1:\d+$/);
      const body = await new Promise<string>((resolve, reject) => {
        const req = request(url + "/rpc/me/get", { method: "POST", ca: readFileSync(cert) }, (res) => {
          let text = "";
          res.on("data", (d) => (text += d));
          res.on("end", () => resolve(text));
        });
        req.on("error", reject);
        req.end("{}");
      });
      expect(JSON.parse(body).email).toBe("test@example.com");
    } finally {
      child.kill("SIGTERM");
    }
  }, 60_000);
});
