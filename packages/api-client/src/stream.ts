// The assistant's answer stream: POST <base>/assistant/chat, answered with server-sent events
// that are checked as AnswerEvent. The sequence never raises: every problem ends it with one
// `error` event, except an abort by the caller, after which nothing more comes. The contract's
// schemas (and their library) are fetched with the first answer, not with the page.
import type { AnswerEvent, AskInput } from "@zuvo/contract/answer";
import { trimBase, requestAuth, type Fetch } from "./client";
import { utf8Length, type Transfer } from "./errors";

export const STREAM_TEXTS = {
  connect: "Couldn't connect. Check the connection and try again.",
  signedOut: "You're signed out.",
  failed: "Something went wrong. Try again in a moment.",
  cutOff: "The answer was cut off. Try again.",
} as const;

export interface AssistantStreamOptions {
  baseUrl: string;
  fetch?: Fetch;
  token?: () => string | null | undefined | Promise<string | null | undefined>;
  onUnauthorized?: () => void;
  onTransfer?: (transfer: Transfer) => void;
}

export type AssistantStream = (request: AskInput, signal?: AbortSignal) => AsyncGenerator<AnswerEvent, void, undefined>;

const BLOCK_END = /\r?\n\r?\n/g;

/** The schema an event is checked against. */
export type AnswerSchema = typeof AnswerEvent;

let schema: Promise<AnswerSchema> | null = null;
/** The answer's schema, loaded once; a failed load is tried again by the next answer. */
function answerSchema(): Promise<AnswerSchema> {
  schema ??= import("@zuvo/contract/answer").then(
    (contract) => contract.AnswerEvent,
    (error: unknown) => {
      schema = null;
      throw error;
    },
  );
  return schema;
}

/** Splits the stream's text into events; bytes may arrive cut anywhere, even inside a character. */
export class AnswerParser {
  private readonly decoder = new TextDecoder();
  private tail = "";

  constructor(private readonly schema: AnswerSchema) {}

  /** The valid events completed by `bytes`. */
  push(bytes: Uint8Array): AnswerEvent[] {
    const text = this.decoder.decode(bytes, { stream: true });
    if (text === "") return [];
    // A separator may straddle the old tail and the new text: look from a little before the join.
    const from = Math.max(0, this.tail.length - 3);
    this.tail += text;
    return this.blocks(from);
  }

  private blocks(from: number): AnswerEvent[] {
    const events: AnswerEvent[] = [];
    BLOCK_END.lastIndex = from;
    let start = 0;
    for (let m = BLOCK_END.exec(this.tail); m; m = BLOCK_END.exec(this.tail)) {
      const event = parseBlock(this.tail.slice(start, m.index), this.schema);
      if (event) events.push(event);
      start = m.index + m[0].length;
    }
    if (start > 0) this.tail = this.tail.slice(start);
    return events;
  }
}

function parseBlock(block: string, schema: AnswerSchema): AnswerEvent | null {
  const data: string[] = [];
  for (const line of block.split(/\r?\n/)) {
    if (!line.startsWith("data:")) continue;
    data.push(line.charCodeAt(5) === 32 ? line.slice(6) : line.slice(5));
  }
  if (data.length === 0) return null;
  let value: unknown;
  try {
    value = JSON.parse(data.join("\n"));
  } catch {
    return null;
  }
  const parsed = schema.safeParse(value);
  return parsed.success ? parsed.data : null;
}

export function createAssistantStream(options: AssistantStreamOptions): AssistantStream {
  const base = trimBase(options.baseUrl);
  const fetchFn: Fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));

  return async function* ask(request, signal) {
    const body = JSON.stringify(request);
    const up = utf8Length(body);
    let down = 0;
    const report = () => options.onTransfer?.({ kind: "assistant", up, down });
    const aborted = () => signal?.aborted === true;

    let response: Response;
    try {
      const token = await options.token?.();
      const init = requestAuth(token, { "content-type": "application/json", accept: "text/event-stream" });
      response = await fetchFn(`${base}/assistant/chat`, { ...init, method: "POST", body, signal });
    } catch {
      report();
      if (!aborted()) yield { type: "error", message: STREAM_TEXTS.connect };
      return;
    }
    if (response.status === 401) {
      report();
      options.onUnauthorized?.();
      if (!aborted()) yield { type: "error", message: STREAM_TEXTS.signedOut };
      return;
    }
    if (!response.ok || !response.body) {
      report();
      if (!aborted()) yield { type: "error", message: STREAM_TEXTS.failed };
      return;
    }

    let parser: AnswerParser;
    try {
      parser = new AnswerParser(await answerSchema());
    } catch {
      report();
      response.body.cancel().catch(() => {});
      if (!aborted()) yield { type: "error", message: STREAM_TEXTS.failed };
      return;
    }
    const reader = response.body.getReader();
    let ended = false;
    try {
      for (;;) {
        let chunk: ReadableStreamReadResult<Uint8Array>;
        try {
          chunk = await reader.read();
        } catch {
          if (!aborted()) yield { type: "error", message: STREAM_TEXTS.cutOff };
          return;
        }
        if (aborted()) return;
        if (chunk.done) break;
        down += chunk.value.byteLength;
        for (const event of parser.push(chunk.value)) {
          if (event.type === "done" || event.type === "error") ended = true;
          yield event;
          if (aborted()) return;
        }
      }
      if (!ended && !aborted()) yield { type: "error", message: STREAM_TEXTS.cutOff };
    } finally {
      reader.cancel().catch(() => {});
      reader.releaseLock();
      report();
    }
  };
}
