// The fake service's in-memory state: what the methods that tests use answer.
import type { Notification, Profile } from "@zuvo/contract";
import { type MasterKey, makeMasterKey, openSealedKey } from "./master-key";
import type { z } from "zod";

const PERSONAL_ID = "00000000-0000-7000-8000-000000000001";

export class FakeState {
  profile: Profile = {
    id: PERSONAL_ID,
    name: "Test User",
    email: "test@example.com",
    image: null,
    timezone: "Europe/Berlin",
    language: "en",
    country: "DE",
    introOwed: false,
  };
  /** A fresh X25519 pair per fake: data keys sealed to it open with `openSealedKey`. */
  readonly master: MasterKey = makeMasterKey(1);
  masterKey = {
    version: this.master.version,
    algorithm: "x25519-hkdf-sha256-aes256gcm" as const,
    publicKey: this.master.publicKey,
    validUntil: new Date("2030-01-01T00:00:00Z"),
  };
  recordings = new Map<string, Record<string, unknown>>();
  /** The live transcript the service holds per recording (what `recordings.sync` placed). */
  liveTranscripts = new Map<string, unknown[]>();
  /** Temporary speech keys handed out by `recordings.liveKey`, in order. */
  liveKeys: string[] = [];
  unread = 0;
  /** The user's notifications, newest first; unread ones add to `unread` in the count. */
  notifications: Array<z.infer<typeof Notification>> = [];

  /** The data key inside a sealed key (base64 of 80 bytes) made for `recordingId`; throws when it doesn't open. */
  openSealedKey(sealed: string, recordingId: string): Buffer {
    return openSealedKey(this.master, Buffer.from(sealed, "base64"), recordingId);
  }

  /** The answer of `key` to a parsed input. */
  answer(key: string, input: unknown): unknown {
    const args = input as Record<string, unknown>;
    switch (key) {
      case "me.get":
        return this.profile;
      case "me.updateProfile":
        this.profile = { ...this.profile, ...(args as Partial<Profile>) };
        return { ok: true };
      case "keys.current":
        return this.masterKey;
      case "workspaces.list":
        return [{ organizationId: null, name: "Personal", role: null, seat: false, active: true }];
      case "notifications.unreadCount":
        return { count: this.unread + this.notifications.filter((n) => n.readAt === null).length };
      case "notifications.list": {
        const from = args.cursor === null ? 0 : Number(args.cursor);
        const all = this.notifications.filter((n) => !args.unread || n.readAt === null);
        const end = from + (args.limit as number);
        return { items: all.slice(from, end), nextCursor: end < all.length ? String(end) : null };
      }
      case "notifications.markRead":
        for (const n of this.notifications) {
          if (n.readAt === null && (args.all === true || (args.ids as string[]).includes(n.id))) n.readAt = new Date();
        }
        return { ok: true };
      case "recordings.start": {
        const id = args.id as string;
        if (!this.recordings.has(id)) this.recordings.set(id, { ...args });
        return { ok: true, capMs: 18_000_000 };
      }
      case "recordings.liveKey": {
        const key = `live-key-${this.liveKeys.length + 1}`;
        this.liveKeys.push(key);
        return { key, expiresAt: new Date(Date.now() + 3_600_000), maxSeconds: 3_600 };
      }
      case "recordings.sync": {
        // A batch lands at its base when the service holds at least that much; a base beyond
        // what it holds is not taken, and the answer tells how much it holds.
        const held = this.liveTranscripts.get(args.id as string) ?? [];
        const base = args.base as number;
        const next = base <= held.length ? [...held.slice(0, base), ...(args.segments as unknown[])] : held;
        this.liveTranscripts.set(args.id as string, next);
        return { stored: next.length };
      }
      case "recordings.finishWithoutDevice":
        return { ok: true };
      case "recordings.statuses":
        return (args.ids as string[]).map((id) => ({
          id,
          status: this.recordings.has(id) ? "recording" : null,
          deleted: !this.recordings.has(id),
        }));
      case "recordings.delete":
        return this.recordings.delete(args.id as string) ? { ok: true } : { error: "not_found" };
      case "recordings.list":
        return { items: [], nextCursor: null };
      case "recordings.get":
        return { error: "not_found" };
      default:
        return { error: "unavailable", message: `the fake service does not serve ${key}` };
    }
  }
}
