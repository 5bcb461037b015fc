// The fake's search and folder filing: `search.query` answers the hits a test set whose snippet
// holds a word of the query; folders are created, deleted (with the folders inside them) and
// restored; `folders.file` puts listed recordings into and out of folders, counting only real
// changes, and offers to file future recordings of a place when everything it added was recorded
// at one place the folder has no rule for; `folders.autoAdd` takes such a rule (and with `earlier`
// files the past recordings it matches).
import type { AutoAddOffer, Folder, FolderRule, Place, RecordingRow, SearchHit } from "@zuvo/contract";
import type { z } from "zod";

type FolderRow = z.infer<typeof Folder>;
type Row = z.infer<typeof RecordingRow>;
type Hit = z.infer<typeof SearchHit>;
type Rule = z.infer<typeof FolderRule>;
type State = { folders: FolderRow[]; recordingRows: Row[]; details: Map<string, { folderIds?: string[] }>; places: Array<z.infer<typeof Place>> };

/** Whether a recording row matches a rule (only place rules can be told from a row). */
const matches = (row: Row, rule: Rule) => rule.type === "place" && row.place?.id === rule.placeId;
const sameRule = (a: Rule, b: Rule) =>
  a.type === b.type && (a.type !== "place" || a.placeId === (b as { placeId: string }).placeId) && (a.type !== "series" || a.key === (b as { key: string }).key);

/** Counts each folder's recordings again and copies the rows' folders into the recordings' details. */
function settle(state: State, ids: readonly string[]): void {
  for (const folder of state.folders) folder.count = state.recordingRows.filter((r) => (r.folderIds ?? []).includes(folder.id)).length;
  for (const id of ids) {
    const detail = state.details.get(id);
    const row = state.recordingRows.find((r) => r.id === id);
    if (detail && row) detail.folderIds = [...(row.folderIds ?? [])];
  }
}

export class FakeSearchFolders {
  /** Every hit `search.query` can answer, each with the workspace it is in. */
  hits: Array<{ hit: Hit; organizationId: string | null }> = [];
  /** Folders `folders.delete` took away, by the deleted folder's id, for `folders.restore`. */
  deleted = new Map<string, FolderRow[]>();
  /** The inputs of `folders.update`, in order. */
  updates: Array<Record<string, unknown>> = [];
  /** What each `folders.file` call changed, in order: recordings added to or taken out of a folder. */
  filings: Array<{ added: Array<[string, string]>; removed: Array<[string, string]> }> = [];
  /** The offers `folders.file` made, in order. */
  offers: Array<z.infer<typeof AutoAddOffer>> = [];
  /** What each `folders.autoAdd` call filed, in order. */
  autoAdds: Array<{ id: string; rule: Rule; earlier: boolean; added: string[] }> = [];

  /** The answer to `key`, or undefined when it is not a method of search or folders handled here. */
  answer(key: string, args: Record<string, unknown>, state: State): unknown {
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
        if (args.rules !== undefined)
          folder.rules = (args.rules as Rule[]).map((r) => {
            if (r.type !== "place") return r;
            const place = state.places.find((p) => p.id === r.placeId);
            return { ...r, place: place ? { name: place.name, color: place.color ?? "blue" } : null };
          });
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
        settle(state, ids);
        this.filings.push(done);
        const offer = this.offerAfter(done.added, state);
        if (offer) this.offers.push(offer);
        return { ok: true, changed: done.added.length + done.removed.length, offer };
      }
      case "folders.autoAdd": {
        const folder = state.folders.find((f) => f.id === args.id);
        if (!folder) return { error: "not_found" };
        const rule = args.rule as Rule;
        if (!folder.rules.some((r) => sameRule(r, rule))) {
          if (folder.rules.length >= 10) return { error: "invalid", message: "rules: at most 10" };
          if (rule.type === "place") {
            const place = state.places.find((p) => p.id === rule.placeId);
            folder.rules.push({ ...rule, place: place ? { name: place.name, color: place.color ?? "blue" } : null });
          } else folder.rules.push(rule);
        }
        const added: string[] = [];
        if (args.earlier === true) {
          for (const row of state.recordingRows) {
            if (row.organizationId !== folder.organizationId || !matches(row, rule) || (row.folderIds ?? []).includes(folder.id)) continue;
            row.folderIds = [...(row.folderIds ?? []), folder.id];
            added.push(row.id);
          }
        }
        settle(state, added);
        this.autoAdds.push({ id: folder.id, rule, earlier: args.earlier === true, added });
        return { ok: true, added };
      }
      default:
        return undefined;
    }
  }

  /** The offer after a filing: a place all the added recordings share, when their folder has no rule for it. */
  private offerAfter(added: Array<[string, string]>, state: State): z.infer<typeof AutoAddOffer> | null {
    const folderIds = [...new Set(added.map(([, f]) => f))];
    if (folderIds.length !== 1) return null;
    const folder = state.folders.find((f) => f.id === folderIds[0])!;
    const rows = added.map(([id]) => state.recordingRows.find((r) => r.id === id)!);
    const place = rows[0]!.place;
    if (!place || rows.some((r) => r.place?.id !== place.id)) return null;
    const rule: Rule = { type: "place", placeId: place.id };
    if (folder.rules.some((r) => sameRule(r, rule))) return null;
    const earlier = state.recordingRows.filter((r) => r.organizationId === folder.organizationId && matches(r, rule) && !(r.folderIds ?? []).includes(folder.id)).length;
    return { folderId: folder.id, rule, label: place.name, earlier };
  }
}
