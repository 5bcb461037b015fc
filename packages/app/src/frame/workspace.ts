import { dataOr, useCachedData } from "@zuvo/api-client";
import { useTranslator } from "../i18n/react";

interface WorkspaceRow {
  name: string;
  active: boolean;
  organizationId: string | null;
}

export interface CurrentWorkspace {
  /** null for the personal space. */
  organizationId: string | null;
  name: string;
  loading: boolean;
}

/** The workspace that `workspaces.list` marks active; the personal space when none is. */
export function useCurrentWorkspace(): CurrentWorkspace {
  const t = useTranslator();
  const { result } = useCachedData("workspaces.list", (client) => client.workspaces.list({}));
  const rows = dataOr(result, []) as WorkspaceRow[];
  const active = rows.find((w) => w.active && w.organizationId !== null);
  return active
    ? { organizationId: active.organizationId, name: active.name, loading: false }
    : { organizationId: null, name: t("shared.personal"), loading: result.state === "loading" };
}
