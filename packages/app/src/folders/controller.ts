// The folder dialog's controller: any screen or menu asks for the dialog here, and the one host the
// frame mounts shows it.
import { useSyncExternalStore } from "react";
import type { FolderLite } from "./model";

export interface FolderDialogRequest {
  kind: "create" | "edit" | "delete";
  /** "personal" or an organization id (default: the frame's current workspace). */
  workspaceId?: string;
  /** Where a new folder goes (null: at the top). */
  parentId?: string | null;
  /** The folder edited or deleted. */
  folder?: FolderLite;
  /** Runs after a create went through, with the new folder. */
  then?: (folder: FolderLite) => void;
}

let current: FolderDialogRequest | null = null;
const listeners = new Set<() => void>();
const emit = () => {
  for (const l of [...listeners]) l();
};

export const folderDialog = {
  open(request: FolderDialogRequest): void {
    current = request;
    emit();
  },
  close(): void {
    current = null;
    emit();
  },
};

const subscribe = (l: () => void) => (listeners.add(l), () => void listeners.delete(l));
export function useFolderDialogRequest(): FolderDialogRequest | null {
  return useSyncExternalStore(subscribe, () => current, () => null);
}
