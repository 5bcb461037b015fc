// Throughput of the page's sealing on one large piece, measured inside whichever engine runs the
// page script (the program's WebKitGTK, Chromium): sealing with the cryptographic primitives
// (noble), sealing and opening through the platform's Web Crypto. Best of `rounds`, in MB/s of
// plaintext (1 MB = 10^6 bytes).
import { importDataKey, openPiece, sealPieceAsyncWithSalt, sealPieceWithSalt } from "@zuvo/recorder";

export interface SealingFigures {
  megabytes: number;
  sealNoble: number;
  sealWebCrypto: number;
  openWebCrypto: number;
}

export async function benchSealing(megabytes = 30, rounds = 3): Promise<SealingFigures> {
  const plain = new Uint8Array(megabytes * 1_000_000);
  for (let i = 0; i < plain.length; i++) plain[i] = (i * 7 + 3) % 251;
  const dek = crypto.getRandomValues(new Uint8Array(32));
  const salt = crypto.getRandomValues(new Uint8Array(8));
  const key = await importDataKey(dek);
  const fields = { recordingId: "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b", deviceId: "6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", run: 0, seq: 0 };
  const best = async (work: () => unknown | Promise<unknown>) => {
    let fastest = Infinity;
    for (let r = 0; r < rounds; r++) {
      const t0 = performance.now();
      await work();
      fastest = Math.min(fastest, performance.now() - t0);
    }
    return Math.round((plain.length / 1e6 / (fastest / 1000)) * 10) / 10;
  };
  let sealed = new Uint8Array(0);
  const sealNoble = await best(() => {
    sealed = sealPieceWithSalt(plain, dek, fields, salt);
  });
  const sealWebCrypto = await best(async () => {
    sealed = await sealPieceAsyncWithSalt(plain, key, fields, salt);
  });
  const openWebCrypto = await best(async () => {
    const opened = await openPiece(sealed, key, fields);
    if (opened.length !== plain.length) throw new Error("the piece did not open whole");
  });
  return { megabytes, sealNoble, sealWebCrypto, openWebCrypto };
}
