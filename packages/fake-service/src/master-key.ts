// The service's master key pair, and the opening of data keys sealed to it. Written with
// node:crypto alone, so that a sealed key a client made opens here only if it follows the format.
import { type KeyObject, createDecipheriv, createPublicKey, diffieHellman, generateKeyPairSync, hkdfSync } from "node:crypto";

const HKDF_INFO = "zuvo-seal-1";

export interface MasterKey {
  version: number;
  /** Base64 text of the raw 32-byte X25519 public key. */
  publicKey: string;
  privateKey: KeyObject;
}

function base64UrlToBase64(text: string): string {
  const b64 = text.replaceAll("-", "+").replaceAll("_", "/");
  return b64 + "=".repeat((4 - (b64.length % 4)) % 4);
}

export function makeMasterKey(version = 1): MasterKey {
  const { publicKey, privateKey } = generateKeyPairSync("x25519");
  const jwk = publicKey.export({ format: "jwk" });
  return { version, publicKey: base64UrlToBase64(jwk.x!), privateKey };
}

/**
 * The 32-byte data key inside an 80-byte sealed key (ephemeral public key, ciphertext, tag), or
 * an error naming what is wrong with it.
 */
export function openSealedKey(master: MasterKey, sealed: Uint8Array, recordingId: string): Buffer {
  if (sealed.length !== 80) throw new Error(`a sealed key is 80 bytes, not ${sealed.length}`);
  const hex = recordingId.replaceAll("-", "");
  if (!/^[0-9a-fA-F]{32}$/.test(hex)) throw new Error("not a uuid");
  const ephemeral = createPublicKey({
    key: { kty: "OKP", crv: "X25519", x: Buffer.from(sealed.subarray(0, 32)).toString("base64url") },
    format: "jwk",
  });
  const shared = diffieHellman({ privateKey: master.privateKey, publicKey: ephemeral });
  const wrapping = Buffer.from(hkdfSync("sha256", shared, Buffer.from(hex, "hex"), Buffer.from(HKDF_INFO, "ascii"), 32));
  const decipher = createDecipheriv("aes-256-gcm", wrapping, Buffer.alloc(12));
  decipher.setAuthTag(Buffer.from(sealed.subarray(64, 80)));
  return Buffer.concat([decipher.update(sealed.subarray(32, 64)), decipher.final()]);
}
