// Loopback stand-in of the error-report service: takes envelopes over HTTPS at
// "/api/<project>/envelope/" and checks each against what the pages must send.
import { createServer, type Server } from "node:https";

export interface ReceivedEnvelope {
  /** The envelope's header line. */
  header: Record<string, unknown>;
  /** Each item: its header and its payload (parsed when it is JSON). */
  items: Array<{ header: Record<string, unknown>; payload: unknown }>;
}

export interface ErrorReportReceiver {
  /** The host as the pages' build setting names it: "127.0.0.1:<port>". */
  host: string;
  envelopes: ReceivedEnvelope[];
  /** The event payloads of every envelope so far, in arrival order. */
  events(): Array<Record<string, unknown>>;
  /** What did not keep to the protocol; empty when all went right. */
  problems: string[];
  close(): Promise<void>;
}

export interface ErrorReportReceiverOptions {
  cert: string | Buffer;
  key: string | Buffer;
  /** The project's public key (32 lower-case hexadecimal digits) every envelope must carry. */
  publicKey: string;
  project?: number;
}

function parseEnvelope(body: string): ReceivedEnvelope {
  const lines = body.split("\n");
  const header = JSON.parse(lines.shift() ?? "") as Record<string, unknown>;
  const items: ReceivedEnvelope["items"] = [];
  while (lines.length && lines[0] !== "") {
    const itemHeader = JSON.parse(lines.shift()!) as Record<string, unknown>;
    const raw = lines.shift() ?? "";
    let payload: unknown = raw;
    try {
      payload = JSON.parse(raw);
    } catch {
      // an attachment or other non-JSON payload is kept as text
    }
    items.push({ header: itemHeader, payload });
  }
  return { header, items };
}

export async function startErrorReportReceiver(options: ErrorReportReceiverOptions): Promise<ErrorReportReceiver> {
  const project = options.project ?? 3;
  const envelopes: ReceivedEnvelope[] = [];
  const problems: string[] = [];
  const server: Server = createServer({ cert: options.cert, key: options.key }, (req, res) => {
    res.setHeader("access-control-allow-origin", "*");
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "access-control-allow-methods": "POST", "access-control-allow-headers": "*" }).end();
      return;
    }
    const url = new URL(req.url ?? "/", "https://receiver");
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const refuse = (problem: string) => {
        problems.push(problem);
        res.writeHead(400, { "content-type": "application/json" }).end(JSON.stringify({ detail: problem }));
      };
      if (req.method !== "POST") return refuse(`${req.method} ${url.pathname}: only POST is served`);
      if (url.pathname !== `/api/${project}/envelope/`) return refuse(`POST ${url.pathname}: not the envelope endpoint`);
      if (url.searchParams.get("sentry_key") !== options.publicKey) return refuse("the envelope does not carry the project's public key");
      if (url.searchParams.get("sentry_version") !== "7") return refuse("the protocol version is not 7");
      let envelope: ReceivedEnvelope;
      try {
        envelope = parseEnvelope(Buffer.concat(chunks).toString("utf8"));
      } catch (e) {
        return refuse(`the envelope does not parse: ${String(e)}`);
      }
      for (const item of envelope.items) {
        if (item.header.type !== "event") continue;
        const event = item.payload as Record<string, unknown> | string;
        if (typeof event !== "object" || event === null) return refuse("an event item is not a JSON object");
        if (event.event_id !== envelope.header.event_id) return refuse("the event's id differs from the envelope's");
      }
      envelopes.push(envelope);
      res.writeHead(200, { "content-type": "application/json" }).end("{}");
    });
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as { port: number }).port;
  return {
    host: `127.0.0.1:${port}`,
    envelopes,
    problems,
    events: () =>
      envelopes.flatMap((e) => e.items.filter((i) => i.header.type === "event").map((i) => i.payload as Record<string, unknown>)),
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}
