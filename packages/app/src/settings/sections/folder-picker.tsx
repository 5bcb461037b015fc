// Folder choices for a webhook endpoint (check boxes in its dialog) and for a notes connection's
// "Only these folders" (switches under its row). The folders come from the same cache the
// folders screens read.
import { useCachedData } from "@zuvo/api-client";
import { cn, Switch } from "@zuvo/ui";
import { foldersKey, type FolderLite } from "../../folders/model";
import { workspaceKey } from "../../frame/workspace";
import { useTranslator } from "../../i18n/react";
import { folderOptions, type FolderOption } from "./folder-choice";
import { Button, Row } from "./rows";
import { addIntegrationsTexts } from "../../i18n/catalogs/integrations-en";

addIntegrationsTexts();

/** A workspace's folders as options (with the chosen ones that are gone), or its loading state. */
export function useFolderOptions(organizationId: string | null, chosen: readonly string[]) {
  const { result, reload } = useCachedData<FolderLite[]>(foldersKey(workspaceKey(organizationId)), (c) => c.folders.list({ organizationId }) as Promise<FolderLite[]>);
  const folders = result.state === "ready" && Array.isArray(result.data) ? result.data : null;
  return {
    state: result.state,
    reload,
    options: folders ? folderOptions(folders, chosen) : null,
    existing: folders ? folders.map((f) => f.id) : [],
  };
}

// subfolders step in under their parent (the tree is rarely deeper than three)
const INDENTS = ["", "ps-4", "ps-8", "ps-12"];
const indent = (o: FolderOption) => INDENTS[Math.min(o.depth, INDENTS.length - 1)];

/** Check boxes, one per folder, for the endpoint dialogs. */
export function FolderChecks({
  organizationId,
  chosen,
  full,
  onToggle,
}: {
  organizationId: string | null;
  chosen: readonly string[];
  /** No more folders may be switched on. */
  full: boolean;
  onToggle: (id: string, on: boolean) => void;
}) {
  const t = useTranslator();
  const { state, options, reload } = useFolderOptions(organizationId, chosen);
  if (state === "loading") return <span className="text-meta text-soft">…</span>;
  if (!options) {
    return (
      <span className="flex items-center gap-2 text-meta text-record">
        {t("developers.foldersFailed")}
        <Button onClick={reload}>{t("sendTo.tryAgain")}</Button>
      </span>
    );
  }
  if (options.length === 0) return <span className="text-meta text-soft">{t("developers.noFolders")}</span>;
  return (
    <fieldset className="m-0 flex flex-col gap-1 border-0 p-0" data-folder-choices="">
      {options.map((o) => {
        const on = chosen.includes(o.id);
        return (
          <label key={o.id} className={cn("flex items-center gap-2 text-small", indent(o))} data-folder-choice={o.id}>
            <input type="checkbox" checked={on} disabled={!on && full} onChange={(e) => onToggle(o.id, e.target.checked)} />
            {o.gone ? <span className="text-soft">{t("developers.deletedFolder")}</span> : o.name}
          </label>
        );
      })}
    </fieldset>
  );
}

/** Switches, one per folder of one workspace, under a notes connection. */
export function FolderSwitches({
  organizationId,
  workspaceName,
  chosen,
  full,
  busy,
  onToggle,
}: {
  organizationId: string | null;
  /** Shown above the workspace's folders when the user has more than one workspace. */
  workspaceName: string | null;
  chosen: readonly string[];
  full: boolean;
  /** A change is on its way to the service: the next one waits for it. */
  busy: boolean;
  onToggle: (id: string, on: boolean) => void;
}) {
  const t = useTranslator();
  // gone folders are not told apart here: a connection's folders may lie in any workspace
  const { state, options, reload } = useFolderOptions(organizationId, []);
  if (state === "loading") return null;
  if (!options) return <Row className="ps-8" label={workspaceName ?? t("connectors.folders")} error={t("developers.foldersFailed")}><Button onClick={reload}>{t("sendTo.tryAgain")}</Button></Row>;
  if (options.length === 0) return null;
  return (
    <div data-folder-switches={workspaceKey(organizationId)}>
      {workspaceName ? <Row className="ps-8" label={<span className="font-medium">{workspaceName}</span>} /> : null}
      {options.map((o) => {
        const on = chosen.includes(o.id);
        return (
          <Row key={o.id} className="ps-8" label={<span className={cn("block", indent(o))}>{o.name}</span>}>
            <Switch checked={on} disabled={busy || (!on && full)} label={o.name} onChange={(next) => onToggle(o.id, next)} />
          </Row>
        );
      })}
    </div>
  );
}
