export {
  BLOB_READ_BYTES,
  type PieceFields,
  type SealBlobOptions,
  bytesToUuid,
  fromBase64,
  importDataKey,
  importKeyForOpening,
  newDataKey,
  openPiece,
  sealBlob,
  sealDataKey,
  sealPiece,
  sealPieceAsync,
  sealPieceAsyncWithSalt,
  sealPieceWithSalt,
  toBase64,
  uuidToBytes,
} from "./seal";
export { SegmentBuilder, parseSpeaker, pendingText, type SpeechToken } from "./segments";
export {
  TRAFFIC_CATEGORIES,
  TrafficMeter,
  installTrafficCountingWebSocket,
  rpcTransferObserver,
  trafficMeter,
  type Totals,
  type TrafficCategory,
  type UpDown,
} from "./traffic";
export {
  LiveTranscriptStore,
  timeText,
  type HeardPlan,
  type Insights,
  type LiveState,
  type OpenTurn,
  type RecordingHandle,
  type TranscriptClient,
  type TranscriptKeep,
  type TranscriptStoreOptions,
  type Turn,
  type Who,
  type WordsUpdate,
} from "./transcript-store";
export {
  UploadEngine,
  UploadStop,
  type KeyRecord,
  type PassAnswer,
  type SealedKey,
  type StopWhy,
  type UploadClient,
  type UploadEngineOptions,
  type UploadItem,
  type UploadResult,
  type UploadResultKind,
  type UploadRun,
  type UploadStore,
} from "./upload-engine";
export {
  FINAL_WORDS_MS,
  LiveTranscriptionSession,
  LiveWordsRefused,
  RETRY_DELAYS_MS,
  budgetTerms,
  firstConnection,
  languageHints,
  transcriptionSettings,
  type AudioSource,
  type AudioSourceHandlers,
  type LiveSessionOptions,
  type SessionState,
  type SpeechSdk,
} from "./live-session";
export { PLAYBACK_SEQ, PlaybackError, type PlaybackFailure, audioExtension, downloadName, loadPlayback, sniffAudioType, type PlaybackClient, type PlaybackPart } from "./playback";
/** Sample audio lives in its own module, loaded on first use. */
export const loadSamplePlayback = () => import("./sample-playback").then((m) => m.samplePlayback);
export { AUDIO_BLOCK_BYTES, DesktopAudioSource, type DesktopAudioSourceOptions } from "./desktop-audio-source";
