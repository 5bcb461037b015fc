export { APP_ORIGIN, eventBlocks, invalidRefusal, startFakeService } from "./service";
export type { FakeService, FakeServiceOptions, LoggedRequest, Step, StreamScript } from "./service";
export { FakeState } from "./state";
export { startErrorReportReceiver } from "./error-reports";
export type { ErrorReportReceiver, ErrorReportReceiverOptions, ReceivedEnvelope } from "./error-reports";
export { makeThrowawayCertificate } from "./certificate";
