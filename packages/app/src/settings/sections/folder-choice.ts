// Choosing folders for a webhook endpoint or a notes connection, without the screens: the order the
// folders are listed in, what a switch does to the chosen ids, and what is sent.

export interface FolderLike {
  id: string;
  parentId: string | null;
  name: string;
}

export interface FolderOption {
  id: string;
  name: string;
  /** 0 for a top folder, 1 for its subfolders, and so on. */
  depth: number;
  /** A chosen folder that is no longer among the workspace's folders. */
  gone: boolean;
}

/** A webhook endpoint names at most this many folders; a notes connection at most 100. */
export const ENDPOINT_FOLDERS_MAX = 20;
export const CONNECTION_FOLDERS_MAX = 100;

/**
 * The folders as a tree read top to bottom (each folder followed by its subfolders, siblings by
 * name), then the chosen ids that are no longer there. A folder whose parent is missing, or that
 * sits in a loop of parents, is listed at the top level rather than left out.
 */
export function folderOptions(folders: readonly FolderLike[], chosen: readonly string[] = []): FolderOption[] {
  const ids = new Set(folders.map((f) => f.id));
  const children = new Map<string | null, FolderLike[]>();
  for (const f of folders) {
    const parent = f.parentId !== null && ids.has(f.parentId) && f.parentId !== f.id ? f.parentId : null;
    children.set(parent, [...(children.get(parent) ?? []), f]);
  }
  const byName = (a: FolderLike, b: FolderLike) => a.name.localeCompare(b.name) || a.id.localeCompare(b.id);
  const out: FolderOption[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    for (const f of [...(children.get(parent) ?? [])].sort(byName)) {
      if (seen.has(f.id)) continue;
      seen.add(f.id);
      out.push({ id: f.id, name: f.name, depth, gone: false });
      walk(f.id, depth + 1);
    }
  };
  walk(null, 0);
  // folders only reachable through a loop of parents
  for (const f of [...folders].sort(byName)) {
    if (seen.has(f.id)) continue;
    seen.add(f.id);
    out.push({ id: f.id, name: f.name, depth: 0, gone: false });
    walk(f.id, 1);
  }
  for (const id of chosen) {
    if (ids.has(id) || seen.has(`gone:${id}`)) continue;
    seen.add(`gone:${id}`);
    out.push({ id, name: "", depth: 0, gone: true });
  }
  return out;
}

/** The chosen ids after switching one folder on or off; switching on past `max` changes nothing. */
export function toggleFolder(chosen: readonly string[], id: string, on: boolean, max: number): string[] {
  const without = chosen.filter((x) => x !== id);
  if (!on) return without;
  if (chosen.includes(id)) return [...chosen];
  return without.length >= max ? [...chosen] : [...without, id];
}

export type EndpointFolders = { ok: true; folderIds: string[] } | { ok: false };

/**
 * What an endpoint sends as `folderIds`: every recording is the empty list; only some folders
 * needs at least one folder that still exists (a list of deleted folders alone would never match
 * anything). Deleted folders left switched on are kept as they are.
 */
export function endpointFolders(every: boolean, chosen: readonly string[], existing: readonly string[]): EndpointFolders {
  if (every) return { ok: true, folderIds: [] };
  const folderIds = [...new Set(chosen)];
  if (!folderIds.some((id) => existing.includes(id))) return { ok: false };
  return folderIds.length > ENDPOINT_FOLDERS_MAX ? { ok: false } : { ok: true, folderIds };
}

export type SendRule = "unset" | "every" | "folders" | "manual";

/**
 * The `connectors.setConnection` change for switching a folder of "Only these folders": the first
 * folder switched on also sets the rule; null when nothing would change (already so, or the limit).
 */
export function connectionFolderChange(
  connection: { rule: SendRule; folderIds: readonly string[] },
  id: string,
  on: boolean,
): { rule?: "folders"; folderIds: string[] } | null {
  const current = connection.rule === "folders" ? connection.folderIds : [];
  const folderIds = toggleFolder(current, id, on, CONNECTION_FOLDERS_MAX);
  const same = folderIds.length === current.length && folderIds.every((x, i) => x === current[i]);
  if (same) return null;
  return connection.rule === "folders" ? { folderIds } : { rule: "folders", folderIds };
}

/**
 * The rule in force until a folder is switched on under "Only these folders": the connection's
 * own rule when it sends every recording, else only what the user sends by hand.
 */
export function ruleUntilFolders(connection: { rule: SendRule; folderIds: readonly string[] }): "every" | "manual" {
  return connection.rule === "every" ? "every" : "manual";
}
