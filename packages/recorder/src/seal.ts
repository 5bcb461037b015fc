// Sealing of pieces and data keys, and opening of sealed pieces.
//
// A sealed piece is a 56-byte header ("ACP1", version 1, recording id, device id, run, seq, an
// 8-byte salt) followed by the plaintext cut into 64 KiB chunks, each sealed with AES-256-GCM
// under the recording's data key; the nonce of chunk i is the salt then i (u32 big-endian) and
// the whole header is the associated data. The native piece writer produces the same bytes.
//
// A data key travels only sealed to the service's master X25519 key: an ephemeral public key,
// then the key sealed under HKDF-SHA256(shared secret, salt = recording id, info = HKDF_INFO).

import { gcm } from "@noble/ciphers/aes.js";
import { x25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { sha256 } from "@noble/hashes/sha2.js";
import {
  CHUNK_PLAINTEXT_BYTES,
  GCM_TAG_BYTES,
  HKDF_INFO,
  PIECE_HEADER_BYTES,
  PIECE_MAGIC,
  PIECE_VERSION,
  SEALED_KEY_BYTES,
  chunkNonce,
  encryptedSize,
} from "@zuvo/contract/constants";

/** Where a piece belongs: written into its header and checked when it is opened. */
export interface PieceFields {
  recordingId: string;
  deviceId: string;
  run: number;
  seq: number;
}

const SALT_BYTES = 8;
const SEALED_CHUNK_BYTES = CHUNK_PLAINTEXT_BYTES + GCM_TAG_BYTES;
const ascii = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

function randomBytes(n: number): Uint8Array<ArrayBuffer> {
  const c = globalThis.crypto;
  if (typeof c?.getRandomValues !== "function") throw new Error("crypto.getRandomValues must be defined");
  return c.getRandomValues(new Uint8Array(n));
}

/** A new 32-byte data key from the system's random source. */
export function newDataKey(): Uint8Array<ArrayBuffer> {
  return randomBytes(32);
}

/** The 16 bytes of a UUID text: hyphens removed, exactly 32 hex digits in either case. */
export function uuidToBytes(id: string): Uint8Array<ArrayBuffer> {
  const hex = id.replaceAll("-", "");
  if (!/^[0-9a-fA-F]{32}$/.test(hex)) throw new Error("not a uuid");
  const out = new Uint8Array(16);
  for (let i = 0; i < 16; i++) out[i] = Number.parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

/** Lower-case UUID text (8-4-4-4-12) of 16 bytes. */
export function bytesToUuid(bytes: Uint8Array): string {
  const hex = Array.from(bytes.subarray(0, 16), (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** Standard base64 with padding. */
export function toBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

function u16(name: string, value: number): number {
  if (!Number.isInteger(value) || value < 0 || value > 0xffff) throw new Error(`piece: ${name} must be 0 to 65535`);
  return value;
}

/** The 56 header bytes of a piece with the given fields and salt. */
export function pieceHeader(fields: PieceFields, salt: Uint8Array): Uint8Array<ArrayBuffer> {
  if (salt.length !== SALT_BYTES) throw new Error("salt must be 8 bytes");
  const header = new Uint8Array(PIECE_HEADER_BYTES);
  const view = new DataView(header.buffer);
  header.set(ascii(PIECE_MAGIC), 0);
  header[4] = PIECE_VERSION;
  header.set(uuidToBytes(fields.recordingId), 8);
  header.set(uuidToBytes(fields.deviceId), 24);
  view.setUint16(40, u16("run", fields.run), false);
  view.setUint16(42, u16("seq", fields.seq), false);
  header.set(salt, 44);
  return header;
}

function checkDek(dek: Uint8Array): void {
  if (dek.length !== 32) throw new Error("a DEK is 32 bytes");
}

/** The chunk boundaries of a plaintext of n bytes: at least one (empty) chunk. */
function chunkCount(n: number): number {
  return Math.max(1, Math.ceil(n / CHUNK_PLAINTEXT_BYTES));
}

/** The sealed piece for `plain` with a given salt (sealPiece draws a fresh one). */
export function sealPieceWithSalt(
  plain: Uint8Array,
  dek: Uint8Array,
  fields: PieceFields,
  salt: Uint8Array,
): Uint8Array<ArrayBuffer> {
  checkDek(dek);
  const header = pieceHeader(fields, salt);
  const out = new Uint8Array(encryptedSize(plain.length));
  out.set(header, 0);
  let at = PIECE_HEADER_BYTES;
  for (let i = 0; i < chunkCount(plain.length); i++) {
    const chunk = plain.subarray(i * CHUNK_PLAINTEXT_BYTES, (i + 1) * CHUNK_PLAINTEXT_BYTES);
    const sealed = gcm(dek, chunkNonce(salt, i), header).encrypt(chunk);
    out.set(sealed, at);
    at += sealed.length;
  }
  return out;
}

/** The sealed piece for `plain`, computed synchronously. */
export function sealPiece(plain: Uint8Array, dek: Uint8Array, fields: PieceFields): Uint8Array<ArrayBuffer> {
  return sealPieceWithSalt(plain, dek, fields, randomBytes(SALT_BYTES));
}

/** A data key for the platform's AES-GCM: not extractable, encrypt and decrypt. */
export async function importDataKey(dek: Uint8Array): Promise<CryptoKey> {
  checkDek(dek);
  return crypto.subtle.importKey("raw", Uint8Array.from(dek), { name: "AES-GCM" }, false, ["encrypt", "decrypt"]);
}

/** A data key for opening only (playback): not extractable, decrypt. */
export async function importKeyForOpening(dek: Uint8Array): Promise<CryptoKey> {
  checkDek(dek);
  return crypto.subtle.importKey("raw", Uint8Array.from(dek), { name: "AES-GCM" }, false, ["decrypt"]);
}

/** The same bytes as sealPiece with a given salt, through the platform's cryptography. */
export async function sealPieceAsyncWithSalt(
  plain: Uint8Array,
  key: CryptoKey,
  fields: PieceFields,
  salt: Uint8Array,
): Promise<Uint8Array<ArrayBuffer>> {
  const header = pieceHeader(fields, salt);
  const out = new Uint8Array(encryptedSize(plain.length));
  out.set(header, 0);
  let at = PIECE_HEADER_BYTES;
  for (let i = 0; i < chunkCount(plain.length); i++) {
    const chunk = plain.slice(i * CHUNK_PLAINTEXT_BYTES, (i + 1) * CHUNK_PLAINTEXT_BYTES);
    const iv = Uint8Array.from(chunkNonce(salt, i));
    const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: header }, key, chunk);
    out.set(new Uint8Array(sealed), at);
    at += sealed.byteLength;
  }
  return out;
}

/** The sealed piece for `plain` through the platform's cryptography (`key` from importDataKey). */
export async function sealPieceAsync(plain: Uint8Array, key: CryptoKey, fields: PieceFields): Promise<Uint8Array<ArrayBuffer>> {
  return sealPieceAsyncWithSalt(plain, key, fields, randomBytes(SALT_BYTES));
}

/**
 * Frees a buffer whose bytes were copied where they are needed, now rather than whenever the
 * engine next collects garbage: a large file's reads and sealed chunks would otherwise pile up
 * as garbage by the hundred megabytes between collections. Detaches it (ArrayBuffer's `transfer`
 * to nothing); on an engine without `transfer` the buffer waits for the collector as before.
 */
function release(buffer: ArrayBuffer): void {
  (buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer }).transfer?.(0);
}

/** Plaintext read from a Blob at a time while sealing it: 64 chunks (4 MiB). */
export const BLOB_READ_BYTES = 64 * CHUNK_PLAINTEXT_BYTES;

export interface SealBlobOptions {
  /** The 8 salt bytes (default: fresh random ones). */
  salt?: Uint8Array;
  /** Plaintext bytes per read, a whole number of chunks (default BLOB_READ_BYTES). */
  readBytes?: number;
  /** Stops the sealing before its next read. */
  signal?: AbortSignal;
  /** Plaintext bytes sealed so far, after each read. */
  onProgress?: (sealedPlainBytes: number) => void;
}

/**
 * The sealed piece of a Blob (a picked File) as a Blob: the same bytes as sealPieceAsync of the
 * whole content, made from `slice` reads of a few megabytes so that neither the plaintext nor the
 * ciphertext of a large file is held in the page at once. Each read's sealed chunks become a Blob
 * of their own right away, and the read and the chunks are freed then. Fails when the source
 * changes size while it is read.
 */
export async function sealBlob(source: Blob, key: CryptoKey, fields: PieceFields, options: SealBlobOptions = {}): Promise<Blob> {
  const readBytes = options.readBytes ?? BLOB_READ_BYTES;
  if (!Number.isInteger(readBytes) || readBytes <= 0 || readBytes % CHUNK_PLAINTEXT_BYTES !== 0) {
    throw new Error(`piece: a read must be a whole number of ${CHUNK_PLAINTEXT_BYTES}-byte chunks`);
  }
  const salt = options.salt ?? randomBytes(SALT_BYTES);
  const header = pieceHeader(fields, salt);
  const total = source.size;
  const chunks = chunkCount(total);
  const perRead = readBytes / CHUNK_PLAINTEXT_BYTES;
  const parts: BlobPart[] = [header];
  for (let first = 0; first < chunks; first += perRead) {
    options.signal?.throwIfAborted();
    const from = first * CHUNK_PLAINTEXT_BYTES;
    const to = Math.min(total, from + readBytes);
    const read = await source.slice(from, to).arrayBuffer();
    if (read.byteLength !== to - from) throw new Error("piece: the file changed while it was read");
    const plain = new Uint8Array(read);
    // The chunks of one read are sealed at once: the platform spreads them over its threads.
    const sealing: Array<Promise<ArrayBuffer>> = [];
    for (let i = first; i < Math.min(chunks, first + perRead); i++) {
      const at = (i - first) * CHUNK_PLAINTEXT_BYTES;
      const chunk = plain.subarray(at, at + CHUNK_PLAINTEXT_BYTES);
      const iv = Uint8Array.from(chunkNonce(salt, i));
      sealing.push(crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: header }, key, chunk));
    }
    let sealed: ArrayBuffer[];
    try {
      sealed = await Promise.all(sealing);
    } finally {
      release(read);
    }
    // The Blob holds its own copy of the bytes.
    parts.push(new Blob(sealed));
    for (const buffer of sealed) release(buffer);
    options.onProgress?.(to);
  }
  const out = new Blob(parts);
  if (out.size !== encryptedSize(total)) throw new Error("piece: the sealed size is not the expected one");
  return out;
}

