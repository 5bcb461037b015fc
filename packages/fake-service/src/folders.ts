// The fake's search and folder filing: `search.query` answers the hits a test set whose snippet
// holds a word of the query; folders are created, deleted (with the folders inside them) and
// restored; `folders.file` puts listed recordings into and out of folders, counting only real
// changes.
import type { Folder, RecordingRow, SearchHit } from "@zuvo/contract";
import type { z } from "zod";

type FolderRow = z.infer<typeof Folder>;
type Row = z.infer<typeof RecordingRow>;
type Hit = z.infer<typeof SearchHit>;

export class FakeSearchFolders {
  /** Every hit `search.query` can answer, each with the workspace it is in. */
  hits: Array<{ hit: Hit; organizationId: string | null }> = [];
  /** Folders `folders.delete` took away, by the deleted folder's id, for `folders.restore`. */
  deleted = new Map<string, FolderRow[]>();
  /** The inputs of `folders.update`, in order. */
  updates: Array<Record<string, unknown>> = [];
  /** What each `folders.file` call changed, in order: recordings added to or taken out of a folder. */
  filings: Array<{ added: Array<[string, string]>; removed: Array<[string, string]> }> = [];

  /** The answer to `key`, or undefined when it is not a method of search or folders handled here. */
  answer(key: string, args: Record<string, unknown>, state: { folders: FolderRow[]; recordingRows: Row[] }): unknown {
    switch (key) {
      case "search.query": {
        const words = String(args.q).toLowerCase().split(/\s+/).filter(Boolean);
        const org = args.organizationId as string | null;
        return this.hits
          .filter((h) => org === "all" || h.organizationId === org)
          .filter((h) => words.some((w) => h.hit.snippet.replace(/\[\[|\]\]/g, "").toLowerCase().includes(w)))
          .slice(0, args.limit as number)
          .map((h) => h.hit);
      }
      case "folders.create": {
        if (state.folders.some((f) => f.id === args.id)) return state.folders.find((f) => f.id === args.id);
        const parent = args.parentId === null ? null : state.folders.find((f) => f.id === args.parentId);
        if (parent === undefined) return { error: "not_found", message: "parentId: no such folder" };
        if (parent && parent.parentId !== null) return { error: "invalid", message: "parentId: folders nest one level" };
        const now = new Date();
        const folder: FolderRow = {
          id: args.id as string,
          organizationId: args.organizationId as string | null,
          parentId: (args.parentId as string | null) ?? null,
          name: args.name as string,
          icon: (args.icon as string | null) ?? null,
          color: (args.color as FolderRow["color"]) ?? null,
          description: args.description as string,
          rules: [],
          count: 0,
          createdAt: now,
          updatedAt: now,
        };
        state.folders.push(folder);
        return folder;
      }
      case "folders.update": {
        const folder = state.folders.find((f) => f.id === args.id);
        if (!folder) return { error: "not_found" };
        if (args.parentId !== undefined && args.parentId !== null) {
          const parent = state.folders.find((f) => f.id === args.parentId);
          if (!parent) return { error: "not_found", message: "parentId: no such folder" };
          if (parent.parentId !== null || parent.id === folder.id || state.folders.some((f) => f.parentId === folder.id))
            return { error: "invalid", message: "parentId: folders nest one level" };
        }
        for (const k of ["name", "icon", "color", "description", "parentId"] as const) if (args[k] !== undefined) (folder as Record<string, unknown>)[k] = args[k];
        if (args.rules !== undefined) folder.rules = (args.rules as FolderRow["rules"]).map((r) => (r.type === "place" ? { ...r, place: null } : r));
        folder.updatedAt = new Date();
        this.updates.push(args);
        return folder;
      }
      case "folders.delete": {
        const folder = state.folders.find((f) => f.id === args.id);
        if (!folder) return { error: "not_found" };
        const gone = state.folders.filter((f) => f.id === folder.id || f.parentId === folder.id);
        this.deleted.set(folder.id, gone);
        state.folders.splice(0, state.folders.length, ...state.folders.filter((f) => !gone.includes(f)));
        return { ok: true, folders: gone.length - 1 };
      }
      case "folders.restore": {
        const gone = this.deleted.get(args.id as string);
        if (!gone) return { error: "not_found" };
        this.deleted.delete(args.id as string);
        state.folders.push(...gone);
        return { ok: true };
      }
      case "folders.file": {
        const add = args.add as string[];
        const remove = args.remove as string[];
        const missing = [...add, ...remove].find((id) => !state.folders.some((f) => f.id === id));
        if (missing) return { error: "not_found", message: `folder ${missing}` };
        const ids = args.recordingIds as string[];
        const unknown = ids.find((id) => !state.recordingRows.some((r) => r.id === id));
        if (unknown) return { error: "not_found", message: `recording ${unknown}` };
        const done: { added: Array<[string, string]>; removed: Array<[string, string]> } = { added: [], removed: [] };
        for (const id of ids) {
          const row = state.recordingRows.find((r) => r.id === id)!;
          const folderIds = [...(row.folderIds ?? [])];
          for (const f of remove) {
            if (!folderIds.includes(f)) continue;
            folderIds.splice(folderIds.indexOf(f), 1);
            done.removed.push([id, f]);
          }
          for (const f of add) {
            if (folderIds.includes(f)) continue;
            folderIds.push(f);
            done.added.push([id, f]);
          }
          row.folderIds = folderIds;
        }
        for (const folder of state.folders) folder.count = state.recordingRows.filter((r) => (r.folderIds ?? []).includes(folder.id)).length;
        this.filings.push(done);
        return { ok: true, changed: done.added.length + done.removed.length, offer: null };
      }
      default:
        return undefined;
    }
  }
}
