// zuvo-fake-service [--tls-cert FILE --tls-key FILE] [--port N] [--token TOKEN] [--language CODE]
// (--language: the account's interface language, "" for an account that never chose one)
// Starts the fake service on 127.0.0.1 and prints its URL as the first line of standard output.
// Tests steer it over HTTP: POST /__fake/script {key, steps}, POST /__fake/stream {…},
// GET /__fake/log; the speech stand-in at /transcribe-websocket on the same port: GET /__fake/speech
// (keys handed out, what each connection sent), POST /__fake/speech {mode, finishDelayMs,
// refuseUpgrades, failAfterOpen}. It stops on SIGTERM or SIGINT.
// GET /__fake/log, POST /__fake/open-key {sealed, recordingId} (the data key inside, base64),
// POST /__fake/hand-off {challenge} (a sign-in code bound to it), GET /__fake/storage (the stored
// pieces with the headers of their PUTs, bytes in base64), POST /__fake/refuse {key, refusal}
// (every call of that method answers the refusal until it is lifted with null), POST /__fake/state
// {workspaces?, recordings?, recording?} (what workspaces.list and recordings.list hold, and one
// recording's detail with its sealed playback files and pictures as {detail, playback?: {key, runs:
// [{deviceId, run, durationMs, sealed}]}, pictures?: [{picture, sealed}]}, bytes in base64; checked
// against the contract; the RPC codec's wire form, dates as {"$date": ISO text}).
// It stops on SIGTERM or SIGINT.
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { startFakeService } from "./service";

const { values } = parseArgs({
  options: {
    "tls-cert": { type: "string" },
    "tls-key": { type: "string" },
    port: { type: "string", default: "0" },
    token: { type: "string" },
    language: { type: "string" },
  },
});
const cert = values["tls-cert"];
const key = values["tls-key"];
if ((cert === undefined) !== (key === undefined)) {
  console.error("zuvo-fake-service: --tls-cert and --tls-key go together");
  process.exit(2);
}
const fake = await startFakeService({
  port: Number(values.port),
  tls: cert && key ? { cert: readFileSync(cert), key: readFileSync(key) } : undefined,
  token: values.token,
  print: true,
});
if (values.language !== undefined) fake.state.profile.language = values.language;
process.stdout.write(fake.url + "\n");
const stop = () => void fake.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
