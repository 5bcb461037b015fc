// The upload engine's view of the recording folders on this device. The native side makes and
// seals every key and piece; this store only reads them and keeps each folder's upload state,
// writing through the folder's one writer.
import type { KeyRecord, UploadItem, UploadStore } from "@zuvo/recorder";
import type { TranscriptSegment } from "@zuvo/contract";
import { answerOf, type OrRefusal } from "@zuvo/contract/refusal";
import type { Bridge, UploadWaitingRow } from "../bridge";
import { pieceEntry, type StateChange, type UploadOutcome, type UploadState, type UploadStateQueue } from "./state";

export const SAVE_KEY_REFUSED = "The desktop's keys are made and sealed by its native side.";
export const PIECE_MIME = "audio/ogg;codecs=opus";

type Call = (input: Record<string, never>) => Promise<unknown>;
/** The service methods the store and the sweep read. */
export interface StoreClient {
  me: { get: Call };
  keys: { current: Call };
  workspaces: { list: Call };
}

export interface DesktopUploadStoreOptions {
  bridge: Pick<Bridge, "uploadWaiting" | "uploadPiece" | "sealRecordingKey">;
  client: StoreClient;
  queue: UploadStateQueue;
  log?: (message: string, detail?: unknown) => void;
}

interface Workspace {
  organizationId: string | null;
  active: boolean;
}

/** The organisation id of the active workspace, or "personal"; a refusal throws ServiceRefused. */
export async function activeWorkspace(client: StoreClient): Promise<string> {
  const list = answerOf("workspaces.list", (await client.workspaces.list({})) as OrRefusal<Workspace[]>);
  const active = Array.isArray(list) ? list.find((w) => w.active) : undefined;
  return active?.organizationId ?? "personal";
}

/** The signed-in account's id; a refusal throws ServiceRefused (no folder is claimed for nobody). */
export async function accountId(client: Pick<StoreClient, "me">): Promise<string> {
  return answerOf("me.get", (await client.me.get({})) as OrRefusal<{ id: string }>).id;
}

/** The settle rule: segments and notes go only when the service holds all of them. */
export function settled(state: UploadState, outcome: UploadOutcome): UploadState {
  const notesText = (state.notes ?? []).join("\n");
  const synced = (state.stored ?? 0) >= (state.segments ?? []).length && (notesText === "" || notesText === state.notesOnServer);
  if (outcome === "closed" || (outcome === "uploaded" && !synced)) return { ...state, outcome };
  const { segments: _s, notes: _n, notesOnServer: _o, ...rest } = state;
  return { ...rest, outcome };
}

export class DesktopUploadStore implements UploadStore {
  private readonly rows = new Map<string, UploadWaitingRow>();
  private readonly o: DesktopUploadStoreOptions;
  private readonly log: (message: string, detail?: unknown) => void;
  private readonly toldTooLong = new Set<string>();

  constructor(options: DesktopUploadStoreOptions) {
    this.o = options;
    this.log = options.log ?? ((message, detail) => console.warn(`[upload] ${message}`, ...(detail === undefined ? [] : [detail])));
  }

  private state(id: string): UploadState {
    const row = this.rows.get(id);
    return row ? this.o.queue.current(row.dir) : {};
  }

  private async write(id: string, change: StateChange): Promise<void> {
    const row = this.rows.get(id);
    if (!row) return;
    await this.o.queue.write(row.dir, change);
  }

