// "Add to folder": the workspace's folders as check items for the given recordings (checked when
// all are in it, mixed when some are). A toggle files them and toasts with an "Undo" that
// reverses only what changed.
import { dataOr, useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { Check, Folder as FolderIcon } from "@zuvo/icons";
import { PillButton, showToast } from "@zuvo/ui";
import { useId, useRef, useState, type ReactNode } from "react";
import { useTranslator } from "../i18n/react";
import type { Translator } from "../i18n/translator";
import { folderDialog } from "./controller";
import {
  autoAddUndo,
  foldersKey,
  membership,
  offerText,
  planFiling,
  ruleToSend,
  undoCall,
  type AutoAddOffer,
  type FiledRecording,
  type FilingPlan,
  type FolderLite,
  type FolderRuleShown,
} from "./model";
import { addSearchTexts } from "../i18n/catalogs/search-en";
import { useDismiss } from "../recordings/dismiss";

addSearchTexts();

export const FILING_TOAST_ID = "folders-filing";
export const OFFER_TOAST_ID = "folders-offer";

type FileCall = FilingPlan["call"];
type FileAnswer = { ok: true; changed: number; offer?: AutoAddOffer | null } | { error: string; message?: string };

/** The toast of a filing that went through. */
export function filingText(t: Translator, plan: FilingPlan, folder: string): string {
  const n = plan.call.recordingIds.length;
  if (plan.adding) return n === 1 ? t("folders.added", folder) : t("folders.addedN", n, folder);
  return n === 1 ? t("folders.takenOut", folder) : t("folders.tookOutN", n, folder);
}

/** After a filing: the offer the service made, handed over instead of shown as a toast. */
export type OfferTaker = (offer: AutoAddOffer, folder: FolderLite) => void;

/** Files recordings through `folders.file`; answers how the screens should react. */
export function useFiling(workspaceId: string, takeOffer?: OfferTaker) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const acceptOffer = useAutoAdd(workspaceId);
  const changed = () => {
    invalidate("recordings.");
    invalidate("folders.");
  };
  const send = async (call: FileCall): Promise<{ outcome: "ok"; offer: AutoAddOffer | null } | { outcome: "gone" | "failed" }> => {
    try {
      const answer = (await client.folders.file(call as never)) as FileAnswer;
      if (!isRefusal(answer)) return { outcome: "ok", offer: answer.offer ?? null };
      return { outcome: answer.error === "not_found" ? "gone" : "failed" };
    } catch {
      return { outcome: "failed" };
    }
  };
  const complain = (outcome: "gone" | "failed") => {
    if (outcome === "gone") invalidate(foldersKey(workspaceId));
    showToast({ id: FILING_TOAST_ID, tone: "error", title: outcome === "gone" ? t("folders.folderGone") : t("folders.fileFailed") });
  };
  const offerToast = (offer: AutoAddOffer, folder: FolderLite) => {
    const text = offerText(offer);
    if (!text) return;
    showToast({
      id: OFFER_TOAST_ID,
      title: t(text.key, ...text.args),
      action: { label: t("folders.autoAdd"), onClick: () => void acceptOffer(offer, folder.name, false) },
    });
  };
  return async (recordings: readonly FiledRecording[], folder: FolderLite, adding: boolean) => {
    const plan = planFiling(recordings, folder.id, adding);
    const done = await send(plan.call);
    if (done.outcome !== "ok") return complain(done.outcome);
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
                  if (back.outcome === "ok") changed();
                  else complain(back.outcome);
                }),
            },
          }
        : {}),
    });
    // an offer is about what was just put in the folder
    if (done.offer && adding && done.offer.folderId === folder.id) {
      if (takeOffer) takeOffer(done.offer, folder);
      else offerToast(done.offer, folder);
    }
  };
}

