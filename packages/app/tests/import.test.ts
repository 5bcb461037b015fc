// @vitest-environment happy-dom
// The import job against the loopback fake service: which picked files are taken and in which
// order, what a run sends and in what order, how it resumes after a failure with the same ids,
// how `finishImport` is retried, and what stopping does on the service.
import { encryptedSize } from "@zuvo/contract/constants";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { translatorFor } from "../src/index";
import {
  addFiles,
  importState,
  moveImportFile,
  overallPercent,
  removeImportFile,
  resetImportForTests,
  setImportOpen,
  setImportTitle,
  startImport,
  stopImport,
  type ImportFile,
  type ImportHooks,
  type LeftOutReason,
} from "../src/import/job";
import { loopbackService } from "./loopback";

const t = translatorFor("en");
const service = loopbackService();

const bytes = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + seed) % 256);
const file = (name: string, size = 1_000, type = "audio/wav", lastModified = 1_700_000_000_000) => new File([bytes(size, name.length)], name, { type, lastModified });
/** A file that only claims a size: the rules read `size`, nothing reads its bytes. */
const claimed = (name: string, size: number) => ({ name, size, type: "audio/wav", lastModified: 1 }) as File;

interface Picked {
  reports: Array<[LeftOutReason, number]>;
}

/** Picks files, reading each length from `lengths` by name (missing: unknown); waits for the reads. */
async function pick(files: File[], lengths: Record<string, number | null> = {}): Promise<Picked> {
  const reports: Array<[LeftOutReason, number]> = [];
  let reads = 0;
  let done = 0;
  addFiles(files, {
    organizationId: null,
    readLength: async (f) => {
      reads++;
      await Promise.resolve();
      done++;
      return lengths[f.name] ?? null;
    },
    onLeftOut: (reason, count) => reports.push([reason, count]),
  });
  await Promise.resolve();
  while (done < reads) await new Promise((r) => setTimeout(r, 0));
  await new Promise((r) => setTimeout(r, 0));
  return { reports };
}

/** Texts with their no-break spaces as plain ones. */
const plain = (text: unknown) => String(text).replaceAll("\u00a0", " ");
const names = () => importState().job?.files.map((f) => f.name) ?? [];

/** Hooks that record what the run asked for; waits are recorded and pass at once. */
function hooks(put?: ImportHooks["put"]) {
  const seen = { waits: [] as number[], navigated: [] as string[], invalidated: [] as string[], toasts: [] as string[], counted: 0 };
  const h: ImportHooks = {
    invalidate: (p) => seen.invalidated.push(p),
    navigate: (p) => seen.navigated.push(p),
    toast: (o) => seen.toasts.push(`${o.title}: ${o.body}`),
    count: (n) => (seen.counted += n),
    wait: async (ms) => void seen.waits.push(ms),
    put:
      put ??
      (async (url, headers, body, o) => {
        const answer = await fetch(url, { method: "PUT", headers, body: new Uint8Array(await body.arrayBuffer()) });
        if (answer.ok) o.onProgress(body.size);
        return answer.ok;
      }),
  };
  return { h, seen };
}

const calls = (method: string) => service.fake.log.filter((e) => e.method === "POST" && e.path === `/rpc/${method.replace(".", "/")}`).map((e) => e.input as Record<string, unknown>);

beforeEach(() => resetImportForTests());
afterEach(() => resetImportForTests());

