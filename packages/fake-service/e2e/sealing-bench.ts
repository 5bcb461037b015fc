// Throughput of the page's sealing on one large piece, measured inside whichever engine runs the
// page script (the program's WebKitGTK, Chromium): sealing with the cryptographic primitives
// (noble), sealing and opening through the platform's Web Crypto. Best of `rounds`, in MB/s of
// plaintext (1 MB = 10^6 bytes).
import { encryptedSize } from "@zuvo/contract/constants";
import { BLOB_READ_BYTES, importDataKey, openPiece, sealBlob, sealPieceAsyncWithSalt, sealPieceWithSalt } from "@zuvo/recorder";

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

export interface ImportSealingFigures {
  /** Plaintext bytes: the largest file whose sealed size stays within 600,000,000 bytes. */
  bytes: number;
  /** Plaintext read at a time. */
  readBytes: number;
  /** Sealing the file from slice reads into a Blob (Web Crypto), MB/s of plaintext. */
  sealBlobMBps: number;
  /** The page's JS heap before, and its highest during the sealing, in MB (null where the engine doesn't tell). */
  heapStartMB: number | null;
  heapPeakMB: number | null;
  /** After the sealing, with the sealed Blob still held, once garbage is collected (where the page can ask for it). */
  heapEndMB: number | null;
}

/**
 * Seals a file of nearly 600 MB the way an import does: the source (a picked File, or else a Blob
 * made here) is read in slices and sealed into a Blob. The JS heap is sampled after every read and
 * every millisecond or so between where the engine reports it (Chromium's `performance.memory`,
 * precise with --enable-precise-memory-info).
 */
export async function benchImportSealing(file?: Blob, readBytes?: number, bytes = 599_850_000): Promise<ImportSealingFigures> {
  let source = file;
  if (!source) {
    // Without a picked file, one made of 4 MiB blocks in the engine's blob store.
    const block = new Uint8Array(4 * 1024 * 1024);
    for (let i = 0; i < block.length; i++) block[i] = (i * 7 + 3) % 251;
    const parts: Blob[] = [];
    for (let made = 0; made < bytes; made += block.length) parts.push(new Blob([block.subarray(0, Math.min(block.length, bytes - made))]));
    source = new Blob(parts);
  }
  bytes = source.size;
  const heap = () => ((performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? null);
  (globalThis as { gc?: () => void }).gc?.();
  const start = heap();
  let peak = start;
  const key = await importDataKey(crypto.getRandomValues(new Uint8Array(32)));
  const fields = { recordingId: "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b", deviceId: "6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", run: 0, seq: 0 };
  const sample = () => {
    const now = heap();
    if (now !== null && (peak === null || now > peak)) peak = now;
  };
  // Between reads too: a read's buffers are gone by the time it reports its progress.
  const sampler = setInterval(sample, 1);
  const t0 = performance.now();
  let sealed: Blob;
  try {
    sealed = await sealBlob(source, key, fields, { ...(readBytes ? { readBytes } : {}), onProgress: sample });
  } finally {
    clearInterval(sampler);
  }
  const seconds = (performance.now() - t0) / 1000;
  if (sealed.size !== encryptedSize(bytes) || sealed.size > 600_000_000) throw new Error(`sealed ${sealed.size} bytes`);
  (globalThis as { gc?: () => void }).gc?.();
  const end = heap();
  const mb = (n: number | null) => (n === null ? null : Math.round(n / 1e5) / 10);
  return { bytes, readBytes: readBytes ?? BLOB_READ_BYTES, sealBlobMBps: Math.round((bytes / 1e6 / seconds) * 10) / 10, heapStartMB: mb(start), heapPeakMB: mb(peak), heapEndMB: mb(end) };
}
