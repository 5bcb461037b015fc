import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { makeMasterKey, openSealedKey } from "@zuvo/fake-service";
import { describe, expect, it } from "vitest";
import { fromBase64, importDataKey, newDataKey, openPiece, sealDataKey, sealPiece, sealPieceAsync, toBase64 } from "../src";
import { type PieceFields, pieceHeader, sealPieceAsyncWithSalt, sealPieceWithSalt } from "../src/seal";

// The vectors the native sealer's tests read too.
const vectors = JSON.parse(
  readFileSync(new URL("../../../crates/seal/tests/vectors/pieces.json", import.meta.url), "utf8"),
) as {
  key: string;
  salt: string;
  recordingId: string;
  deviceId: string;
  run: number;
  seq: number;
  cases: { plaintextBytes: number; sealedBytes: number; sealedSha256: string }[];
};
const hex = (h: string) => Uint8Array.from(Buffer.from(h, "hex"));
const plaintext = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + 3) % 251);
const sha256 = (b: Uint8Array) => createHash("sha256").update(b).digest("hex");
const fields: PieceFields = { recordingId: vectors.recordingId, deviceId: vectors.deviceId, run: vectors.run, seq: vectors.seq };
const dek = hex(vectors.key);
const salt = hex(vectors.salt);

describe("sealed pieces", () => {
  it.each(vectors.cases)("reproduces the shared vector of $plaintextBytes bytes, sync and async, and opens it", async (c) => {
    const plain = plaintext(c.plaintextBytes);
    const key = await importDataKey(dek);
    const sync = sealPieceWithSalt(plain, dek, fields, salt);
    const async = await sealPieceAsyncWithSalt(plain, key, fields, salt);
    expect(sync.length).toBe(c.sealedBytes);
    expect(sha256(sync)).toBe(c.sealedSha256);
    expect(sha256(async)).toBe(c.sealedSha256);
    expect(await openPiece(sync, key, fields)).toEqual(plain);
  });

  it("writes the same header for an upper-case id and compares ids in lower case", async () => {
    const lower = { ...fields, recordingId: fields.recordingId.toLowerCase(), deviceId: fields.deviceId.toUpperCase() };
    expect(pieceHeader(lower, salt)).toEqual(pieceHeader(fields, salt));
    const key = await importDataKey(dek);
    const sealed = sealPiece(plaintext(10), dek, fields);
    expect(await openPiece(sealed, key, lower)).toEqual(plaintext(10));
  });

  it("fails for every flipped header byte, reserved bytes included", async () => {
    const key = await importDataKey(dek);
    const sealed = sealPieceWithSalt(plaintext(100), dek, fields, salt);
    for (let i = 5; i < 56; i++) {
      const changed = sealed.slice();
      changed[i]! ^= 0x01;
      await expect(openPiece(changed, key), `byte ${i}`).rejects.toThrow();
    }
  });

  it("draws a fresh salt for every piece", async () => {
    const a = sealPiece(plaintext(5), dek, fields);
    const b = await sealPieceAsync(plaintext(5), await importDataKey(dek), fields);
    expect(a.slice(44, 52)).not.toEqual(b.slice(44, 52));
  });

  it.each([
    ["a short piece", (s: Uint8Array) => s.slice(0, 71), "piece: truncated"],
    ["another magic", (s: Uint8Array) => Uint8Array.from([0x41, 0x43, 0x50, 0x32, ...s.slice(4)]), "piece: not an ACP1 piece"],
    ["another version", (s: Uint8Array) => Uint8Array.from([...s.slice(0, 4), 2, ...s.slice(5)]), "piece: not an ACP1 piece"],
    ["a last chunk under a tag", (s: Uint8Array) => Uint8Array.from([...s, 1, 2, 3]), "piece: truncated chunk"],
  ])("refuses %s with its text", async (_name, change, text) => {
    const key = await importDataKey(dek);
    const sealed = sealPieceWithSalt(plaintext(65_536), dek, fields, salt);
    await expect(openPiece(change(sealed), key)).rejects.toThrow(text);
  });

  it.each([
    ["recording", { recordingId: "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6c" }],
    ["device", { deviceId: fields.recordingId }],
    ["run", { run: fields.run + 1 }],
    ["seq", { seq: 65_535 }],
  ])("refuses a piece stored under another %s", async (_name, other) => {
    const key = await importDataKey(dek);
    const sealed = sealPieceWithSalt(plaintext(3), dek, fields, salt);
    await expect(openPiece(sealed, key, { ...fields, ...other })).rejects.toThrow("piece: header doesn't match where it was stored");
  });

  it("answers no plaintext when a later chunk fails", async () => {
    const key = await importDataKey(dek);
    const sealed = sealPieceWithSalt(plaintext(200_000), dek, fields, salt);
    sealed[sealed.length - 1]! ^= 0xff;
    await expect(openPiece(sealed, key, fields)).rejects.toThrow();
  });

  it.each([
    ["a short key", () => sealPiece(new Uint8Array(1), new Uint8Array(31), fields), "a DEK is 32 bytes"],
    ["a bad id", () => sealPiece(new Uint8Array(1), dek, { ...fields, deviceId: "xyz" }), "not a uuid"],
    ["a 33-digit id", () => sealPiece(new Uint8Array(1), dek, { ...fields, deviceId: `${fields.deviceId}0` }), "not a uuid"],
    ["a seven-byte salt", () => sealPieceWithSalt(new Uint8Array(1), dek, fields, new Uint8Array(7)), "salt must be 8 bytes"],
  ])("refuses %s", (_name, call, text) => {
    expect(call).toThrow(text);
  });
});

describe("sealed data keys", () => {
  it("opens in the service's own code (node:crypto), bound to the recording id", () => {
    const master = makeMasterKey();
    const key = newDataKey();
    const sealed = sealDataKey(key, fields.recordingId, fromBase64(master.publicKey));
    expect(sealed.length).toBe(80);
    expect(openSealedKey(master, sealed, fields.recordingId)).toEqual(Buffer.from(key));
    expect(() => openSealedKey(master, sealed, "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6c")).toThrow();
    expect(fromBase64(toBase64(sealed))).toEqual(sealed);
    // Each sealing uses a fresh ephemeral key.
    expect(sealDataKey(key, fields.recordingId, fromBase64(master.publicKey)).subarray(0, 32)).not.toEqual(sealed.subarray(0, 32));
  });

  it.each([
    ["a short data key", new Uint8Array(16), new Uint8Array(32).fill(9), "a DEK is 32 bytes"],
    ["a short master key", new Uint8Array(32), new Uint8Array(31), "the master public key is 32 bytes"],
    ["a low-order master key", new Uint8Array(32), new Uint8Array(32), "invalid private or public key received"],
  ])("refuses %s", (_name, key, master, text) => {
    expect(() => sealDataKey(key, fields.recordingId, master)).toThrow(text);
  });
});
