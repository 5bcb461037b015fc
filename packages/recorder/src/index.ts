export {
  type PieceFields,
  bytesToUuid,
  fromBase64,
  importDataKey,
  newDataKey,
  openPiece,
  sealDataKey,
  sealPiece,
  sealPieceAsync,
  toBase64,
  uuidToBytes,
} from "./seal";
export { SegmentBuilder, parseSpeaker, pendingText, type SpeechToken } from "./segments";
export {
  TRAFFIC_CATEGORIES,
  TrafficMeter,
  installTrafficCountingWebSocket,
  rpcTransferObserver,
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
