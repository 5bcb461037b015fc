// What the end-to-end test of the real program evaluates in its main page: the RPC client, the
// answer stream and the localisation's formatting, as one script that sets `__zuvoE2E`. The same
// script runs under Node to give the values the page must match.
import { ApiError, createAssistantStream, createRpcClient } from "@zuvo/api-client";
import { formatBytes, formatNumber, normaliseLanguage, plural } from "@zuvo/app";

(globalThis as Record<string, unknown>).__zuvoE2E = {
  ApiError,
  createAssistantStream,
  createRpcClient,
  formatBytes,
  formatNumber,
  normaliseLanguage,
  plural,
};