/**
 * The plaintext of a sealed piece. With `expected`, the header must name the same recording,
 * device (either compared in lower case), run and seq. Nothing of the plaintext is answered
 * unless every chunk authenticates.
 */
export async function openPiece(bytes: Uint8Array, key: CryptoKey, expected?: PieceFields): Promise<Uint8Array<ArrayBuffer>> {
  if (bytes.length < PIECE_HEADER_BYTES + GCM_TAG_BYTES) throw new Error("piece: truncated");
  const magic = String.fromCharCode(...bytes.subarray(0, 4));
  if (magic !== PIECE_MAGIC || bytes[4] !== PIECE_VERSION) throw new Error("piece: not an ACP1 piece");
  const header = bytes.slice(0, PIECE_HEADER_BYTES);
  const view = new DataView(header.buffer);
  const found = {
    recordingId: bytesToUuid(header.subarray(8, 24)),
    deviceId: bytesToUuid(header.subarray(24, 40)),
    run: view.getUint16(40, false),
    seq: view.getUint16(42, false),
  };
  if (
    expected &&
    (found.recordingId !== expected.recordingId.toLowerCase() ||
      found.deviceId !== expected.deviceId.toLowerCase() ||
      found.run !== expected.run ||
      found.seq !== expected.seq)
  ) {
    throw new Error("piece: header doesn't match where it was stored");
  }
  const salt = header.slice(44, 52);
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (let at = PIECE_HEADER_BYTES, i = 0; at < bytes.length; i++) {
    const sealed = bytes.slice(at, Math.min(at + SEALED_CHUNK_BYTES, bytes.length));
    if (sealed.length < GCM_TAG_BYTES) throw new Error("piece: truncated chunk");
    const iv = Uint8Array.from(chunkNonce(salt, i));
    const opened = new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv, additionalData: header }, key, sealed));
    chunks.push(opened);
    total += opened.length;
    at += sealed.length;
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
    c.fill(0);
  }
  return out;
}

/** The 80-byte sealed data key: ephemeral X25519 public key, sealed key, tag. */
export function sealDataKey(dek: Uint8Array, recordingId: string, masterPublicKey: Uint8Array): Uint8Array<ArrayBuffer> {
  checkDek(dek);
  if (masterPublicKey.length !== 32) throw new Error("the master public key is 32 bytes");
  const salt = uuidToBytes(recordingId);
  const ephemeral = x25519.utils.randomSecretKey();
  let shared: Uint8Array;
  try {
    shared = x25519.getSharedSecret(ephemeral, masterPublicKey);
  } catch {
    throw new Error("invalid private or public key received");
  }
  if (shared.every((b) => b === 0)) throw new Error("invalid private or public key received");
  const wrapping = hkdf(sha256, shared, salt, ascii(HKDF_INFO), 32);
  const sealed = gcm(wrapping, new Uint8Array(12)).encrypt(dek);
  const out = new Uint8Array(SEALED_KEY_BYTES);
  out.set(x25519.getPublicKey(ephemeral), 0);
  out.set(sealed, 32);
  ephemeral.fill(0);
  shared.fill(0);
  wrapping.fill(0);
  return out;
}
