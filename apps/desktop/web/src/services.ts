// The service the desktop pages reach, fixed at build time. A build without a service address
// gets the no-service client: canned empty answers, no network, recordings stay on the device.
import { createOfflineClient, createRpcClient, type RpcClientOptions, type ServiceClient } from "@zuvo/api-client";

/** The service's base address ("https://<host>"), or "" when the build has none. */
export function serviceAddress(host: string | undefined = import.meta.env.ZUVO_API_HOST): string {
  return host ? `https://${host}` : "";
}

/** The RPC client of the build's service, or the no-service client. */
export function makeServiceClient(options: Omit<RpcClientOptions, "baseUrl"> = {}, host?: string): ServiceClient {
  const baseUrl = serviceAddress(host);
  return baseUrl ? createRpcClient({ ...options, baseUrl }) : createOfflineClient();
}
