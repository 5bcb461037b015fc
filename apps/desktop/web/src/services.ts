// The service the desktop pages reach, fixed at build time. A build without a service address
// gets the no-service client: canned empty answers, no network, recordings stay on the device.
import { createAssistantStream, createOfflineClient, createRpcClient, type AssistantStream, type RpcClientOptions, type ServiceClient } from "@zuvo/api-client";

/**
 * A host the test build of the program names from its environment (a loopback stand-in), for a
 * build without that setting: zuvo-desktop-e2e serves them to its pages before their modules
 * run. The shipped program serves none.
 */
export function testBuildHost(name: "api" | "website" | "speech"): string | undefined {
  const hosts = (globalThis as { __ZUVO_E2E_HOSTS__?: Partial<Record<string, unknown>> }).__ZUVO_E2E_HOSTS__;
  const value = hosts?.[name];
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** The service's base address ("https://<host>"), or "" when the build has none. */
export function serviceAddress(host: string | undefined = import.meta.env.ZUVO_API_HOST || testBuildHost("api")): string {
  return host ? `https://${host}` : "";
}

/** The product website's address ("https://<host>"), or "" when the build has none. */
export function websiteAddress(host: string | undefined = import.meta.env.ZUVO_WEBSITE_HOST || testBuildHost("website")): string {
  return host ? `https://${host}` : "";
}

/** The real-time speech endpoint of the build's speech host; none means the speech client's own. */
export function speechAddress(
  host: string | undefined = import.meta.env.ZUVO_STT_REALTIME_HOST || testBuildHost("speech"),
): string | undefined {
  return host ? `wss://${host}/transcribe-websocket` : undefined;
}

/** The RPC client of the build's service, or the no-service client. */
export function makeServiceClient(options: Omit<RpcClientOptions, "baseUrl"> = {}, host?: string): ServiceClient {
  const baseUrl = serviceAddress(host);
  return baseUrl ? createRpcClient({ ...options, baseUrl }) : createOfflineClient();
}

/** The assistant's answer stream of the build's service, with the RPC client's session; none without a service. */
export function makeAssistantStream(options: Pick<RpcClientOptions, "token" | "onUnauthorized" | "onTransfer"> = {}, host?: string): AssistantStream | undefined {
  const baseUrl = serviceAddress(host);
  if (!baseUrl) return undefined;
  return createAssistantStream({
    baseUrl,
    ...(options.token ? { token: options.token } : {}),
    ...(options.onUnauthorized ? { onUnauthorized: options.onUnauthorized } : {}),
    ...(options.onTransfer ? { onTransfer: options.onTransfer } : {}),
  });
}
