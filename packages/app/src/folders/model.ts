// Folders without the screens: which folders a recording is in, what a filing call sends and how
// its undo reverses only what changed, and where the window goes when a folder is deleted.

export interface FolderLite {
  id: string;
  organizationId: string | null;
  parentId: string | null;
  name: string;
  icon: string | null;
  color: string | null;
  description: string;
  count: number;
}

export interface FiledRecording {
  id: string;
  folderIds: readonly string[];
}

/** The cache key of a workspace's folders ("personal" or an organization id). */
export const foldersKey = (workspaceId: string) => `folders.list:${workspaceId}`;

/** Whether all, some or none of the recordings are in the folder. */
export function membership(recordings: readonly FiledRecording[], folderId: string): "all" | "some" | "none" {
  const inIt = recordings.filter((r) => r.folderIds.includes(folderId)).length;
  if (inIt === 0) return "none";
  return inIt === recordings.length ? "all" : "some";
}

export interface FilingPlan {
  /** What `folders.file` is sent. */
  call: { recordingIds: string[]; add: string[]; remove: string[] };
  /** The recordings whose folders the call changes: only these are touched by the undo. */
  changed: string[];
  folderId: string;
  adding: boolean;
}

/**
 * Putting the recordings into the folder (`adding`) or taking them out. Duplicates go; the call
 * names every recording given, and `changed` those not already as asked.
 */
export function planFiling(recordings: readonly FiledRecording[], folderId: string, adding: boolean): FilingPlan {
  const seen = new Set<string>();
  const unique = recordings.filter((r) => (seen.has(r.id) ? false : (seen.add(r.id), true)));
  const changed = unique.filter((r) => r.folderIds.includes(folderId) !== adding).map((r) => r.id);
  return {
    call: { recordingIds: unique.map((r) => r.id), add: adding ? [folderId] : [], remove: adding ? [] : [folderId] },
    changed,
    folderId,
    adding,
  };
}

/** The call that undoes a filing: the opposite move for the changed recordings only, or null when nothing changed. */
export function undoCall(plan: FilingPlan): FilingPlan["call"] | null {
  if (plan.changed.length === 0) return null;
  return {
    recordingIds: [...plan.changed],
    add: plan.adding ? [] : [plan.folderId],
    remove: plan.adding ? [plan.folderId] : [],
  };
}

/** The recordings' folders after a filing went through (for the screens' own copy until a reload). */
export function applyFiling<T extends FiledRecording>(recordings: readonly T[], call: FilingPlan["call"]): T[] {
  return recordings.map((r) => {
    if (!call.recordingIds.includes(r.id)) return r;
    const ids = r.folderIds.filter((f) => !call.remove.includes(f));
    for (const f of call.add) if (!ids.includes(f)) ids.push(f);
    return { ...r, folderIds: ids };
  });
}

/** The folder a page shows, from a path, or null. */
export function folderOfPath(path: string): string | null {
  const m = /^\/app\/folders\/([^/?#]+)$/.exec(path);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]!);
  } catch {
    return null;
  }
}

/**
 * Where the window goes after a folder was deleted: the recordings list when the current page is
 * that folder or one inside it (they went with it), otherwise nowhere (null).
 */
export function pathAfterDelete(path: string, deletedId: string, folders: readonly Pick<FolderLite, "id" | "parentId">[]): string | null {
  const open = folderOfPath(path);
  if (open === null) return null;
  if (open === deletedId) return "/app/recordings";
  const folder = folders.find((f) => f.id === open);
  return folder?.parentId === deletedId ? "/app/recordings" : null;
}

/** The top-level folders a folder may be put inside (none when it has folders inside it). */
export function parentChoices(folders: readonly FolderLite[], folderId: string | null): FolderLite[] {
  if (folderId !== null && folders.some((f) => f.parentId === folderId)) return [];
  return folders.filter((f) => f.parentId === null && f.id !== folderId);
}

/** What the folder dialog holds while it is open. */
export interface FolderDraft {
  name: string;
  icon: string;
  color: string | null;
  description: string;
  parentId: string | null;
}

export const FOLDER_NAME_MAX = 80;
export const FOLDER_DESCRIPTION_MAX = 500;

/** The name as saved: runs of white space made one space, then trimmed. */
export const folderName = (name: string) => name.replace(/\s+/g, " ").trim();

/**
 * The call that saves the dialog: `folders.create` with the id made when the dialog opened (the
 * same on a retry), or `folders.update` with the icon only when it changed.
 */
export function saveCall(
  draft: FolderDraft,
  edit: { original: FolderLite } | { id: string; organizationId: string | null },
): { method: "create" | "update"; input: Record<string, unknown> } {
  const name = folderName(draft.name);
  const description = draft.description.trim();
  if ("original" in edit) {
    const o = edit.original;
    return {
      method: "update",
      input: { id: o.id, name, color: draft.color, description, parentId: draft.parentId, ...(draft.icon !== (o.icon ?? "folder") ? { icon: draft.icon } : {}) },
    };
  }
  return { method: "create", input: { id: edit.id, organizationId: edit.organizationId, parentId: draft.parentId, name, icon: draft.icon, color: draft.color, description } };
}
