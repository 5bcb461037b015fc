/**
 * Now on the system's monotonic clock, in ms: the clock a test's steady clock reads
 * (CLOCK_MONOTONIC on Linux, for both). A virtual machine steps its wall clock forward after a
 * pause, which this clock, like the sound server's and so a recording's length, does not count;
 * a test that sets the service's stamps against a recording's length reads these.
 */
export const monotonicMs = (): number => Number(process.hrtime.bigint()) / 1e6;
