// The recording page's folders: the header's folder button (the folder's name, "<n> folders" or
// "Add to folder"), whose menu also moves the recording to another workspace; the chips linking to
// its folders; and the banner offering to file recordings like it by themselves.
import { dataOr, useCachedData } from "@zuvo/api-client";
import { Check } from "@zuvo/icons";
import { PillButton } from "@zuvo/ui";
import { useState } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { AddToFolder, useAutoAdd } from "../folders/add-to-folder";
import { foldersKey, offerText, type AutoAddOffer, type FolderLite } from "../folders/model";
import { WORKSPACES_KEY, type WorkspaceRow } from "../frame/workspace";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { useMoveFromMenu } from "./actions/workspace-banner";
import { addSearchTexts } from "../i18n/catalogs/search-en";

addSearchTexts();

export interface FolderedRecording {
  id: string;
  organizationId: string | null;
  folderIds?: string[];
}

/** An offer the page shows as a banner, with the folder it is about. */
export interface PageOffer {
  offer: AutoAddOffer;
  folder: FolderLite;
}

const workspaceOf = (recording: FolderedRecording) => recording.organizationId ?? "personal";

function useFolders(workspaceId: string): FolderLite[] | null {
  const organizationId = workspaceId === "personal" ? null : workspaceId;
  const { result } = useCachedData<FolderLite[]>(foldersKey(workspaceId), (c) => c.folders.list({ organizationId }) as Promise<FolderLite[]>);
  return result.state === "ready" ? result.data : null;
}

/** The recording's folders that the workspace has (a deleted one is not shown). */
function foldersOf(recording: FolderedRecording, folders: readonly FolderLite[] | null): FolderLite[] {
  const ids = recording.folderIds ?? [];
  return (folders ?? []).filter((f) => ids.includes(f.id));
}

export function FolderButton({ recording, takeOffer }: { recording: FolderedRecording; takeOffer: (offer: PageOffer) => void }) {
  const t = useTranslator();
  const workspaceId = workspaceOf(recording);
  const inside = foldersOf(recording, useFolders(workspaceId));
  const label = inside.length === 1 ? inside[0]!.name : inside.length > 1 ? t("folders.foldersN", inside.length) : t("folders.addToFolder");
  return (
    <div data-folder-button="" className="min-w-0">
      <AddToFolder
        recordings={[{ id: recording.id, folderIds: recording.folderIds ?? [] }]}
        workspaceId={workspaceId}
        label={
          <span dir="auto" className="max-w-[12rem] truncate">
            {label}
          </span>
        }
        takeOffer={(offer, folder) => takeOffer({ offer, folder })}
        more={(close) => <MoveTo recording={recording} close={close} />}
      />
    </div>
  );
}

function MoveTo({ recording, close }: { recording: FolderedRecording; close: () => void }) {
  const t = useTranslator();
  const { result } = useCachedData<WorkspaceRow[]>(WORKSPACES_KEY, (c) => c.workspaces.list({}) as Promise<WorkspaceRow[]>);
  const rows = dataOr(result, [] as WorkspaceRow[]);
  const move = useMoveFromMenu(recording);
  if (rows.length < 2) return null;
  return (
    <div role="group" aria-label={t("folders.moveTo")} className="mt-1 flex flex-col border-t border-line pt-1" data-move-to="">
      <p className="m-0 px-3 py-1 text-caption text-muted">{t("folders.moveTo")}</p>
      {rows.map((w) => {
        const here = w.organizationId === recording.organizationId;
        return (
          <button
            key={w.organizationId ?? "personal"}
            type="button"
            role="menuitemradio"
            aria-checked={here}
            className="press flex items-center gap-2 rounded-item px-3 py-2 text-start text-body text-fg hover:bg-hover"
            onClick={() => {
              close();
              if (!here) void move(w.organizationId);
            }}
          >
            <span aria-hidden="true" className="flex size-4 items-center justify-center">
              {here ? <Check /> : null}
            </span>
            <span dir="auto" className="min-w-0 flex-1 truncate">
              {w.organizationId === null ? t("shared.personal") : w.name}
            </span>
            {here ? <span className="text-meta text-muted">{t("folders.hereNow")}</span> : null}
          </button>
        );
      })}
    </div>
  );
}

/** Links to the folders the recording is in. */
export function FolderChips({ recording }: { recording: FolderedRecording }) {
  const { Link } = usePlatform();
  const inside = foldersOf(recording, useFolders(workspaceOf(recording)));
  if (inside.length === 0) return null;
  return (
    <>
      {inside.map((f) => (
        <Link
          key={f.id}
          href={`/app/folders/${encodeURIComponent(f.id)}`}
          className="press inline-flex h-6 max-w-[10rem] items-center truncate rounded-pill bg-chip px-2 text-caption text-fg hover:bg-hover"
          data-folder-chip={f.id}
        >
          <span dir="auto" className="truncate">
            {f.name}
          </span>
        </Link>
      ))}
    </>
  );
}

/**
 * "Add future recordings from <place> here?" under the header after a filing, with "Auto-add" and,
 * when earlier recordings match too, "Auto-add, and the <n> earlier".
 */
export function FolderOfferBanner({ offer, workspaceId, onDone }: { offer: PageOffer | null; workspaceId: string; onDone: () => void }) {
  if (!offer) return null;
  return (
    <ErrorBoundary name="recording.folderOffer" fallback="quiet">
      <OfferBanner offer={offer} workspaceId={workspaceId} onDone={onDone} />
    </ErrorBoundary>
  );
}

function OfferBanner({ offer, workspaceId, onDone }: { offer: PageOffer; workspaceId: string; onDone: () => void }) {
  const t = useTranslator();
  const accept = useAutoAdd(workspaceId);
  const [busy, setBusy] = useState(false);
  const text = offerText(offer.offer);
  if (!text) return null;
  const go = async (earlier: boolean) => {
    if (busy) return;
    setBusy(true);
    const ok = await accept(offer.offer, offer.folder.name, earlier);
    setBusy(false);
    if (ok) onDone();
  };
  return (
    <div role="status" className="flex flex-wrap items-center gap-3 rounded-card bg-card px-4 py-3 shadow-quiet" data-folder-offer={offer.folder.id}>
      <p dir="auto" className="m-0 min-w-0 flex-1 text-body text-soft">
        {t(text.key, ...text.args)}
      </p>
      <div className="flex shrink-0 flex-wrap gap-2">
        <PillButton disabled={busy} onClick={() => void go(false)}>
          {t("folders.autoAdd")}
        </PillButton>
        {offer.offer.earlier > 0 ? (
          <PillButton disabled={busy} onClick={() => void go(true)}>
            {t("folders.autoAddEarlier", offer.offer.earlier)}
          </PillButton>
        ) : null}
        <PillButton disabled={busy} onClick={onDone}>
          {t("common.close")}
        </PillButton>
      </div>
    </div>
  );
}
