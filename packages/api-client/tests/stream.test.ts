import { describe, expect, it } from "vitest";
import { eventBlocks, type FakeService } from "@zuvo/fake-service";
import { withFakeService } from "./fake";
import { AnswerParser, createAssistantStream, STREAM_TEXTS, type Transfer } from "../src/index";
import { AnswerEvent } from "@zuvo/contract";

let fake: FakeService;
withFakeService((f) => (fake = f));

const request = { message: "What did we decide?", recordingId: null };

async function collect(options: { token?: string; signal?: AbortSignal; abortAfter?: number; baseUrl?: string } = {}) {
  const transfers: Transfer[] = [];
  let unauthorized = 0;
  const ask = createAssistantStream({
    baseUrl: options.baseUrl ?? fake.url,
    token: () => options.token,
    onTransfer: (t) => transfers.push(t),
    onUnauthorized: () => unauthorized++,
  });
  const controller = new AbortController();
  const events: AnswerEvent[] = [];
  for await (const event of ask(request, controller.signal)) {
    events.push(event);
    if (events.length === options.abortAfter) controller.abort();
  }
  return { events, transfers, unauthorized };
}

const text = (t: string): AnswerEvent => ({ type: "text", text: t });

describe("answer stream against the fake service", () => {
  it("yields events cut into one-byte chunks, a split character included", async () => {
    const events: AnswerEvent[] = [text("Hallo 👋 سلام"), { type: "step", label: "Searching" }, { type: "done" }];
    fake.scriptStream({ events, chunks: [1] });
    const { events: got, transfers } = await collect({ token: "tok" });
    expect(got).toEqual(events);
    const body = eventBlocks(events);
    expect(transfers).toEqual([{ kind: "assistant", up: Buffer.byteLength(JSON.stringify(request)), down: Buffer.byteLength(body) }]);
    const headers = fake.log[0]!.headers;
    expect([headers["content-type"], headers.accept, headers.authorization]).toEqual(["application/json", "text/event-stream", "Bearer tok"]);
  });

  it("splits at blank lines with CR LF, joins data lines and skips bad blocks", async () => {
    const raw =
      ": comment\r\n\r\n" +
      'data: {"type":"text",\r\ndata:"text":"a"}\r\n\r\n' +
      "data: not json\n\n" +
      'data: {"type":"unknown"}\n\n' +
      "event: ping\n\n" +
      'data: {"type":"done"}\n\n' +
      'data: {"type":"text","text":"after"}\n\n' +
      'data: {"type":"text","text":"unfinished"}';
    fake.scriptStream({ text: raw, chunks: [7, 3] });
    expect((await collect()).events).toEqual([text("a"), { type: "done" }, text("after")]);
  });

  it("ends without done as cut off", async () => {
    fake.scriptStream({ events: [text("a"), text("b")] });
    expect((await collect()).events).toEqual([text("a"), text("b"), { type: "error", message: STREAM_TEXTS.cutOff }]);
  });

  it("turns a dropped body into cut off", async () => {
    const body = eventBlocks([text("a"), { type: "done" }]);
    fake.scriptStream({ events: [text("a"), { type: "done" }], chunks: [4], dropAfter: body.indexOf("done") });
    const { events } = await collect();
    expect(events).toEqual([text("a"), { type: "error", message: STREAM_TEXTS.cutOff }]);
  });

  it.each([
    [401, STREAM_TEXTS.signedOut, 1],
    [500, STREAM_TEXTS.failed, 0],
    [404, STREAM_TEXTS.failed, 0],
  ])("answers status %i with one error", async (status, message, hooks) => {
    fake.scriptStream({ status });
    const { events, unauthorized, transfers } = await collect();
    expect(events).toEqual([{ type: "error", message }]);
    expect(unauthorized).toBe(hooks);
    expect(transfers).toHaveLength(1);
  });

  it("says it could not connect", async () => {
    const { events } = await collect({ baseUrl: "http://127.0.0.1:1" });
    expect(events).toEqual([{ type: "error", message: STREAM_TEXTS.connect }]);
  });

  it("yields nothing after an abort", async () => {
    fake.scriptStream({ events: [text("a"), text("b"), text("c")], chunks: [10], delayMs: 20 });
    const { events, transfers } = await collect({ abortAfter: 1 });
    expect(events).toEqual([text("a")]);
    expect(transfers).toHaveLength(1);
  });
});

describe("answer parser", () => {
  it("keeps a block split anywhere, byte by byte", () => {
    const body = new TextEncoder().encode('data: {"type":"text","text":"ü"}\r\n\r\ndata: {"type":"done"}\n\n');
    for (let cut = 1; cut < body.length; cut++) {
      const parser = new AnswerParser(AnswerEvent);
      const events = [...parser.push(body.subarray(0, cut)), ...parser.push(body.subarray(cut))];
      expect(events).toEqual([text("ü"), { type: "done" }]);
    }
  });
});
