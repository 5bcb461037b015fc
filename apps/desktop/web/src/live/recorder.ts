// The shared live runner's RecorderPort over the desktop bridge: the native recorder's events and
// commands. A refused start becomes the error the start dialog shows.
import { currentTranslator, type RecorderPort } from "@zuvo/app";
import { startFailure, type Bridge } from "../bridge";

export type RecorderBridge = Pick<
  Bridge,
  "startRecording" | "stopRecording" | "pauseRecording" | "recordingStatus" | "deviceId" | "sealRecordingKey" | "listenRecorder" | "onRecorderAudio"
>;

export function bridgeRecorder(bridge: RecorderBridge): RecorderPort {
  return {
    listenRecorder: (handlers) => bridge.listenRecorder({ ...handlers, status: () => undefined }),
    onRecorderAudio: (handler) => bridge.onRecorderAudio(handler),
    startRecording: async (source, into) => {
      try {
        return await bridge.startRecording(source, null, into);
      } catch (e) {
        throw startFailure(e, currentTranslator()("live.micBlockedWindows"));
      }
    },
    stopRecording: () => bridge.stopRecording(),
    pauseRecording: (paused) => bridge.pauseRecording(paused),
    recordingStatus: () => bridge.recordingStatus(),
    deviceId: () => bridge.deviceId(),
    sealRecordingKey: (dir, keyVersion, publicKey) => bridge.sealRecordingKey(dir, keyVersion, publicKey),
  };
}
