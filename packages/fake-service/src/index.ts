export { APP_ORIGIN, eventBlocks, invalidRefusal, startFakeService } from "./service";
export type { FakeService, FakeServiceOptions, LoggedRequest, Step, StreamScript } from "./service";
export { FakeState } from "./state";
export { FakeStorage } from "./storage";
export { type MasterKey, makeMasterKey, openSealedKey } from "./master-key";
export { FakeAccounts, type AccountAnswer } from "./accounts";
export { startErrorReportReceiver } from "./error-reports";
export type { ErrorReportReceiver, ErrorReportReceiverOptions, ReceivedEnvelope } from "./error-reports";
export { makeThrowawayCertificate } from "./certificate";
