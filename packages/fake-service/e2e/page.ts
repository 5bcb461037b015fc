// What the end-to-end tests of the real program evaluate in its main page: the RPC client, the
// answer stream, the localisation's formatting and the page's sealing (with its throughput
// figures), as one script that sets `__zuvoE2E`. The same script runs under Node to give the values the page must match.
import { ApiError, createAssistantStream, createRpcClient } from "@zuvo/api-client";
import { formatBytes, formatNumber, normaliseLanguage, plural } from "@zuvo/app";
import {
  fromBase64,
  importDataKey,
  newDataKey,
  openPiece,
  sealDataKey,
  sealPieceAsyncWithSalt,
  sealPieceWithSalt,
  toBase64,
} from "@zuvo/recorder";
import { benchImportSealing, benchSealing } from "./sealing-bench";

(globalThis as Record<string, unknown>).__zuvoE2E = {
  ApiError,
  createAssistantStream,
  createRpcClient,
  formatBytes,
  formatNumber,
  normaliseLanguage,
  plural,
  benchSealing,
  benchImportSealing,
  seal: { fromBase64, importDataKey, newDataKey, openPiece, sealDataKey, sealPieceAsyncWithSalt, sealPieceWithSalt, toBase64 },
};