describe("picking files", () => {
  it("keeps the first 20 in natural order and reports the other 5 in one toast", async () => {
    const picked = Array.from({ length: 25 }, (_, i) => file(`Part ${25 - i}.wav`));
    const { reports } = await pick(picked);
    expect(names()).toEqual(Array.from({ length: 20 }, (_, i) => `Part ${i + 1}.wav`));
    expect(reports).toEqual([["count", 5]]);
    expect(plain(t("importing.leftOutMany", 5))).toBe("5 files were left out");
    expect(importState().job?.title).toBe("Part 1");
  });

  it.each([
    ["the same file twice, and again later", [file("a.wav"), file("a.wav")], ["a.wav"], []],
    [
      "a wrong type, an empty file, and one whose sealed size passes 600,000,000 bytes though it is under",
      [file("notes.txt", 10, "text/plain"), file("empty.wav", 0), claimed("big.wav", 599_990_000), claimed("fits.wav", 599_853_000)],
      ["fits.wav"],
      [["type", 1], ["size", 2]],
    ],
    [
      "types by extension when the MIME type says nothing, names ignoring case and accents",
      [file("é10.OGG", 10, ""), file("E9.mp3", 10, ""), file("e2.M4A", 10, "")],
      ["e2.M4A", "E9.mp3", "é10.OGG"],
      [],
    ],
  ] as const)("%s", async (_, files, kept, reports) => {
    const first = await pick([...files]);
    // picking a kept file again adds nothing and reports nothing
    const again = await pick(files.filter((f) => f.name === kept[0]));
    expect(names()).toEqual(kept);
    expect([...first.reports, ...again.reports]).toEqual(reports);
    expect(encryptedSize(599_990_000)).toBeGreaterThan(600_000_000);
  });

  it("counts a 21st file across picks, drops a file over 5 hours once its length is known, keeps an unreadable length as null", async () => {
    await pick(Array.from({ length: 19 }, (_, i) => file(`p${i + 1}.wav`)), { "p1.wav": 60_000 });
    const { reports } = await pick([file("q1.wav"), file("q2.wav"), file("long.wav")], { "long.wav": 18_000_001, "q1.wav": 1_000 });
    // long.wav sorts first and takes the 20th place, q1 and q2 are left out; long.wav goes once its length is known
    expect(reports).toEqual([["count", 2], ["length", 1]]);
    expect(names()).toHaveLength(19);
    expect(names()).not.toContain("long.wav");
    const files = importState().job!.files;
    expect(files[0]!.durationMs).toBe(60_000);
    expect(files[1]!.durationMs).toBeNull();
  });

  it("lets the title follow the first file until it is edited, and reorders and removes", async () => {
    await pick([file("b.wav"), file("a.wav"), file("c.wav")]);
    const [a, b, c] = importState().job!.files;
    moveImportFile(a!.key, -1); // already first
    moveImportFile(a!.key, 1);
    expect(names()).toEqual(["b.wav", "a.wav", "c.wav"]);
    expect(importState().job!.title).toBe("b");
    removeImportFile(b!.key);
    expect(importState().job!.title).toBe("a");
    setImportTitle("x".repeat(250));
    removeImportFile(a!.key);
    expect(names()).toEqual(["c.wav"]);
    expect(importState().job!.title).toBe("x".repeat(200));
    void c;
  });
});

it.each([
  [[], 0],
  [[{ sent: 0, total: 0 }], 0],
  [[{ sent: 50, total: 100 }, { sent: 0, total: 100 }], 25],
  [[{ sent: 150, total: 100 }, { sent: 100, total: 100 }], 100],
  [[{ sent: 99, total: 100 }, { sent: 100, total: 100 }], 99],
])("overall percent of %j is %i", (files, percent) => {
  expect(overallPercent(files as unknown as ImportFile[])).toBe(percent);
});

