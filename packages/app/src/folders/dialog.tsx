// The folder dialog ("New folder", "Edit folder", "Delete <name>?"), shown by the frame's host when
// a screen asks the controller for it.
import { dataOr, useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { uuidv7 } from "@zuvo/contract/ids";
import { isRefusal } from "@zuvo/contract/refusal";
import { X } from "@zuvo/icons";
import { cn, ConfirmDialog, ErrorLine, PLACE_COLORS, showToast, Switch } from "@zuvo/ui";
import { useId, useState } from "react";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { folderDialog, type FolderDialogRequest } from "./controller";
import { FOLDER_ICON_NAMES, folderIcon } from "./icons";
import {
  FOLDER_DESCRIPTION_MAX,
  FOLDER_NAME_MAX,
  FOLDER_RULES_MAX,
  folderName,
  foldersKey,
  parentChoices,
  pathAfterDelete,
  ruleText,
  saveCall,
  sameRule,
  toggleRule,
  type FolderDraft,
  type FolderLite,
  type FolderRuleShown,
} from "./model";
import { addSearchTexts } from "../i18n/catalogs/search-en";

addSearchTexts();

export const FOLDER_TOAST_ID = "folders-delete";
const SAVE_TOAST_ID = "folders-save";

export function FolderDialog({ request, workspaceId }: { request: FolderDialogRequest; workspaceId: string }) {
  const organizationId = workspaceId === "personal" ? null : workspaceId;
  const { result } = useCachedData<FolderLite[]>(foldersKey(workspaceId), (c) => c.folders.list({ organizationId }) as Promise<FolderLite[]>);
  const folders = dataOr(result, [] as FolderLite[]);
  if (request.kind === "delete" && request.folder) return <DeleteFolder folder={request.folder} folders={folders} />;
  return <EditFolder request={request} folders={folders} organizationId={organizationId} />;
}

function useChanged() {
  const invalidate = useCacheInvalidate();
  return () => {
    invalidate("folders.");
    invalidate("recordings.list");
  };
}

function EditFolder({ request, folders, organizationId }: { request: FolderDialogRequest; folders: readonly FolderLite[]; organizationId: string | null }) {
  const t = useTranslator();
  const client = useClient();
  const changed = useChanged();
  const original = request.kind === "edit" ? request.folder : undefined;
  // made once per dialog: a retry creates the same folder
  const [newId] = useState(() => uuidv7());
  const [draft, setDraft] = useState<FolderDraft>(() => ({
    name: original?.name ?? "",
    icon: original?.icon ?? "folder",
    color: original?.color ?? null,
    description: original?.description ?? "",
    parentId: original ? original.parentId : (request.parentId ?? null),
    ...(original ? { rules: original.rules ?? [] } : {}),
  }));
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const ids = useId();
  const hasChildren = original ? folders.some((f) => f.parentId === original.id) : false;
  const parents = parentChoices([...folders], original?.id ?? null);
  const set = (patch: Partial<FolderDraft>) => setDraft((d) => ({ ...d, ...patch }));
  const save = async () => {
    if (folderName(draft.name) === "") return;
    const call = saveCall(draft, original ? { original } : { id: newId, organizationId });
    setBusy(true);
    setProblem(null);
    let answer: unknown;
    try {
      answer = call.method === "create" ? await client.folders.create(call.input as never) : await client.folders.update(call.input as never);
    } catch {
      answer = null;
    }
    setBusy(false);
    if (answer === null || isRefusal(answer)) {
      setProblem(t("folders.saveFailed"));
      return;
    }
    changed();
    folderDialog.close();
    const saved = answer as FolderLite;
    showToast({ id: SAVE_TOAST_ID, title: original ? t("folders.saved") : t("folders.created", saved.name) });
    if (!original) request.then?.(saved);
  };
  return (
    <ConfirmDialog
      open
      title={original ? t("folders.editTitle") : t("folders.newFolder")}
      confirmLabel={t("folders.save")}
      cancelLabel={t("common.cancel")}
      initialFocus="field"
      busy={busy}
      onConfirm={() => void save()}
      onCancel={() => !busy && folderDialog.close()}
    >
      <div className="flex flex-col gap-4 text-start" data-folder-dialog="">
        <label className="flex flex-col gap-1 text-label text-fg">
          {t("folders.name")}
          <input
            value={draft.name}
            maxLength={FOLDER_NAME_MAX}
            placeholder={t("folders.namePlaceholder")}
            onChange={(e) => set({ name: e.target.value })}
            dir="auto"
            className="rounded-item bg-field px-3 py-2 text-body"
          />
        </label>
        <fieldset className="m-0 flex flex-col gap-1 border-0 p-0">
          <legend className="mb-1 text-label text-fg">{t("folders.icon")}</legend>
          <div role="radiogroup" aria-label={t("folders.icon")} className="flex flex-wrap gap-1">
            {FOLDER_ICON_NAMES.map((name) => {
              const Icon = folderIcon(name);
              return (
                <button
                  key={name}
                  type="button"
                  role="radio"
                  aria-checked={draft.icon === name}
                  aria-label={t(`folderIcons.${name}`)}
                  title={t(`folderIcons.${name}`)}
                  onClick={() => set({ icon: name })}
                  className={cn("press flex size-8 items-center justify-center rounded-item text-soft hover:bg-hover", draft.icon === name && "bg-chip text-fg")}
                >
                  <Icon />
                </button>
              );
            })}
          </div>
        </fieldset>
        <label className="flex flex-col gap-1 text-label text-fg">
          {t("folders.colour")}
          <select value={draft.color ?? ""} onChange={(e) => set({ color: e.target.value || null })} className="rounded-item bg-field px-3 py-2 text-body">
            <option value="">{t("folders.noColour")}</option>
            {Object.keys(PLACE_COLORS).map((c) => (
              <option key={c} value={c}>
                {t(`folderColours.${c}`)}
              </option>
            ))}
          </select>
        </label>
        <label className="flex flex-col gap-1 text-label text-fg">
          {t("folders.description")}
          <span id={`${ids}-about`} className="text-meta text-muted">
            {t("folders.descriptionHint")}
          </span>
          <textarea
            value={draft.description}
            maxLength={FOLDER_DESCRIPTION_MAX}
            placeholder={t("folders.descriptionPlaceholder")}
            aria-describedby={`${ids}-about`}
            onChange={(e) => set({ description: e.target.value })}
            dir="auto"
            rows={3}
            className="rounded-item bg-field px-3 py-2 text-body"
          />
        </label>
        <label className="flex flex-col gap-1 text-label text-fg">
          {t("folders.insideField")}
          <select
            value={draft.parentId ?? ""}
            disabled={hasChildren}
            aria-describedby={hasChildren ? `${ids}-locked` : undefined}
            onChange={(e) => set({ parentId: e.target.value || null })}
            className="rounded-item bg-field px-3 py-2 text-body"
          >
            <option value="">{t("folders.atTop")}</option>
            {parents.map((f) => (
              <option key={f.id} value={f.id}>
                {f.name}
              </option>
            ))}
          </select>
          {hasChildren ? (
            <span id={`${ids}-locked`} className="text-meta text-muted">
              {t("folders.staysAtTop")}
            </span>
          ) : null}
        </label>
        {original ? <AddsByItself rules={draft.rules ?? []} onChange={(rules) => set({ rules })} /> : null}
        <ErrorLine text={problem} />
      </div>
    </ConfirmDialog>
  );
}

/** The user's places, as `me.places` answers them (the fields read here). */
interface PlaceRow {
  id: string;
  name: string;
  color?: string;
}

/** The folder's automatic filing rules: those it has, the user's places and imported files. */
function AddsByItself({ rules, onChange }: { rules: readonly FolderRuleShown[]; onChange: (rules: FolderRuleShown[]) => void }) {
  const t = useTranslator();
  const ids = useId();
  const { result } = useCachedData<PlaceRow[]>("me.places", (c) => c.me.places({}) as Promise<PlaceRow[]>);
  const places = dataOr(result, [] as PlaceRow[]);
  const full = rules.length >= FOLDER_RULES_MAX;
  const importRule: FolderRuleShown = { type: "import" };
  const imports = rules.some((r) => sameRule(r, importRule));
  return (
    <fieldset className="m-0 flex flex-col gap-2 border-0 p-0" aria-describedby={`${ids}-hint`} data-adds-by-itself="">
      <legend className="mb-1 text-label text-fg">{t("folders.addsByItself")}</legend>
      <span id={`${ids}-hint`} className="text-meta text-muted">
        {t("folders.addsByItselfHint")}
      </span>
      {rules.length === 0 ? (
        <p className="m-0 text-meta text-muted" data-no-rules="">
          {t("folders.noRules")}
        </p>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-1 p-0">
          {rules.map((rule) => {
            const text = ruleText(rule);
            const shown = t(text.key, ...text.args);
            return (
              <li key={rule.type === "place" ? `p:${rule.placeId}` : rule.type === "series" ? `s:${rule.key}` : "i"} className="flex items-center gap-2 text-body text-fg" data-rule={rule.type}>
                <span dir="auto" className="min-w-0 flex-1 truncate">
                  {shown}
                </span>
                <button
                  type="button"
                  aria-label={t("folders.stopAdding", shown)}
                  title={t("folders.stopAdding", shown)}
                  onClick={() => onChange(toggleRule(rules, rule, false))}
                  className="press flex size-7 items-center justify-center rounded-item text-soft hover:bg-hover"
                >
                  <X />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div role="group" aria-labelledby={`${ids}-at`} className="flex flex-col gap-1">
        <span id={`${ids}-at`} className="text-label text-fg">
          {t("folders.recordedAt")}
        </span>
        {result.state === "ready" && places.length === 0 ? <span className="text-meta text-muted">{t("folders.noPlaces")}</span> : null}
        <div className="flex flex-wrap gap-1">
          {places.map((place) => {
            const rule: FolderRuleShown = { type: "place", placeId: place.id, place: { name: place.name, color: place.color ?? "" } };
            const on = rules.some((r) => sameRule(r, rule));
            return (
              <button
                key={place.id}
                type="button"
                aria-pressed={on}
                disabled={!on && full}
                onClick={() => onChange(toggleRule(rules, rule, !on))}
                className={cn("press rounded-pill px-3 py-1 text-small disabled:opacity-50", on ? "bg-primary text-on-primary" : "bg-chip text-fg hover:bg-hover")}
              >
                <span dir="auto">{place.name}</span>
              </button>
            );
          })}
        </div>
      </div>
      <div className="flex items-center justify-between gap-3 text-label text-fg">
        <span>{t("folders.ruleImport")}</span>
        <Switch checked={imports} disabled={!imports && full} label={t("folders.ruleImport")} onChange={(on) => onChange(toggleRule(rules, importRule, on))} />
      </div>
    </fieldset>
  );
}

function DeleteFolder({ folder, folders }: { folder: FolderLite; folders: readonly FolderLite[] }) {
  const t = useTranslator();
  const client = useClient();
  const changed = useChanged();
  const platform = usePlatform();
  const path = platform.usePathname();
  const router = platform.useRouter();
  const [busy, setBusy] = useState(false);
  const inside = folders.filter((f) => f.parentId === folder.id).length;
  const confirm = async () => {
    setBusy(true);
    let ok = false;
    try {
      ok = !isRefusal(await client.folders.delete({ id: folder.id }));
    } catch {
      ok = false;
    }
    setBusy(false);
    folderDialog.close();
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
      open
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
      onCancel={() => !busy && folderDialog.close()}
    />
  );
}
