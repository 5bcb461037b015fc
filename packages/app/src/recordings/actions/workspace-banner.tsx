// Moving a recording to another workspace: the suggestion banner under the page's header ("It
// looks like a <workspace> meeting") and the move the folder button's "Move to" makes. Moves run
// one after another; a failed one says so and leaves the recording where it was.
import { dataOr, useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { PillButton, showToast } from "@zuvo/ui";
import { useCallback, useState } from "react";
import { ErrorBoundary } from "../../failure/boundary";
import { WORKSPACES_KEY, type WorkspaceRow } from "../../frame/workspace";
import { useTranslator } from "../../i18n/react";
import { attempt, splitBold, type Translator } from "../../i18n/translator";
import { addActionsTexts } from "../../i18n/catalogs/actions-en";

addActionsTexts();

export const MOVE_TOAST_ID = "recording-move";

// Every move of the application waits for the one before it.
let queue: Promise<unknown> = Promise.resolve();
function oneAfterAnother<T>(task: () => Promise<T>): Promise<T> {
  const run = queue.then(task, task);
  queue = run.catch(() => undefined);
  return run;
}

/** A workspace's name: "Personal" for null, else as `workspaces.list` has it (null while unknown). */
function workspaceName(t: Translator, rows: readonly WorkspaceRow[], organizationId: string | null): string | null {
  if (organizationId === null) return t("shared.personal");
  return rows.find((w) => w.organizationId === organizationId)?.name ?? null;
}

function useWorkspaceRows(): readonly WorkspaceRow[] {
  const { result } = useCachedData<WorkspaceRow[]>(WORKSPACES_KEY, (c) => c.workspaces.list({}) as Promise<WorkspaceRow[]>);
  return dataOr(result, [] as WorkspaceRow[]);
}

/**
 * `recordings.move` in turn with every other move; answers the failure's text or null. The lists
 * and the recording are read again after a move that went through.
 */
export function useMoveRecording(recordingId: string): (organizationId: string | null) => Promise<string | null> {
  const client = useClient();
  const invalidate = useCacheInvalidate();
  return useCallback(
    async (organizationId: string | null) => {
      const failure = await oneAfterAnother(() => attempt(() => client.recordings.move({ id: recordingId, organizationId })));
      if (failure === null) invalidate("recordings.");
      return failure;
    },
    [client, invalidate, recordingId],
  );
}

/**
 * A move from the folder button's "Move to" menu: "Moved to <name>" with "Undo" ("Couldn't move
 * it back" when that fails); a failure "Couldn't move it to <name>" with the reason.
 */
export function useMoveFromMenu(recording: { id: string; organizationId: string | null }): (organizationId: string | null) => Promise<boolean> {
  const t = useTranslator();
  const rows = useWorkspaceRows();
  const move = useMoveRecording(recording.id);
  return useCallback(
    async (to: string | null) => {
      const from = recording.organizationId;
      const name = workspaceName(t, rows, to) ?? "";
      const failure = await move(to);
      if (failure !== null) {
        showToast({ id: MOVE_TOAST_ID, tone: "error", title: t("recordingActions.moveFailed", name), body: failure });
        return false;
      }
      showToast({
        id: MOVE_TOAST_ID,
        tone: "success",
        title: t("recordingActions.moved", name),
        action: {
          label: t("recordingActions.undo"),
          onClick: () =>
            void move(from).then((back) => {
              if (back !== null) showToast({ id: MOVE_TOAST_ID, tone: "error", title: t("recordingActions.moveBackFailed"), body: back });
            }),
        },
      });
      return true;
    },
    [move, recording.organizationId, rows, t],
  );
}

/** The fields of `recordings.get` the banner reads. */
export interface BannerRecording {
  id: string;
  organizationId: string | null;
  suggestedOrganizationId?: string | null;
  placeName: string | null;
  place: { name: string } | null;
}

type Phase = { kind: "suggested" } | { kind: "kept" } | { kind: "moving"; to: string | null } | { kind: "moved"; from: string | null; to: string | null; undoing?: boolean };

/**
 * "Recorded in <current>. It looks like a <suggested> meeting…" with "Keep" and "Move to
 * <suggested>"; after the move "Moved to <suggested>." with "Undo". Shown only when the service
 * suggests another workspace the user is in.
 */
export function WorkspaceBanner({ recording }: { recording: BannerRecording }) {
  return (
    <ErrorBoundary name="recording.move" fallback="quiet">
      <SuggestionBanner recording={recording} />
    </ErrorBoundary>
  );
}

function SuggestionBanner({ recording }: { recording: BannerRecording }) {
  const t = useTranslator();
  const rows = useWorkspaceRows();
  const move = useMoveRecording(recording.id);
  const [phase, setPhase] = useState<Phase>({ kind: "suggested" });
  const suggested = recording.suggestedOrganizationId;

  const bold = (text: string) =>
    splitBold(text, (part, i) => (
      <b key={i} className="font-semibold text-fg">
        {part}
      </b>
    ));

  if (phase.kind === "moved") {
    const name = workspaceName(t, rows, phase.to) ?? "";
    const undo = async () => {
      if (phase.undoing) return;
      setPhase({ ...phase, undoing: true });
      const failure = await move(phase.from);
      if (failure !== null) {
        showToast({ id: MOVE_TOAST_ID, tone: "error", title: t("recordingActions.moveBackFailed"), body: failure });
        setPhase(phase);
        return;
      }
      setPhase({ kind: "kept" });
    };
    return (
      <Banner text={bold(t("recordingActions.movedBanner", name))} state="moved">
        <PillButton disabled={phase.undoing} onClick={() => void undo()}>
          {t("recordingActions.undo")}
        </PillButton>
      </Banner>
    );
  }
  if (phase.kind === "kept" || suggested === undefined || suggested === null || suggested === recording.organizationId) return null;
  const current = workspaceName(t, rows, recording.organizationId);
  const target = workspaceName(t, rows, suggested);
  if (current === null || target === null) return null;
  const place = recording.place?.name || recording.placeName;
  const text = place ? t("recordingActions.suggestionAt", current, target, place) : t("recordingActions.suggestionWhen", current, target);
  const busy = phase.kind === "moving";

  const moveThere = async () => {
    if (busy) return;
    const from = recording.organizationId;
    setPhase({ kind: "moving", to: suggested });
    const failure = await move(suggested);
    if (failure !== null) {
      showToast({ id: MOVE_TOAST_ID, tone: "error", title: t("recordingActions.moveFailed", target), body: failure });
      setPhase({ kind: "suggested" });
      return;
    }
    setPhase({ kind: "moved", from, to: suggested });
  };

  return (
    <Banner text={bold(text)} state="suggested">
      <PillButton disabled={busy} onClick={() => setPhase({ kind: "kept" })}>
        {t("recordingActions.keep")}
      </PillButton>
      <PillButton disabled={busy} onClick={() => void moveThere()}>
        {t("recordingActions.moveTo", target)}
      </PillButton>
    </Banner>
  );
}

function Banner({ text, state, children }: { text: React.ReactNode; state: string; children: React.ReactNode }) {
  return (
    <div role="status" className="flex flex-wrap items-center gap-3 rounded-card bg-card px-4 py-3 shadow-quiet" data-workspace-banner={state}>
      <p className="m-0 min-w-0 flex-1 text-body text-soft" dir="auto">
        {text}
      </p>
      <div className="flex shrink-0 gap-2">{children}</div>
    </div>
  );
}
