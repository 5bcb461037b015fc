// A fixture page served to Chromium with the loopback fake service beside it, which takes calls
// from the page's origin only and checks each against the contract.
import { fileURLToPath } from "node:url";
import { startFakeService, type FakeService } from "@zuvo/fake-service";
import { afterAll, beforeAll, beforeEach } from "vitest";
import { startPageRig, type PageRig } from "../src/index";

export interface FixtureRig {
  rig: PageRig;
  fake: FakeService;
  close(): Promise<void>;
}

/** Builds fixtures/<dir>/<page>.html and serves it, with the fake service started for it. */
export async function startFixtureRig(dir: string, page = dir): Promise<FixtureRig> {
  const fixture = fileURLToPath(new URL(`../fixtures/${dir}`, import.meta.url));
  const rig = await startPageRig(fixture, { [page]: `${fixture}/${page}.html` });
  let fake: FakeService;
  try {
    fake = await startFakeService({ origins: [rig.origin] });
  } catch (e) {
    await rig.close();
    throw e;
  }
  return {
    rig,
    fake,
    close: async () => {
      await fake.close();
      await rig.close();
    },
  };
}

/**
 * Starts the fixture rig before the file's tests and closes it after them, handing it to `take`
 * once started; before each test the fake's log and its contract problems are cleared.
 */
export function useFixtureRig(dir: string, take: (started: FixtureRig) => void, page = dir): void {
  let started: FixtureRig | undefined;
  beforeAll(async () => {
    started = await startFixtureRig(dir, page);
    take(started);
  });
  afterAll(async () => {
    await started?.close();
  });
  beforeEach(() => {
    if (!started) return;
    started.fake.log.length = 0;
    started.fake.problems.length = 0;
  });
}
