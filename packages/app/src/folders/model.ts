// Folders without the screens: which folders a recording is in, what a filing call sends and how
// its undo reverses only what changed, where the window goes when a folder is deleted, and the
// automatic filing rules and the offers the service makes after a filing.
import { addSearchTexts } from "../i18n/catalogs/search-en";

addSearchTexts();

export interface FolderLite {
  id: string;
  organizationId: string | null;
  parentId: string | null;
  name: string;
  icon: string | null;
  color: string | null;
  description: string;
  count: number;
  /** Its automatic filing rules (as `folders.list` shows them). */
  rules?: FolderRuleShown[];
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
  /** The automatic filing rules (edits only). */
  rules?: FolderRuleShown[];
}

export const FOLDER_NAME_MAX = 80;
export const FOLDER_DESCRIPTION_MAX = 500;

/** The name as saved: runs of white space made one space, then trimmed. */
export const folderName = (name: string) => name.replace(/\s+/g, " ").trim();

/**
 * The call that saves the dialog: `folders.create` with the id made when the dialog opened (the
 * same on a retry), or `folders.update` with the icon and the rules only when they changed.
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
      input: {
        id: o.id,
        name,
        color: draft.color,
        description,
        parentId: draft.parentId,
        ...(draft.icon !== (o.icon ?? "folder") ? { icon: draft.icon } : {}),
        ...(draft.rules && rulesChanged(o.rules ?? [], draft.rules) ? { rules: draft.rules.map(ruleToSend) } : {}),
      },
    };
  }
  return { method: "create", input: { id: edit.id, organizationId: edit.organizationId, parentId: draft.parentId, name, icon: draft.icon, color: draft.color, description } };
}

/** An automatic filing rule, as sent. */
export type FolderRule = { type: "series"; key: string; title: string } | { type: "place"; placeId: string } | { type: "import" };

/** A rule as the service shows it: a place rule names its place (null once the place was deleted). */
export type FolderRuleShown =
  | { type: "series"; key: string; title: string }
  | { type: "place"; placeId: string; place: { name: string; color: string } | null }
  | { type: "import" };

/** What the service offers after a filing: file future (and `earlier` past) recordings of the kind here. */
export interface AutoAddOffer {
  folderId: string;
  rule: FolderRule;
  label: string | null;
  earlier: number;
}

export const FOLDER_RULES_MAX = 10;
/** At most this many recordings go in one `folders.file` call. */
export const RECORDINGS_PER_CALL = 100;

/** Whether two rules file the same recordings (a series by its key, a place by its id). */
export function sameRule(a: FolderRule | FolderRuleShown, b: FolderRule | FolderRuleShown): boolean {
  if (a.type === "series" && b.type === "series") return a.key === b.key;
  if (a.type === "place" && b.type === "place") return a.placeId === b.placeId;
  return a.type === "import" && b.type === "import";
}

/** A rule as it is sent back (without what the service adds to show it). */
export function ruleToSend(rule: FolderRule | FolderRuleShown): FolderRule {
  if (rule.type === "series") return { type: "series", key: rule.key, title: rule.title };
  if (rule.type === "place") return { type: "place", placeId: rule.placeId };
  return { type: "import" };
}

/** The rules with `rule` switched on or off; switching on past the limit changes nothing. */
export function toggleRule<R extends FolderRule | FolderRuleShown>(rules: readonly R[], rule: R, on: boolean): R[] {
  const has = rules.some((r) => sameRule(r, rule));
  if (on === has) return [...rules];
  if (!on) return rules.filter((r) => !sameRule(r, rule));
  return rules.length >= FOLDER_RULES_MAX ? [...rules] : [...rules, rule];
}

/** Whether the rules differ from those the folder had (order aside). */
export function rulesChanged(before: readonly (FolderRule | FolderRuleShown)[], after: readonly (FolderRule | FolderRuleShown)[]): boolean {
  return before.length !== after.length || before.some((r) => !after.some((a) => sameRule(a, r)));
}

/** How a rule reads in "Adds by itself": the text key and its argument. */
export function ruleText(rule: FolderRuleShown): { key: string; args: string[] } {
  if (rule.type === "series") return { key: "folders.ruleSeries", args: [rule.title] };
  if (rule.type === "place") return rule.place ? { key: "folders.rulePlace", args: [rule.place.name] } : { key: "folders.rulePlaceGone", args: [] };
  return { key: "folders.ruleImport", args: [] };
}

/**
 * The question an offer asks: the text key and its argument, or null when there is nothing to name
 * (a place or series offer without a name).
 */
export function offerText(offer: AutoAddOffer): { key: string; args: string[] } | null {
  const rule = offer.rule;
  if (rule.type === "import") return { key: "folders.offerImport", args: [] };
  const name = (offer.label ?? (rule.type === "series" ? rule.title : "")).trim();
  if (name === "") return null;
  return rule.type === "place" ? { key: "folders.offerPlace", args: [name] } : { key: "folders.offerSeries", args: [name] };
}

/** Splits recording ids into calls the service takes (at most 100 recordings each). */
export function inCalls(ids: readonly string[]): string[][] {
  const out: string[][] = [];
  for (let i = 0; i < ids.length; i += RECORDINGS_PER_CALL) out.push(ids.slice(i, i + RECORDINGS_PER_CALL));
  return out;
}

/**
 * What undoing an accepted offer sends: the folder's rules without the accepted one (null when the
 * folder had that rule before, so nothing changed there), and the recordings it filed taken out
 * again in calls of at most 100.
 */
export function autoAddUndo(
  folderId: string,
  rule: FolderRule,
  rulesBefore: readonly (FolderRule | FolderRuleShown)[],
  rulesNow: readonly (FolderRule | FolderRuleShown)[],
  added: readonly string[],
): { update: { id: string; rules: FolderRule[] } | null; file: Array<{ recordingIds: string[]; add: string[]; remove: string[] }> } {
  const hadIt = rulesBefore.some((r) => sameRule(r, rule));
  return {
    update: hadIt ? null : { id: folderId, rules: rulesNow.filter((r) => !sameRule(r, rule)).map(ruleToSend) },
    file: inCalls([...new Set(added)]).map((recordingIds) => ({ recordingIds, add: [], remove: [folderId] })),
  };
}
