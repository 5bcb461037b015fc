// Limits and constants that the recording pipeline shares with the service, and the sealed
// piece format's figures (the native half writes the same layout).

export const MAX_SPOKEN_LANGUAGES = 6;
export const CHAT_FILE_MAX_BYTES = 20_000_000;
/** Beginning of the "invalid" refusal of `recordings.pieceUrl` for a piece past the longest recording. */
export const TOO_LONG_REFUSAL = "longer than a recording may be";
/** The longest recording: 5 hours. */
export const MAX_RECORDING_MS = 18_000_000;

export const PIECE_MAGIC = "ACP1";
export const PIECE_VERSION = 1;
export const PIECE_HEADER_BYTES = 56;
export const CHUNK_PLAINTEXT_BYTES = 65_536;
export const GCM_TAG_BYTES = 16;
export const SEALED_KEY_BYTES = 80;
export const MAX_PIECES_PER_RUN = 620;
export const PIECE_MS = 30_000;
/** The key-derivation label of data-key sealing; the native half and the service use the same 11 bytes. */
export const HKDF_INFO = "zuvo-seal-1";

/** The 12-byte nonce of chunk `index`: the 8 salt bytes, then the index as unsigned 32-bit big-endian. */
export function chunkNonce(salt: Uint8Array, index: number): Uint8Array {
  if (salt.length !== 8) throw new Error("salt must be 8 bytes");
  const nonce = new Uint8Array(12);
  nonce.set(salt, 0);
  new DataView(nonce.buffer).setUint32(8, index >>> 0, false);
  return nonce;
}

/** Sealed size of `plaintextBytes` bytes: header, the bytes and one tag per chunk (at least one). */
export function encryptedSize(plaintextBytes: number): number {
  const chunks = Math.max(1, Math.ceil(plaintextBytes / CHUNK_PLAINTEXT_BYTES));
  return PIECE_HEADER_BYTES + plaintextBytes + GCM_TAG_BYTES * chunks;
}

/** The kinds of event a webhook endpoint can be sent, in the order the screens list them. */
export const WEBHOOK_EVENT_TYPES = [
  "recording.created",
  "recording.ready",
  "recording.failed",
  "recording.needs_action",
  "recording.updated",
  "recording.removed",
  "todo.created",
  "todo.updated",
  "todo.completed",
  "todo.deleted",
  "calendar_event.created",
  "calendar_event.updated",
  "calendar_event.deleted",
  "export.ready",
  "export.failed",
  "usage.balance_low",
  "usage.exhausted",
  "key.expiring",
] as const;