/**
 * Accepting an offer: `folders.autoAdd`, then "<folder> adds them by itself now" (with how many
 * earlier recordings it filed) and "Undo", which takes the rule off the folder again (unless the
 * folder had it before) and the recordings it filed out again.
 */
export function useAutoAdd(workspaceId: string) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const organizationId = workspaceId === "personal" ? null : workspaceId;
  const changed = () => {
    invalidate("recordings.");
    invalidate("folders.");
  };
  const rulesOf = async (folderId: string): Promise<FolderRuleShown[] | null> => {
    const folders = (await client.folders.list({ organizationId })) as FolderLite[];
    const folder = folders.find((f) => f.id === folderId);
    return folder ? (folder.rules ?? []) : null;
  };
  const undo = async (offer: AutoAddOffer, before: readonly FolderRuleShown[], added: readonly string[]) => {
    try {
      const now = await rulesOf(offer.folderId);
      if (now === null) throw new Error("the folder is gone");
      const calls = autoAddUndo(offer.folderId, offer.rule, before, now, added);
      if (calls.update && isRefusal(await client.folders.update(calls.update as never))) throw new Error("refused");
      for (const call of calls.file) if (isRefusal(await client.folders.file(call as never))) throw new Error("refused");
      changed();
    } catch {
      changed();
      showToast({ id: OFFER_TOAST_ID, tone: "error", title: t("folders.saveFailed") });
    }
  };
  return async (offer: AutoAddOffer, folderName: string, earlier: boolean): Promise<boolean> => {
    let added: string[];
    let before: FolderRuleShown[] = [];
    try {
      before = (await rulesOf(offer.folderId).catch(() => null)) ?? [];
      const answer: unknown = await client.folders.autoAdd({ id: offer.folderId, rule: ruleToSend(offer.rule), earlier } as never);
      if (isRefusal(answer)) throw new Error("refused");
      added = (answer as { added: string[] }).added;
    } catch {
      showToast({ id: OFFER_TOAST_ID, tone: "error", title: t("folders.autoAddFailed") });
      return false;
    }
    changed();
    showToast({
      id: OFFER_TOAST_ID,
      tone: "success",
      title: added.length > 0 ? t("folders.autoAddOnN", folderName, added.length) : t("folders.autoAddOn", folderName),
      action: { label: t("folders.undo"), onClick: () => void undo(offer, before, added) },
    });
    return true;
  };
}

export interface AddToFolderProps {
  recordings: readonly FiledRecording[];
  workspaceId: string;
  disabled?: boolean;
  /** The button's text (default "Add to folder"). */
  label?: ReactNode;
  /** More of the menu after the folders (given a function that closes the menu). */
  more?: (close: () => void) => ReactNode;
  /** Takes an offer the service makes after a filing (default: a toast with "Auto-add"). */
  takeOffer?: OfferTaker;
}

export function AddToFolder({ recordings, workspaceId, disabled, label, more, takeOffer }: AddToFolderProps) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const menuId = useId();
  const box = useRef<HTMLDivElement>(null);
  const organizationId = workspaceId === "personal" ? null : workspaceId;
  const { result } = useCachedData<FolderLite[]>(open ? foldersKey(workspaceId) : null, (c) => c.folders.list({ organizationId }) as Promise<FolderLite[]>);
  const folders = dataOr(result, [] as FolderLite[]);
  const file = useFiling(workspaceId, takeOffer);
  useDismiss(open, box, () => setOpen(false));
  // top-level folders, each followed by those inside it
  const ordered = folders.filter((f) => f.parentId === null).flatMap((top) => [top, ...folders.filter((f) => f.parentId === top.id)]);
  return (
    <div ref={box} className="relative">
      <PillButton aria-haspopup="menu" aria-expanded={open} aria-controls={open ? menuId : undefined} disabled={disabled} onClick={() => setOpen((o) => !o)}>
        {label ?? t("folders.addToFolder")}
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
          {more?.(() => setOpen(false))}
        </div>
      ) : null}
    </div>
  );
}
