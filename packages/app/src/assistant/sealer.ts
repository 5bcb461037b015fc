// Chat files are sealed like a recording's piece, under a data key of their own that is sealed to
// the account's master key with the file's id in place of a recording's.
import { fromBase64, importDataKey, newDataKey, sealDataKey, sealPieceAsync, toBase64 } from "@zuvo/recorder";
import type { Sealer } from "./store";

export const chatFileSealer: Sealer = {
  async seal(plain, fileId, masterPublicKey) {
    const dek = newDataKey();
    const sealedKey = toBase64(sealDataKey(dek, fileId, fromBase64(masterPublicKey)));
    const sealed = await sealPieceAsync(plain, await importDataKey(dek), { recordingId: fileId, deviceId: fileId, run: 0, seq: 0 });
    return { sealed, sealedKey };
  },
};
