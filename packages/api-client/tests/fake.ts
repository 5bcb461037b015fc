import { afterAll, beforeAll, beforeEach } from "vitest";
import { startFakeService, type FakeService, type FakeServiceOptions } from "@zuvo/fake-service";

/** Starts the fake service for the file's tests, hands it to `use`, and clears its log per test. */
export function withFakeService(use: (fake: FakeService) => void, options?: FakeServiceOptions): void {
  let fake: FakeService;
  beforeAll(async () => {
    fake = await startFakeService(options);
    use(fake);
  });
  afterAll(() => fake.close());
  beforeEach(() => {
    fake.log.length = 0;
  });
}
