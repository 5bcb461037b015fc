// The current workspace: the one the service marks active, or the one the user picked since the
// frame appeared. A pick shows at once; the service is told behind any earlier pick, and a refusal
// or failure of the newest pick puts the previous workspace back with a toast.
import { dataOr, useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { showToast } from "@zuvo/ui";
import { useCallback, useEffect, useRef, useState } from "react";
import { describeRefusal, unreachableText } from "../i18n/translator";
import { useTranslator } from "../i18n/react";

export interface WorkspaceRow {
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

export interface WorkspaceChoice extends CurrentWorkspace {
  /** The workspaces, as `workspaces.list` answered them (empty until it has). */
  rows: readonly WorkspaceRow[];
  /** Picks "personal" or an organization id. */
  pick(workspaceId: string): void;
}

export const SWITCH_TOAST_ID = "workspace-switch";
export const WORKSPACES_KEY = "workspaces.list";

/** "personal" or the organization id, as the frame and cache keys name a workspace. */
export function workspaceKey(organizationId: string | null): string {
  return organizationId ?? "personal";
}

/** Up to two initials of a workspace's name. */
export function workspaceInitials(name: string): string {
  // the first letter or digit of each word (direction marks and punctuation are not initials)
  const words = name.split(/\s+/u).map((w) => /[\p{L}\p{N}]/u.exec(w)?.[0] ?? "").filter(Boolean);
  return words.slice(0, 2).join("").toLocaleUpperCase();
}

/** The workspace state of one frame. */
export function useWorkspaceChoice(): WorkspaceChoice {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const { result } = useCachedData<WorkspaceRow[]>(WORKSPACES_KEY, (c) => c.workspaces.list({}) as Promise<WorkspaceRow[]>);
  const rows = dataOr(result, [] as WorkspaceRow[]);
  // undefined: nothing picked since the frame appeared
  const [picked, setPicked] = useState<string | null | undefined>(undefined);
  const listed = rows.find((w) => w.active)?.organizationId ?? null;
  const current = picked === undefined ? listed : picked;
  const latest = useRef(current);
  latest.current = current;
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const serial = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const pick = useCallback(
    (workspaceId: string) => {
      const target = workspaceId === "personal" ? null : workspaceId;
      const previous = latest.current;
      if (target === previous) return;
      const mine = ++serial.current;
      latest.current = target;
      setPicked(target);
      const fail = (reason: string) => {
        if (!mounted.current || serial.current !== mine) return;
        latest.current = previous;
        setPicked(previous);
        showToast({ id: SWITCH_TOAST_ID, tone: "error", title: t("frame.switchFailed"), body: reason });
      };
      queue.current = queue.current.then(() =>
        client.workspaces.setActive({ organizationId: target }).then(
          (answer) => {
            if (isRefusal(answer)) fail(describeRefusal(answer));
            // the list's mark of the active workspace follows the service
            else if (mounted.current) invalidate(WORKSPACES_KEY);
          },
          () => fail(unreachableText()),
        ),
      );
    },
    [client, invalidate, t],
  );

  // A workspace shown (again) reads its recordings afresh: an earlier visit's lists may be old.
  const known = result.state !== "loading";
  const shown = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (!known) return;
    if (shown.current === undefined) shown.current = current;
    if (shown.current === current) return;
    shown.current = current;
    invalidate("recordings.list");
  }, [known, current, invalidate]);

  const name = current === null ? t("shared.personal") : (rows.find((w) => w.organizationId === current)?.name ?? "");
  return { organizationId: current, name, loading: result.state === "loading", rows, pick };
}
