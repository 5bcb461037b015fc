// Announces a new recording to the service exactly once per recording id: this device, the
// recording key sealed to the service's current master key, the workspace.
import { isRefusal, type Refusal } from "@zuvo/contract/refusal";
import { LiveWordsRefused } from "@zuvo/recorder/live-session";

/** What the registrar needs of a run's status. */
export interface RegisteredRun {
  recordingId: string;
  continued: boolean;
  dir: string;
  source: string;
  startedAtMs: number;
}

export interface SealedKey {
  keyVersion: number;
  sealed: string;
}

export interface RegistrarClient {
  keys: { current(input: Record<string, never>): Promise<{ version: number; publicKey: string } | Refusal> };
  workspaces: { list(input: Record<string, never>): Promise<{ organizationId: string | null; active: boolean }[] | Refusal> };
  recordings: { start(input: Record<string, unknown>): Promise<unknown> };
}

export interface RegistrarDeps {
  client: RegistrarClient;
  deviceId(): Promise<string>;
  sealRecordingKey(dir: string, keyVersion: number, publicKey: string): Promise<SealedKey>;
  /** Sets (or clears) the live transcript's refusal text key. */
  setRefusal(key: string | null): void;
}

export class RecordingRegistrar {
  private readonly deps: RegistrarDeps;
  private readonly pending = new Map<string, Promise<void>>();
  private readonly workspaceChoice = new Map<string, string | null>();
  /** Recordings this web view registered. */
  readonly registered = new Set<string>();

  constructor(deps: RegistrarDeps) {
    this.deps = deps;
  }

  /** The workspace the start dialog chose for a recording (null: personal). */
  chooseWorkspace(recordingId: string, organizationId: string | null): void {
    this.workspaceChoice.set(recordingId, organizationId);
  }

  /** The registration of this run's recording; every call for one id shares one operation. */
  register(status: RegisteredRun): Promise<void> {
    const id = status.recordingId;
    let op = this.pending.get(id);
    if (!op) {
      op = this.run(status).catch((e: unknown) => {
        // A refusal stands for the life of the page; anything else is tried again next time.
        if (!(e instanceof LiveWordsRefused)) this.pending.delete(id);
        throw e;
      });
      this.pending.set(id, op);
    }
    return op;
  }

  private async run(status: RegisteredRun): Promise<void> {
    if (status.continued) return;
    const { client } = this.deps;
    const [deviceId, master] = await Promise.all([this.deps.deviceId(), client.keys.current({})]);
    if (isRefusal(master)) throw new LiveWordsRefused(master.error);
    const sealedKey = await this.deps.sealRecordingKey(status.dir, master.version, master.publicKey);
    let organizationId: string | null;
    if (this.workspaceChoice.has(status.recordingId)) {
      organizationId = this.workspaceChoice.get(status.recordingId) ?? null;
      this.workspaceChoice.delete(status.recordingId);
    } else {
      const list = await client.workspaces.list({});
      organizationId = isRefusal(list) ? null : (list.find((w) => w.active)?.organizationId ?? null);
    }
    const answer = await client.recordings.start({
      id: status.recordingId,
      deviceId,
      title: "",
      kind: "meeting",
      source: status.source,
      language: "auto",
      recordedAt: new Date(status.startedAtMs),
      organizationId,
      sealedKey,
      location: null,
      eventId: null,
      late: false,
    });
    if (isRefusal(answer)) {
      this.deps.setRefusal(answer.error === "limit" ? "live.wordsNoMinutes" : null);
      throw new LiveWordsRefused(answer.message ?? answer.error);
    }
    this.registered.add(status.recordingId);
  }
}
