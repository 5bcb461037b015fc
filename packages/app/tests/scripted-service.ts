// A clock whose waits pass at once, and service methods that answer from a script on it: for the
// polling loops (exports, translations) that would otherwise wait minutes.
import type { Clock } from "@zuvo/contract";

/** A clock whose waits pass at once, moving its time on. */
export function jumpingClock(): Clock & { t: number } {
  const clock = {
    t: 0,
    now: () => clock.t,
    sleep: async (ms: number, signal?: AbortSignal) => {
      if (!signal?.aborted) clock.t += ms;
    },
  };
  return clock;
}

export type Answer = unknown | ((input: Record<string, unknown>, at: number) => unknown);

/**
 * Methods that answer from `answers` (a function gets the input and the clock's time), each call
 * logged with its time; a method the script lacks throws.
 */
export function scriptedMethods(clock: Clock, answers: Record<string, Answer>) {
  const calls: Array<{ method: string; input: Record<string, unknown>; at: number }> = [];
  const method = (name: string) => async (input: never) => {
    calls.push({ method: name, input, at: clock.now() });
    const answer = answers[name];
    if (answer === undefined) throw new Error(`${name} is not scripted`);
    return typeof answer === "function" ? (answer as (i: unknown, at: number) => unknown)(input, clock.now()) : answer;
  };
  return { method, calls, of: (name: string) => calls.filter((c) => c.method === name) };
}
