// A recording's audio in the fake service as its page plays it: runs (silence unless given), each sealed
// under the recording's data key as the recorder seals a playback file.
import type { RecordingDetail } from "@zuvo/contract";
import type { FakeService } from "@zuvo/fake-service";
import { PLAYBACK_SEQ, sealPiece, toBase64 } from "@zuvo/recorder";
import { silentWav } from "@zuvo/recorder/sample-playback";

/** Gives `detail` runs of these lengths from `deviceId`, with their sealed playback files in the fake. */
export function givePlayback(
  fake: FakeService,
  detail: RecordingDetail,
  lengths: number[],
  deviceId: string,
  key: Uint8Array,
  audio: (lengthMs: number) => Uint8Array = silentWav,
): void {
  detail.runs = lengths.map((durationMs, run) => ({ deviceId, run, pieces: 1, mime: "audio/ogg;codecs=opus" as const, durationMs }));
  fake.state.playback.set(detail.id, {
    key: toBase64(key),
    runs: lengths.map((durationMs, run) => ({
      deviceId,
      run,
      durationMs,
      sealed: Buffer.from(sealPiece(audio(durationMs), key, { recordingId: detail.id, deviceId, run, seq: PLAYBACK_SEQ })),
    })),
  });
}