  async waiting(): Promise<UploadItem[]> {
    const rows = await this.o.bridge.uploadWaiting();
    let me: Promise<string> | undefined;
    let workspace: Promise<string> | undefined;
    const items: UploadItem[] = [];
    for (const row of rows) {
      this.rows.set(row.recordingId, row);
      this.o.queue.seen(row.dir, row.state as UploadState | null);
      let state = this.o.queue.current(row.dir);
      if (state.ownerId === undefined || state.workspaceId === undefined) {
        const ownerId = state.ownerId ?? (await (me ??= accountId(this.o.client)));
        const workspaceId = state.workspaceId ?? (await (workspace ??= activeWorkspace(this.o.client)));
        state = await this.o.queue.write(row.dir, (s) => ({ ...s, ownerId: s.ownerId ?? ownerId, workspaceId: s.workspaceId ?? workspaceId }));
      }
      items.push({
        id: row.recordingId,
        ownerId: state.ownerId as string,
        deviceId: row.deviceId,
        facts: {
          title: "",
          kind: "meeting",
          language: "auto",
          source: row.source,
          recordedAt: new Date(row.startedAtMs),
          organizationId: state.workspaceId === "personal" ? null : state.workspaceId,
          location: null,
          eventId: null,
          late: false,
        },
        runs: [{ deviceId: row.deviceId, run: row.run, pieces: row.pieces, mime: PIECE_MIME, durationMs: row.durationMs }],
        durationMs: (state.fromMs ?? 0) + row.durationMs,
      });
    }
    return items;
  }

  async key(id: string): Promise<KeyRecord | null> {
    const row = this.rows.get(id);
    if (!row) return null;
    const master = answerOf("keys.current", (await this.o.client.keys.current({})) as OrRefusal<{ version: number; publicKey: string }>);
    const sealedKey = await this.o.bridge.sealRecordingKey(row.dir, master.version, master.publicKey);
    return { sealedKey: { keyVersion: sealedKey.keyVersion, sealed: sealedKey.sealed } };
  }

  async saveKey(): Promise<void> {
    throw new Error(SAVE_KEY_REFUSED);
  }

  async piece(id: string, run: number, seq: number): Promise<{ sealed: Uint8Array } | null> {
    const row = this.rows.get(id);
    if (!row || row.run !== run) return null;
    try {
      return { sealed: await this.o.bridge.uploadPiece(row.dir, seq) };
    } catch {
      return null;
    }
  }

  async sent(id: string, run: number, seq: number): Promise<boolean> {
    return (this.state(id).sent ?? []).includes(pieceEntry(run, seq));
  }

  markSent(id: string, run: number, seq: number, done: boolean): Promise<void> {
    const entry = pieceEntry(run, seq);
    return this.write(id, (s) => {
      const sent = (s.sent ?? []).filter((e) => e !== entry);
      return { ...s, sent: done ? [...sent, entry] : sent };
    });
  }

  async unsynced(id: string): Promise<{ stored: number; segments: TranscriptSegment[]; yourNotes?: string } | null> {
    const state = this.state(id);
    const segments = state.segments ?? [];
    const notes = state.notes ?? [];
    if (segments.length === 0 && notes.length === 0) return null;
    return {
      stored: Math.min(state.stored ?? 0, segments.length),
      segments,
      ...(notes.length > 0 ? { yourNotes: notes.join("\n") } : {}),
    };
  }

  setStored(id: string, n: number): Promise<void> {
    return this.write(id, (s) => ({ ...s, stored: n }));
  }

  setNotesSent(id: string, text: string): Promise<void> {
    return this.write(id, (s) => ({ ...s, notesOnServer: text }));
  }

  settle(id: string, outcome: UploadOutcome): Promise<void> {
    return this.write(id, (s) => settled(s, outcome));
  }

  /** Marks the folder as holding audio the service never took, so the sweep keeps it. */
  async refusedTooLong(id: string, run: number, seq: number): Promise<void> {
    const entry = pieceEntry(run, seq);
    await this.write(id, (s) => {
      const tooLong = s.tooLong ?? [];
      return tooLong.includes(entry) ? s : { ...s, tooLong: [...tooLong, entry] };
    });
    if (!this.toldTooLong.has(id)) {
      this.toldTooLong.add(id);
      this.log(`${id}: the service refused audio as longer than a recording may be; the folder stays on this device`);
    }
  }
}