describe("sending", () => {
  it("seals each part under the import's key, registers it, sends it and starts the transcript", async () => {
    const one = file("Meeting 1.wav", 70_000);
    const two = file("Meeting 2.flac", 200_000, "audio/x-flac");
    await pick([two, one], { "Meeting 1.wav": 60_000, "Meeting 2.flac": 90_000 });
    setImportOpen(true);
    const { h, seen } = hooks();
    await startImport(service.client, t, h);

    const [first, second] = calls("recordings.importAudio");
    const id = first!.id as string;
    expect(first).toMatchObject({ title: "Meeting 1", language: "auto", organizationId: null, mime: "audio/wav", bytes: encryptedSize(70_000), durationMs: 60_000, totalMs: 150_000 });
    expect(first!.part).toMatchObject({ position: 0 });
    expect(second).toMatchObject({ id, mime: "audio/flac", bytes: encryptedSize(200_000), part: { position: 1 }, sealedKey: first!.sealedKey });
    expect(calls("recordings.finishImport")).toEqual([
      {
        id,
        parts: [
          { fileId: (first!.part as { fileId: string }).fileId, position: 0, mime: "audio/wav" },
          { fileId: (second!.part as { fileId: string }).fileId, position: 1, mime: "audio/flac" },
        ],
      },
    ]);
    // the fake opened both parts with the data key inside the sealed key
    const finished = service.fake.state.imports.get(id)!.finished!;
    expect(finished.map((p) => p.plain.equals(Buffer.from(bytes(p.position === 0 ? 70_000 : 200_000, p.position === 0 ? 13 : 14))))).toEqual([true, true]);
    expect(importState()).toEqual({ job: null, open: false });
    expect(seen).toMatchObject({ navigated: [`/app/recordings/${id}`], invalidated: ["recordings."], toasts: [], waits: [], counted: encryptedSize(70_000) + encryptedSize(200_000) });
  });

  it("fails on the second file after three tries, then resumes there with the same recording and file ids", async () => {
    await pick([file("1.wav"), file("2.wav"), file("3.wav")]);
    service.fake.script("PUT /storage", {}, { status: 500 }, { drop: true }, { status: 503 });
    const { h, seen } = hooks();
    await startImport(service.client, t, h);
    const job = importState().job!;
    expect(job).toMatchObject({ phase: "failed", made: true });
    expect(plain(job.error)).toBe("Check the connection and try again.");
    expect(job.files.map((f) => f.state)).toEqual(["sent", "failed", "waiting"]);
    expect(seen.waits).toEqual([2_000, 4_000]);
    // the recording exists on the service: the order is fixed
    moveImportFile(job.files[2]!.key, -1);
    removeImportFile(job.files[0]!.key);
    expect(names()).toEqual(["1.wav", "2.wav", "3.wav"]);
    const before = calls("recordings.importAudio");
    expect(before.map((c) => (c.part as { position: number }).position)).toEqual([0, 1, 1, 1]);

    service.fake.log.length = 0;
    await startImport(service.client, t, h);
    const after = calls("recordings.importAudio");
    expect(after.map((c) => c.part)).toEqual([before[1]!.part, { fileId: expect.any(String), position: 2 }]);
    expect(new Set([...before, ...after].map((c) => c.id)).size).toBe(1);
    expect(after[0]!.sealedKey).toEqual(before[0]!.sealedKey);
    expect(calls("recordings.finishImport")[0]!.parts).toEqual([
      { ...(before[0]!.part as object), mime: "audio/wav" },
      { ...(before[1]!.part as object), mime: "audio/wav" },
      { ...(after[1]!.part as object), mime: "audio/wav" },
    ]);
    expect(importState().job).toBeNull();
    // the first file went up once
    expect(service.fake.state.storage.stored.filter((p) => p.recordingId === before[0]!.id && p.run === 0)).toHaveLength(1);
  });

  it.each([
    ["invalid twice, then taken", [{ answer: { error: "invalid", message: "not all parts arrived yet" } }, { answer: { error: "invalid", message: "still not" } }], [3_000, 3_000], null],
    ["no answer twice, then taken", [{ drop: true }, { status: 502, body: "" }], [3_000, 3_000], null],
    ["invalid three times", [{ answer: { error: "invalid", message: "a" } }, { answer: { error: "invalid", message: "b" } }, { answer: { error: "invalid", message: "parts: broken" } }], [3_000, 3_000], "parts: broken"],
    ["refused as forbidden", [{ answer: { error: "forbidden", message: "Only owners and admins can do that" } }], [], "Only owners and admins can do that"],
  ])("finishImport %s", async (_, steps, waits, error) => {
    await pick([file("a.wav")]);
    service.fake.script("recordings.finishImport", ...steps);
    const { h, seen } = hooks();
    await startImport(service.client, t, h);
    expect(seen.waits).toEqual(waits);
    if (error === null) {
      expect(importState().job).toBeNull();
      expect(seen.toasts.map(plain)).toEqual(["Transcribing your recording: a"]);
    } else {
      expect(importState().job).toMatchObject({ phase: "failed", made: true });
      expect(plain(importState().job!.error)).toBe(error);
      expect(importState().job!.files[0]!.state).toBe("sent");
    }
  });

  it.each([
    [{ error: "limit", message: "not enough minutes for this" }, "Not enough minutes left this month for all of it."],
    [{ error: "limit", message: "none left" }, "No minutes left this month."],
    [{ error: "invalid", message: "longer than a recording may be (18000000 ms)" }, "Together these are longer than 5 hours, the longest one recording can be. Import them as two."],
    [{ error: "forbidden" }, "Only owners and admins can do that"],
  ] as const)("a refused registration (%j) goes back to choosing with its text", async (refusal, text) => {
    await pick([file("a.wav"), file("b.wav")]);
    service.fake.refuse("recordings.importAudio", refusal);
    try {
      await startImport(service.client, t, hooks().h);
    } finally {
      service.fake.refuse("recordings.importAudio", null);
    }
    const job = importState().job!;
    expect(job).toMatchObject({ phase: "choosing", made: false });
    expect(plain(job.error)).toBe(text);
    expect(job.files.map((f) => [f.state, f.sent, f.total])).toEqual([
      ["waiting", 0, 1_000],
      ["waiting", 0, 1_000],
    ]);
  });
});

describe("stopping", () => {
  it("deletes a recording the service made, and aborts the upload in flight", async () => {
    await pick([file("a.wav")]);
    let aborted = false;
    let putting!: () => void;
    const started = new Promise<void>((r) => (putting = r));
    const { h } = hooks(
      (_url, _headers, _body, o) =>
        new Promise((_resolve, reject) => {
          putting();
          o.signal.addEventListener("abort", () => {
            aborted = true;
            reject(new DOMException("stopped", "AbortError"));
          });
        }),
    );
    const run = startImport(service.client, t, h);
    await started;
    expect(importState().job?.made).toBe(true);
    stopImport(service.client);
    await run;
    expect(aborted).toBe(true);
    expect(importState().job).toBeNull();
    const id = calls("recordings.importAudio")[0]!.id;
    await expect.poll(() => calls("recordings.delete")).toEqual([{ id }]);
    expect(calls("recordings.finishImport")).toEqual([]);
  });

  it("sends nothing when stopped before the recording was made", async () => {
    await pick([file("a.wav")]);
    service.fake.script("keys.current", { delayMs: 200 });
    const run = startImport(service.client, t, hooks().h);
    await Promise.resolve();
    stopImport(service.client);
    await run;
    await new Promise((r) => setTimeout(r, 300));
    expect(calls("recordings.importAudio")).toEqual([]);
    expect(calls("recordings.delete")).toEqual([]);
    expect(importState().job).toBeNull();
  });
});
