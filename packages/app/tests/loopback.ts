// The fake service on loopback for the screens' tests: started once per file, with a fresh client
// (so an empty data cache) and an empty call log per test.
import { configure } from "@testing-library/react";
import { createRpcClient, type ServiceClient } from "@zuvo/api-client";
import { APP_ORIGIN, startFakeService, type FakeService } from "@zuvo/fake-service";
import { afterAll, beforeAll, beforeEach, vi } from "vitest";

export interface Loopback {
  fake: FakeService;
  client: ServiceClient;
}

/** Registers the hooks; `settleMs` lets the last screen's reads settle before the fake goes. */
export function loopbackService(o: { settleMs?: number } = {}): Loopback {
  // Answers over loopback can take far longer than the default second on a loaded machine; these
  // limits only stop a test that hangs.
  configure({ asyncUtilTimeout: 15_000 });
  vi.setConfig({ testTimeout: 60_000 });
  const service = {} as Loopback;
  beforeAll(async () => {
    service.fake = await startFakeService({ origins: [APP_ORIGIN, location.origin] });
  });
  afterAll(async () => {
    if (o.settleMs) await new Promise((r) => setTimeout(r, o.settleMs));
    await service.fake.close();
  });
  beforeEach(() => {
    service.client = createRpcClient({ baseUrl: service.fake.url });
    service.fake.log.length = 0;
  });
  return service;
}
