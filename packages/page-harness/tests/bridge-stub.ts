// Reading and driving the desktop bridge stub (see bridgeStubScript) in a page: the calls the
// page made, events delivered to it, and a wait for its listeners.
import type { Page } from "playwright-core";
import { expect } from "vitest";

/** A bridge call as the stub recorded it (byte arguments as `{ bytes }`). */
export interface StubCall<A = Record<string, unknown>> {
  command: string;
  args: A;
  options?: unknown;
}

interface Stub {
  calls: StubCall[];
  emit(event: string, payload: unknown): void;
  listening(event: string): number;
}

/** The bridge calls the page has made so far: all of them, or those of `command`. */
export const stubCalls = <A = Record<string, unknown>>(page: Page, command?: string) =>
  page.evaluate(
    (c) => (window as unknown as { __bridgeStub: Stub }).__bridgeStub.calls.filter((call) => c === undefined || call.command === c),
    command,
  ) as Promise<StubCall<A>[]>;

/** Delivers `event` with `payload` (null, as an event without one carries) to the page's listeners. */
export const emit = (page: Page, event: string, payload: unknown = null) =>
  page.evaluate(([e, p]) => (window as unknown as { __bridgeStub: Stub }).__bridgeStub.emit(e, p), [event, payload] as const);

/**
 * Waits until the page listens to each of `events` once (polled from the test, so that a page
 * on a paused fake clock is waited on too).
 */
export async function untilListening(page: Page, ...events: string[]): Promise<void> {
  await expect
    .poll(() => page.evaluate((names) => names.every((n) => (window as unknown as { __bridgeStub: Stub }).__bridgeStub.listening(n) === 1), events), {
      timeout: 30_000,
    })
    .toBe(true);
}
