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
