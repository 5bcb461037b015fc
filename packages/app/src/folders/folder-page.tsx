// The folder page at /app/folders/<id>: the folder's header, the folders inside it (top-level
// folders only) and its recordings by day; "Delete folder" asks, deletes, returns to the
// recordings list when the open page went with it, and offers "Undo".
import { dataOr, useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { Folder as FolderIcon } from "@zuvo/icons";
import { ConfirmDialog, PillButton, Skeleton, showToast } from "@zuvo/ui";
import { useMemo, useState } from "react";
import { useFrame } from "../frame/overlays";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { DayGroups } from "../recordings/list";
import { listItem, type RecordingRowLite } from "../recordings/model";
import { folderIcon } from "./icons";
import { foldersKey, pathAfterDelete, type FolderLite } from "./model";

export const FOLDER_TOAST_ID = "folders-delete";

/** The cache key of a folder's recordings. */
export const folderRecordingsKey = (folderId: string) => `recordings.list:folder:${folderId}`;

export function FolderPage({ id }: { id: string }) {
  const frame = useFrame();
  const workspaceId = frame?.workspaceId ?? "personal";
  if (frame?.workspaceLoading) return <HeaderSkeleton />;
  return <Folder key={workspaceId} id={id} workspaceId={workspaceId} />;
}

function HeaderSkeleton() {
  return (
    <div className="mx-auto flex w-full max-w-content flex-col gap-3 px-6 py-6" data-folder-state="loading">
      <Skeleton width="40%" />
      <Skeleton width="25%" />
    </div>
  );
}

function Folder({ id, workspaceId }: { id: string; workspaceId: string }) {
  const t = useTranslator();
  const { Link } = usePlatform();
  const organizationId = workspaceId === "personal" ? null : workspaceId;
  const { result, reload } = useCachedData<FolderLite[]>(foldersKey(workspaceId), (c) => c.folders.list({ organizationId }) as Promise<FolderLite[]>);
  const [asking, setAsking] = useState(false);
  if (result.state === "loading") return <HeaderSkeleton />;
  if (result.state !== "ready") {
    return (
      <div role="alert" className="mx-auto flex w-full max-w-content flex-col items-start gap-2 px-6 py-6" data-folder-state="failed">
        <p className="m-0 text-body text-fg">{t("folders.loadFailed")}</p>
        {result.state === "refused" ? <p className="m-0 text-meta text-muted">{result.text}</p> : null}
        <PillButton onClick={reload}>{t("folders.tryAgain")}</PillButton>
      </div>
    );
  }
  const folders = result.data;
  const folder = folders.find((f) => f.id === id);
  if (!folder) {
    return (
      <div className="mx-auto flex w-full max-w-content flex-col items-start gap-2 px-6 py-6" data-folder-state="missing">
        <h1 className="m-0 text-title">{t("folders.missing")}</h1>
        <p className="m-0 text-body text-muted">{t("folders.missingText")}</p>
        <Link href="/app/recordings" className="text-body text-primary">
          {t("folders.toRecordings")}
        </Link>
      </div>
    );
  }
  const parent = folder.parentId ? folders.find((f) => f.id === folder.parentId) : undefined;
  const children = folders.filter((f) => f.parentId === folder.id);
  const Icon = folderIcon(folder.icon);
  return (
    <div className="mx-auto flex w-full max-w-content flex-col gap-6 px-6 py-6" data-folder-page={folder.id}>
      <header className="flex flex-wrap items-center gap-3">
        <span aria-hidden="true" className="flex size-10 shrink-0 items-center justify-center rounded-icon bg-chip text-soft">
          <Icon />
        </span>
        <div className="min-w-0 flex-1">
          <h1 dir="auto" className="m-0 truncate text-title">
            {folder.name}
          </h1>
          {parent ? (
            <Link href={`/app/folders/${encodeURIComponent(parent.id)}`} className="text-meta text-primary" data-folder-parent="">
              {t("folders.inParent", parent.name)}
            </Link>
          ) : null}
          <p dir="auto" className="m-0 text-meta text-muted" data-folder-note="">
            {t("folders.note", parent?.name ?? null, folder.count)}
          </p>
        </div>
        <PillButton onClick={() => setAsking(true)}>{t("folders.deleteFolder")}</PillButton>
      </header>
      {folder.parentId === null && children.length > 0 ? (
        <section aria-label={t("folders.inside")} className="flex flex-col gap-2" data-folders-inside="">
          <h2 className="m-0 text-label font-medium text-muted">{t("folders.inside")}</h2>
          <ul className="m-0 grid list-none grid-cols-[repeat(auto-fill,minmax(12rem,1fr))] gap-2 p-0">
            {children.map((child) => {
              const ChildIcon = folderIcon(child.icon);
              return (
                <li key={child.id}>
                  <Link href={`/app/folders/${encodeURIComponent(child.id)}`} className="press flex items-center gap-2 rounded-card bg-card p-3 text-fg shadow-quiet hover:bg-hover" data-folder-card={child.id}>
                    <ChildIcon />
                    <span dir="auto" className="min-w-0 flex-1 truncate">
                      {child.name}
                    </span>
                    <span className="text-meta text-muted">{child.count}</span>
                  </Link>
                </li>
              );
            })}
          </ul>
        </section>
      ) : null}
      <FolderRecordings folderId={folder.id} organizationId={organizationId} />
      <DeleteFolderDialog open={asking} folder={folder} folders={folders} onClose={() => setAsking(false)} />
    </div>
  );
}

function FolderRecordings({ folderId, organizationId }: { folderId: string; organizationId: string | null }) {
  const t = useTranslator();
  const { result, reload } = useCachedData<{ items: RecordingRowLite[] }>(folderRecordingsKey(folderId), (c) =>
    c.recordings.list({ organizationId, limit: 100, cursor: null, folderId }) as Promise<{ items: RecordingRowLite[] }>,
  );
  const items = useMemo(() => (result.state === "ready" ? result.data.items.map(listItem) : []), [result]);
  let body;
  if (result.state === "loading") body = <Skeleton width="60%" />;
  else if (result.state !== "ready")
    body = (
      <div role="alert" className="flex flex-col items-start gap-2">
        <p className="m-0 text-body text-fg">{t("folders.loadFailed")}</p>
        <PillButton onClick={reload}>{t("folders.tryAgain")}</PillButton>
      </div>
    );
  else if (items.length === 0)
    body = (
      <div className="flex flex-col items-center gap-2 py-8 text-center" data-folder-state="empty">
        <span aria-hidden="true" className="text-soft">
          <FolderIcon />
        </span>
        <p className="m-0 text-body text-fg">{t("folders.empty")}</p>
        <p className="m-0 max-w-prose text-meta text-muted">{t("folders.emptyText")}</p>
      </div>
    );
  else body = <DayGroups items={items} picking={false} picked={[]} onToggle={() => {}} />;
  return (
    <section aria-label={t("folders.recordings")} className="flex flex-col gap-3">
      <h2 className="m-0 text-label font-medium text-muted">{t("folders.recordings")}</h2>
      {body}
    </section>
  );
}

function DeleteFolderDialog({ open, folder, folders, onClose }: { open: boolean; folder: FolderLite; folders: readonly FolderLite[]; onClose: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const platform = usePlatform();
  const path = platform.usePathname();
  const router = platform.useRouter();
  const [busy, setBusy] = useState(false);
  const inside = folders.filter((f) => f.parentId === folder.id).length;
  const changed = () => {
    invalidate("folders.");
    invalidate("recordings.list");
  };
  const confirm = async () => {
    setBusy(true);
    let ok = false;
    try {
      ok = !isRefusal(await client.folders.delete({ id: folder.id }));
    } catch {
      ok = false;
    }
    setBusy(false);
    onClose();
    if (!ok) {
      showToast({ id: FOLDER_TOAST_ID, tone: "error", title: t("folders.deleteFailed") });
      return;
    }
    const to = pathAfterDelete(path, folder.id, folders);
    if (to) router.replace(to);
    changed();
    showToast({
      id: FOLDER_TOAST_ID,
      title: t("folders.deleted", folder.name),
      action: {
        label: t("folders.undo"),
        onClick: () =>
          void (async () => {
            try {
              if (isRefusal(await client.folders.restore({ id: folder.id }))) throw new Error("refused");
              changed();
            } catch {
              showToast({ id: FOLDER_TOAST_ID, tone: "error", title: t("folders.restoreFailed") });
            }
          })(),
      },
    });
  };
  return (
    <ConfirmDialog
      open={open}
      title={t("folders.deleteTitle", folder.name)}
      description={
        <>
          {t("folders.deleteText")}
          {inside > 0 ? ` ${t("folders.childrenGo", inside)}` : ""}
        </>
      }
      confirmLabel={t("folders.deleteFolder")}
      cancelLabel={t("common.cancel")}
      tone="destructive"
      initialFocus="cancel"
      busy={busy}
      onConfirm={() => void confirm()}
      onCancel={() => !busy && onClose()}
    />
  );
}
