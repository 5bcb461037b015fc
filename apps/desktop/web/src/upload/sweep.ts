// Deletes settled recording folders that are no longer needed: those gone from the service, and
// the oldest fully sent ones beyond the budget for kept backups.
import type { Bridge, UploadKeptRow } from "../bridge";
import { forgetOrLog } from "../bridge/failures";
import type { UploadState } from "./state";

export const BACKUP_BUDGET_BYTES = 2_147_483_648;
export const STATUSES_SLICE = 200;
export const SWEEP_FAILED = "[upload] the backups weren't seen to";

type Call = (input: never) => Promise<unknown>;
export interface SweepClient {
  me: { get: Call };
  recordings: { statuses: Call };
}

export interface SweepOptions {
  bridge: Pick<Bridge, "uploadKept" | "uploadForget">;
  client: SweepClient;
  signedIn: () => Promise<boolean>;
  warn?: (message: string, detail?: unknown) => void;
}

const stateOf = (row: UploadKeptRow) => (row.state ?? {}) as UploadState;

/**
 * Uploaded, with nothing left of the transcript or notes to send, and nothing the service
 * refused to take: the service holds all of it.
 */
export function fullySent(state: UploadState): boolean {
  return (
    state.outcome === "uploaded" &&
    state.segments === undefined &&
    state.notes === undefined &&
    !(Array.isArray(state.tooLong) && state.tooLong.length > 0)
  );
}

/** Recordings of the user deleted on the service, as far as the answers went. */
async function deletedOnService(rows: UploadKeptRow[], client: SweepClient): Promise<Set<string>> {
  const deleted = new Set<string>();
  try {
    const me = ((await client.me.get({} as never)) as { id?: string } | null)?.id;
    if (!me) return deleted;
    const ids = [...new Set(rows.filter((r) => fullySent(stateOf(r)) && stateOf(r).ownerId === me).map((r) => r.recordingId))];
    for (let i = 0; i < ids.length; i += STATUSES_SLICE) {
      const answer = await client.recordings.statuses({ ids: ids.slice(i, i + STATUSES_SLICE) } as never);
      if (!Array.isArray(answer)) break; // a refusal
      for (const entry of answer as { id: string; deleted: boolean }[]) if (entry.deleted === true) deleted.add(entry.id);
    }
  } catch {
    // The set as far as it got.
  }
  return deleted;
}

/** The folders to forget, in the order they are forgotten. */
export function chooseForgotten(rows: UploadKeptRow[], deleted: ReadonlySet<string>): UploadKeptRow[] {
  const first = rows.filter((r) => stateOf(r).outcome === "gone" || (fullySent(stateOf(r)) && deleted.has(r.recordingId)));
  const newestFirst = rows
    .filter((r) => fullySent(stateOf(r)) && !deleted.has(r.recordingId))
    .sort((a, b) => b.startedAtMs - a.startedAtMs);
  let total = 0;
  const over = newestFirst.findIndex((r) => (total += r.bytes) > BACKUP_BUDGET_BYTES);
  const beyond = over < 0 ? [] : newestFirst.slice(over).reverse();
  return [...first, ...beyond];
}

/** One run of the sweep; never rejects. */
export async function sweepBackups(o: SweepOptions): Promise<void> {
  const warn = o.warn ?? ((message, detail) => console.warn(message, detail));
  try {
    const rows = await o.bridge.uploadKept();
    const deleted = (await o.signedIn()) ? await deletedOnService(rows, o.client) : new Set<string>();
    for (const row of chooseForgotten(rows, deleted)) await forgetOrLog(o.bridge.uploadForget(row.dir), warn);
  } catch (e) {
    warn(SWEEP_FAILED, e);
  }
}
