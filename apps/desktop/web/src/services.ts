// The service the desktop pages reach, fixed at build time. A build without a service address
// gets the no-service client: canned empty answers, no network, recordings stay on the device.
// The program's test build may hand its pages a loopback stand-in's hosts at run time instead
// (`__ZUVO_TEST_HOSTS__`, defined before the page's scripts run); the shipped program never does.
import { createOfflineClient, createRpcClient, type RpcClientOptions, type ServiceClient } from "@zuvo/api-client";

interface TestHosts {
  api?: string;
  speech?: string;
}

function testHosts(): TestHosts {
  return (globalThis as { __ZUVO_TEST_HOSTS__?: TestHosts }).__ZUVO_TEST_HOSTS__ ?? {};
}

/** The service's base address ("https://<host>"), or "" when the build has none. */
export function serviceAddress(host: string | undefined = import.meta.env.ZUVO_API_HOST || testHosts().api): string {
  return host ? `https://${host}` : "";
}

/** The real-time speech endpoint of the build's speech host; none means the speech client's own. */
export function speechAddress(
  host: string | undefined = import.meta.env.ZUVO_STT_REALTIME_HOST || testHosts().speech,
): string | undefined {
  return host ? `wss://${host}/transcribe-websocket` : undefined;
}

/** The RPC client of the build's service, or the no-service client. */
export function makeServiceClient(options: Omit<RpcClientOptions, "baseUrl"> = {}, host?: string): ServiceClient {
  const baseUrl = serviceAddress(host);
  return baseUrl ? createRpcClient({ ...options, baseUrl }) : createOfflineClient();
}
