// The folder page at /app/folders/<id>: the folder's header with "Edit" and "Delete folder" (the
// folder dialog), the folders inside it (top-level folders only) and its recordings by day.
import { useCachedData } from "@zuvo/api-client";
import { Folder as FolderIcon } from "@zuvo/icons";
import { PillButton, Skeleton } from "@zuvo/ui";
import { useMemo } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { useFrame } from "../frame/overlays";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { DayGroups } from "../recordings/list";
import { listItem, type RecordingRowLite } from "../recordings/model";
import { folderIcon } from "./icons";
import { folderDialog } from "./controller";
import { FolderCard, NewFolderCard } from "./folder-card";
import { foldersKey, type FolderLite } from "./model";
import { addSearchTexts } from "../i18n/catalogs/search-en";

addSearchTexts();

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
        <PillButton onClick={() => folderDialog.open({ kind: "edit", workspaceId, folder })}>{t("folders.edit")}</PillButton>
        <PillButton onClick={() => folderDialog.open({ kind: "delete", workspaceId, folder })}>{t("folders.deleteFolder")}</PillButton>
      </header>
      {folder.parentId === null ? (
        <section aria-label={t("folders.inside")} className="flex flex-col gap-2" data-folders-inside="">
          <h2 className="m-0 text-label font-medium text-muted">{t("folders.inside")}</h2>
          <ErrorBoundary name="folder.cards" fallback="section">
            <ul className="m-0 grid list-none grid-cols-[repeat(auto-fill,minmax(12rem,1fr))] gap-2 p-0">
              {children.map((child) => (
                <li key={child.id}>
                  <FolderCard folder={child} workspaceId={workspaceId} />
                </li>
              ))}
              <li>
                <NewFolderCard workspaceId={workspaceId} parentId={folder.id} />
              </li>
            </ul>
          </ErrorBoundary>
        </section>
      ) : null}
      <FolderRecordings folder={folder} workspaceId={workspaceId} organizationId={organizationId} />
    </div>
  );
}

function FolderRecordings({ folder, workspaceId, organizationId }: { folder: FolderLite; workspaceId: string; organizationId: string | null }) {
  const folderId = folder.id;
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
        <PillButton onClick={() => folderDialog.open({ kind: "edit", workspaceId, folder })}>{t("folders.edit")}</PillButton>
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
