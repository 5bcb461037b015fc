export { encodeRpc, decodeRpc } from "./codec";
export { ApiError, utf8Length, type ApiErrorKind, type Transfer } from "./errors";
export {
  CALL_TIMEOUT_MS,
  NOT_CONNECTED,
  createOfflineClient,
  createRpcClient,
  createStandbyClient,
  type Fetch,
  type RpcClientOptions,
  type ServiceClient,
} from "./client";
export { AnswerParser, STREAM_TEXTS, createAssistantStream, type AssistantStream, type AssistantStreamOptions } from "./stream";
export { DataCache, LOADING_RELEASE_MS, cacheOf, type CacheValue, type DataCacheOptions, type Read } from "./cache";
export {
  SectionCache,
  ServiceProvider,
  dataOr,
  useCacheInvalidate,
  useCachePoll,
  useCachedData,
  useCachedValue,
  useClient,
  useSectionData,
  useSectionDrop,
  useServiceAction,
  type ServiceContextValue,
} from "./hooks";
