// "Add to folder": the workspace's folders as check items for the given recordings (checked when
// all are in it, mixed when some are). A toggle files them and toasts with an "Undo" that
// reverses only what changed.
import { dataOr, useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { Check, Folder as FolderIcon } from "@zuvo/icons";
import { PillButton, showToast } from "@zuvo/ui";
import { useEffect, useId, useRef, useState } from "react";
import { useTranslator } from "../i18n/react";
import type { Translator } from "../i18n/translator";
import { folderDialog } from "./controller";
import { foldersKey, membership, planFiling, undoCall, type FiledRecording, type FilingPlan, type FolderLite } from "./model";
import { addSearchTexts } from "../i18n/catalogs/search-en";

addSearchTexts();

export const FILING_TOAST_ID = "folders-filing";

type FileCall = FilingPlan["call"];
type FileAnswer = { ok: true; changed: number } | { error: string; message?: string };

/** The toast of a filing that went through. */
export function filingText(t: Translator, plan: FilingPlan, folder: string): string {
  const n = plan.call.recordingIds.length;
  if (plan.adding) return n === 1 ? t("folders.added", folder) : t("folders.addedN", n, folder);
  return n === 1 ? t("folders.takenOut", folder) : t("folders.tookOutN", n, folder);
}

/** Files recordings through `folders.file`; answers how the screens should react. */
export function useFiling(workspaceId: string) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const changed = () => {
    invalidate("recordings.list");
    invalidate("folders.");
  };
  const send = async (call: FileCall): Promise<"ok" | "gone" | "failed"> => {
    try {
      const answer = (await client.folders.file(call as never)) as FileAnswer;
      if (!isRefusal(answer)) return "ok";
      return answer.error === "not_found" ? "gone" : "failed";
    } catch {
      return "failed";
    }
  };
  const complain = (outcome: "gone" | "failed") => {
    if (outcome === "gone") invalidate(foldersKey(workspaceId));
    showToast({ id: FILING_TOAST_ID, tone: "error", title: outcome === "gone" ? t("folders.folderGone") : t("folders.fileFailed") });
  };
  return async (recordings: readonly FiledRecording[], folder: FolderLite, adding: boolean) => {
    const plan = planFiling(recordings, folder.id, adding);
    const outcome = await send(plan.call);
    if (outcome !== "ok") return complain(outcome);
    changed();
    const undo = undoCall(plan);
    showToast({
      id: FILING_TOAST_ID,
      title: filingText(t, plan, folder.name),
      ...(undo
        ? {
            action: {
              label: t("folders.undo"),
              onClick: () =>
                void send(undo).then((back) => {
                  if (back === "ok") changed();
                  else complain(back);
                }),
            },
          }
        : {}),
    });
  };
}

export function AddToFolder({ recordings, workspaceId, disabled }: { recordings: readonly FiledRecording[]; workspaceId: string; disabled?: boolean }) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const menuId = useId();
  const box = useRef<HTMLDivElement>(null);
  const organizationId = workspaceId === "personal" ? null : workspaceId;
  const { result } = useCachedData<FolderLite[]>(open ? foldersKey(workspaceId) : null, (c) => c.folders.list({ organizationId }) as Promise<FolderLite[]>);
  const folders = dataOr(result, [] as FolderLite[]);
  const file = useFiling(workspaceId);
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const esc = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("pointerdown", away);
    document.addEventListener("keydown", esc);
    return () => {
      document.removeEventListener("pointerdown", away);
      document.removeEventListener("keydown", esc);
    };
  }, [open]);
  // top-level folders, each followed by those inside it
  const ordered = folders.filter((f) => f.parentId === null).flatMap((top) => [top, ...folders.filter((f) => f.parentId === top.id)]);
  return (
    <div ref={box} className="relative">
      <PillButton aria-haspopup="menu" aria-expanded={open} aria-controls={open ? menuId : undefined} disabled={disabled} onClick={() => setOpen((o) => !o)}>
        {t("folders.addToFolder")}
      </PillButton>
      {open ? (
        <div id={menuId} role="menu" aria-label={t("folders.folders")} className="absolute end-0 z-20 mt-1 flex min-w-56 flex-col rounded-card bg-card p-1 shadow-quiet" data-folder-menu="">
          <p className="m-0 px-3 py-1 text-caption text-muted">{t("folders.folders")}</p>
          {result.state === "ready" && ordered.length === 0 ? <p className="m-0 px-3 py-2 text-meta text-muted">{t("folders.noFolders")}</p> : null}
          {ordered.map((folder) => {
            const state = membership(recordings, folder.id);
            return (
              <button
                key={folder.id}
                type="button"
                role="menuitemcheckbox"
                aria-checked={state === "all" ? true : state === "some" ? "mixed" : false}
                title={state === "some" ? t("folders.someIn") : undefined}
                className="press flex items-center gap-2 rounded-item px-3 py-2 text-start text-body text-fg hover:bg-hover"
                style={folder.parentId ? { paddingInlineStart: "2rem" } : undefined}
                data-folder-item={folder.id}
                onClick={() => {
                  setOpen(false);
                  void file(recordings, folder, state !== "all");
                }}
              >
                <span aria-hidden="true" className="flex size-4 items-center justify-center">
                  {state === "all" ? <Check /> : state === "some" ? "–" : null}
                </span>
                <span aria-hidden="true" className="text-soft">
                  <FolderIcon />
                </span>
                <span dir="auto" className="min-w-0 flex-1 truncate">
                  {folder.name}
                </span>
              </button>
            );
          })}
          <button
            type="button"
            role="menuitem"
            className="press flex items-center gap-2 rounded-item px-3 py-2 text-start text-body text-fg hover:bg-hover"
            onClick={() => {
              setOpen(false);
              const given = [...recordings];
              folderDialog.open({ kind: "create", workspaceId, then: (folder) => void file(given, folder, true) });
            }}
          >
            <span aria-hidden="true" className="flex size-4 items-center justify-center" />
            {t("folders.newFolderMenu")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
