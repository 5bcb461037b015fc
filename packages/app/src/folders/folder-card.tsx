// A folder's card (its icon, name and count, linking to its page) and the dashed "New folder" card.
// Recordings dragged from a list can be dropped on a folder's card: they are filed into it, with
// the filing's toast and its "Undo".
import { Plus } from "@zuvo/icons";
import { cn } from "@zuvo/ui";
import { useState, type DragEvent } from "react";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { useFiling } from "./add-to-folder";
import { folderDialog } from "./controller";
import { RECORDING_DRAG_TYPE, carriesRecordings, readDrop } from "./drag";
import { folderIcon } from "./icons";
import type { FolderLite } from "./model";
import { addSearchTexts } from "../i18n/catalogs/search-en";

addSearchTexts();

export function FolderCard({ folder, workspaceId }: { folder: FolderLite; workspaceId: string }) {
  const { Link } = usePlatform();
  const file = useFiling(workspaceId);
  const [over, setOver] = useState(false);
  const Icon = folderIcon(folder.icon);
  const accept = (e: DragEvent) => {
    if (!carriesRecordings([...e.dataTransfer.types])) return false;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    return true;
  };
  return (
    <Link
      href={`/app/folders/${encodeURIComponent(folder.id)}`}
      className={cn("press flex items-center gap-2 rounded-card bg-card p-3 text-fg shadow-quiet hover:bg-hover", over && "ring-2 ring-primary")}
      data-folder-card={folder.id}
      data-drop-over={over ? "" : undefined}
      onDragEnter={(e: DragEvent) => accept(e) && setOver(true)}
      onDragOver={(e: DragEvent) => void accept(e)}
      onDragLeave={(e: DragEvent) => {
        if (!(e.currentTarget as Node).contains(e.relatedTarget as Node | null)) setOver(false);
      }}
      onDrop={(e: DragEvent) => {
        setOver(false);
        if (!accept(e)) return;
        const recordings = readDrop(e.dataTransfer.getData(RECORDING_DRAG_TYPE));
        if (recordings) void file(recordings, folder, true);
      }}
    >
      <Icon />
      <span dir="auto" className="min-w-0 flex-1 truncate">
        {folder.name}
      </span>
      <span className="text-meta text-muted">{folder.count}</span>
    </Link>
  );
}

/** Opens the folder dialog on a new folder of the workspace, at the top or inside `parentId`. */
export function openNewFolder(workspaceId: string, parentId: string | null): void {
  folderDialog.open({ kind: "create", workspaceId, parentId });
}

export function NewFolderCard({ workspaceId, parentId }: { workspaceId: string; parentId: string | null }) {
  const t = useTranslator();
  return (
    <button
      type="button"
      onClick={() => openNewFolder(workspaceId, parentId)}
      className="press flex w-full items-center gap-2 rounded-card border border-dashed border-line p-3 text-muted hover:bg-hover"
      data-new-folder=""
    >
      <Plus />
      {t("folders.newFolder")}
    </button>
  );
}
