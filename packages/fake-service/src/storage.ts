// Object storage behind presigned addresses, on the fake itself. `recordings.pieceUrl` grants one
// address per piece; a PUT to it must carry the granted headers and exactly the announced number
// of bytes, and the bytes must be a sealed piece whose header names the same recording, device,
// run and seq. Stored pieces are kept in memory with the headers of their PUT, for a test to read
// back (`GET /__fake/storage`).
import { createDecipheriv, randomBytes } from "node:crypto";
import type { IncomingHttpHeaders } from "node:http";
import { CHUNK_PLAINTEXT_BYTES, GCM_TAG_BYTES, PIECE_HEADER_BYTES, PIECE_MAGIC, PIECE_VERSION } from "@zuvo/contract";

interface Grant {
  id: string;
  deviceId: string;
  run: number;
  seq: number;
  bytes: number;
  mime: string;
}

export interface PieceRequest extends Grant {}

/** One stored piece as a test reads it back. */
export interface StoredPiece {
  recordingId: string;
  deviceId: string;
  run: number;
  seq: number;
  /** The headers of the PUT that stored it. */
  headers: IncomingHttpHeaders;
  bytes: Buffer;
}

const GRANT_MS = 15 * 60_000;
const hexOf = (id: string) => id.replaceAll("-", "").toLowerCase();
const pieceKey = (id: string, deviceId: string, run: number, seq: number) => `${hexOf(id)} ${hexOf(deviceId)} ${run} ${seq}`;

export class FakeStorage {
  /** Where the addresses point: the fake's own URL, set once it listens. */
  base = "";
  /** Stored pieces by "recording device run seq" (ids as bare lower-case hex) → byte count. */
  readonly pieces = new Map<string, number>();
  /** Every PUT that stored a piece, in order (a piece sent again is there twice). */
  readonly stored: StoredPiece[] = [];
  private readonly grants = new Map<string, Grant>();

  /** The upload target of one piece. */
  presign(piece: PieceRequest): { url: string; headers: Record<string, string>; expiresAt: Date } {
    const token = randomBytes(16).toString("hex");
    this.grants.set(token, { ...piece });
    return { url: `${this.base}/storage/${token}`, headers: { "content-type": piece.mime }, expiresAt: new Date(Date.now() + GRANT_MS) };
  }

  /** A PUT to `/storage/<token>`: the status and a short reason. */
  put(token: string, headers: IncomingHttpHeaders, body: Buffer): { status: number; reason: string } {
    const grant = this.grants.get(token);
    if (!grant) return { status: 403, reason: "no such grant" };
    if (headers["content-type"] !== grant.mime) return { status: 403, reason: "content-type differs from the signed one" };
    if (body.length !== grant.bytes) return { status: 400, reason: `${body.length} bytes, ${grant.bytes} announced` };
    if (body.length < PIECE_HEADER_BYTES || body.subarray(0, 4).toString("latin1") !== PIECE_MAGIC || body[4] !== PIECE_VERSION) {
      return { status: 400, reason: "not a sealed piece" };
    }
    const named = pieceKey(body.subarray(8, 24).toString("hex"), body.subarray(24, 40).toString("hex"), body.readUInt16BE(40), body.readUInt16BE(42));
    const key = pieceKey(grant.id, grant.deviceId, grant.run, grant.seq);
    if (named !== key) return { status: 400, reason: "the piece's header names another piece" };
    this.pieces.set(key, body.length);
    this.stored.push({ recordingId: grant.id, deviceId: grant.deviceId, run: grant.run, seq: grant.seq, headers: { ...headers }, bytes: Buffer.from(body) });
    return { status: 200, reason: "stored" };
  }

  /** The seqs of each run that no PUT stored, runs with none left out. */
  missing(id: string, runs: Array<{ deviceId: string; run: number; pieces: number }>): Array<{ deviceId: string; run: number; seqs: number[] }> {
    const out: Array<{ deviceId: string; run: number; seqs: number[] }> = [];
    for (const r of runs) {
      const seqs = Array.from({ length: r.pieces }, (_, seq) => seq).filter((seq) => !this.pieces.has(pieceKey(id, r.deviceId, r.run, seq)));
      if (seqs.length > 0) out.push({ deviceId: r.deviceId, run: r.run, seqs });
    }
    return out;
  }
}

/**
 * The plaintext of a sealed piece under a 32-byte data key, opened with node:crypto alone (so a
 * piece a client sealed opens here only if it follows the format); throws when a chunk fails.
 */
export function openSealedPiece(piece: Buffer, key: Buffer): Buffer {
  if (piece.length < PIECE_HEADER_BYTES + GCM_TAG_BYTES) throw new Error("truncated");
  if (piece.subarray(0, 4).toString("latin1") !== PIECE_MAGIC || piece[4] !== PIECE_VERSION) throw new Error("not a sealed piece");
  const header = piece.subarray(0, PIECE_HEADER_BYTES);
  const salt = piece.subarray(44, 52);
  const parts: Buffer[] = [];
  let at = PIECE_HEADER_BYTES;
  for (let index = 0; at < piece.length; index++) {
    const end = Math.min(piece.length, at + CHUNK_PLAINTEXT_BYTES + GCM_TAG_BYTES);
    if (end - at < GCM_TAG_BYTES) throw new Error("truncated chunk");
    const nonce = Buffer.alloc(12);
    salt.copy(nonce, 0);
    nonce.writeUInt32BE(index, 8);
    const decipher = createDecipheriv("aes-256-gcm", key, nonce);
    decipher.setAAD(header);
    decipher.setAuthTag(piece.subarray(end - GCM_TAG_BYTES, end));
    parts.push(decipher.update(piece.subarray(at, end - GCM_TAG_BYTES)), decipher.final());
    at = end;
  }
  return Buffer.concat(parts);
}
