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
