import { describe, expect, it, vi } from "vitest";
import {
  BACKUP_NOT_DELETED,
  failureText,
  forgetOrLog,
  ignoreFailure,
  orNull,
  withFailureText,
} from "../src/bridge/failures";
import { elapsedText, levelOf, meterScale } from "../src/bridge/format";

describe("failures", () => {
  it("the update install failure is shown as text", () => {
    expect(failureText("No update is ready.")).toBe("No update is ready.");
  });

  it("ignored failures and null reads", async () => {
    await expect(ignoreFailure(Promise.reject("Not recording."))).resolves.toBeUndefined();
    expect(await orNull(Promise.reject("No such piece."))).toBeNull();
    expect(await orNull(Promise.resolve("x"))).toBe("x");
  });

  it("a folder that could not be forgotten is logged with the error", async () => {
    const log = vi.fn();
    await forgetOrLog(Promise.reject("Not settled: it still waits to be sent."), log);
    expect(log).toHaveBeenCalledWith(BACKUP_NOT_DELETED, "Not settled: it still waits to be sent.");
    await forgetOrLog(Promise.resolve(), log);
    expect(log).toHaveBeenCalledTimes(1);
  });

  it("meeting settings failures carry the text shown and keep the native one as cause", async () => {
    const error = await withFailureText(Promise.reject("disk full"), "Not saved. Try again").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe("Not saved. Try again");
    expect((error as Error).cause).toBe("disk full");
  });
});

describe("meter scale and elapsed time", () => {
  it.each([
    [0, 0],
    [-1, 0],
    [Number.NaN, 0],
    [0.001, 0],
    [0.0001, 0],
    [1, 1],
    [2, 1],
  ])("meterScale(%f) = %f", (peak, level) => {
    expect(meterScale(peak)).toBeCloseTo(level, 9);
  });

  it("about -30 dBFS is half way", () => {
    expect(meterScale(0.0316)).toBeCloseTo(0.5, 2);
  });

  it("a level event reads its louder side; no system side counts as 0", () => {
    expect(levelOf({ elapsedMs: 0, mic: 0.001, system: 1 })).toBe(1);
    expect(levelOf({ elapsedMs: 0, mic: 1, system: null })).toBe(1);
    expect(levelOf({ elapsedMs: 0, mic: 0, system: null })).toBe(0);
  });

  it.each([
    [0, "00:00:00"],
    [999, "00:00:00"],
    [61_500, "00:01:01"],
    [3_599_999, "00:59:59"],
    [3_600_000, "01:00:00"],
    [360_000_000, "100:00:00"],
    [-5, "00:00:00"],
  ])("elapsedText(%i) = %s", (ms, text) => {
    expect(elapsedText(ms)).toBe(text);
  });
});
