// Dragging recordings onto folder cards: what a dragged row carries, and what a card accepts.
import type { FiledRecording } from "./model";

/** The drag data type of recordings. */
export const RECORDING_DRAG_TYPE = "application/x-zuvo-recording";
/** The most recordings one drop files (one `folders.file` call). */
export const DROP_MAX = 100;

export interface DraggedRecording extends FiledRecording {
  title: string;
}

/**
 * What a row's drag carries: {id, title, folderIds} for the row itself, or a list of them when the
 * row is among several picked ones (then all the picked go, the dragged row first).
 */
export function dragPayload(row: DraggedRecording, picked: readonly DraggedRecording[]): string {
  const one = (r: DraggedRecording) => ({ id: r.id, title: r.title, folderIds: [...r.folderIds] });
  if (picked.length > 1 && picked.some((p) => p.id === row.id)) return JSON.stringify([one(row), ...picked.filter((p) => p.id !== row.id).map(one)]);
  return JSON.stringify(one(row));
}

/**
 * The recordings a drop carries, or null when the data is not recordings: a single {id, title,
 * folderIds} or a list of them; anything malformed (or over the limit) is refused whole, and a
 * recording named twice counts once.
 */
export function readDrop(data: string): DraggedRecording[] | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(data);
  } catch {
    return null;
  }
  const list = Array.isArray(parsed) ? parsed : [parsed];
  if (list.length === 0 || list.length > DROP_MAX) return null;
  const out: DraggedRecording[] = [];
  for (const item of list) {
    if (typeof item !== "object" || item === null) return null;
    const { id, title, folderIds } = item as Record<string, unknown>;
    if (typeof id !== "string" || id === "" || typeof title !== "string") return null;
    if (!Array.isArray(folderIds) || !folderIds.every((f) => typeof f === "string")) return null;
    if (!out.some((r) => r.id === id)) out.push({ id, title, folderIds: folderIds as string[] });
  }
  return out;
}

/** Whether a drag over a card carries recordings (the data itself can be read only on the drop). */
export const carriesRecordings = (types: readonly string[]) => types.includes(RECORDING_DRAG_TYPE);
