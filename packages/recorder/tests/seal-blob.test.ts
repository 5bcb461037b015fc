import { describe, expect, it } from "vitest";
import { CHUNK_PLAINTEXT_BYTES } from "@zuvo/contract/constants";
import { BLOB_READ_BYTES, importDataKey, openPiece, sealBlob } from "../src";
import { type PieceFields, sealPieceAsyncWithSalt } from "../src/seal";

const CHUNK = CHUNK_PLAINTEXT_BYTES;
const fields: PieceFields = { recordingId: "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b", deviceId: "6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", run: 3, seq: 0 };
const salt = Uint8Array.from([1, 2, 3, 4, 5, 6, 7, 8]);
const plaintext = (n: number) => {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (i * 7 + 3) % 251;
  return out;
};
// Byte-for-byte comparison that stays fast for megabytes.
const same = (a: Uint8Array, b: Uint8Array) => Buffer.from(a.buffer, a.byteOffset, a.length).equals(Buffer.from(b.buffer, b.byteOffset, b.length));
const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

// Megabytes are sealed twice per case: the limit only stops a hang on a loaded machine.
describe("sealing a Blob read in slices", { timeout: 60_000 }, () => {
  // Sizes around the chunk and read boundaries, where an off-by-one moves a nonce or drops a byte.
  const reads = 2 * CHUNK;
  it.each([
    [0, reads],
    [1, reads],
    [CHUNK - 1, reads],
    [CHUNK, reads],
    [CHUNK + 1, reads],
    [reads - 1, reads],
    [reads, reads],
    [reads + 1, reads],
    [2 * reads + CHUNK, reads],
    [3 * reads - 1, CHUNK],
    [BLOB_READ_BYTES + 1, BLOB_READ_BYTES],
  ])("gives the bytes of one-piece sealing for %i bytes read %i at a time", async (size, readBytes) => {
    const plain = plaintext(size);
    const key = await importDataKey(crypto.getRandomValues(new Uint8Array(32)));
    const whole = await sealPieceAsyncWithSalt(plain, key, fields, salt);
    const progress: number[] = [];
    const sliced = await sealBlob(new Blob([plain]), key, fields, { salt, readBytes, onProgress: (n) => progress.push(n) });
    expect(sliced.size).toBe(whole.length);
    expect(same(await bytesOf(sliced), whole)).toBe(true);
    expect(same(await openPiece(await bytesOf(sliced), key, fields), plain)).toBe(true);
    expect(progress.at(-1)).toBe(size);
    expect(progress).toEqual([...progress].sort((a, b) => a - b));
  });

  it("refuses a read that is not whole chunks, stops when aborted, and notices a source that shrank", async () => {
    const key = await importDataKey(new Uint8Array(32));
    const source = new Blob([plaintext(3 * CHUNK)]);
    await expect(sealBlob(source, key, fields, { readBytes: CHUNK + 1 })).rejects.toThrow("whole number");
    const stop = new AbortController();
    const sealing = sealBlob(source, key, fields, { readBytes: CHUNK, signal: stop.signal, onProgress: () => stop.abort() });
    await expect(sealing).rejects.toMatchObject({ name: "AbortError" });
    // A file cut short on disk after it was picked reads fewer bytes than its size promised.
    const shrunk = { size: 3 * CHUNK, slice: (from: number, to: number) => new Blob([plaintext(Math.max(0, Math.min(to, 2 * CHUNK) - from))]) } as unknown as Blob;
    await expect(sealBlob(shrunk, key, fields, { readBytes: CHUNK })).rejects.toThrow("the file changed while it was read");
  });
});
