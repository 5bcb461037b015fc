// "Start recording?": where the recording goes and what it records, asked before it starts.
import { ConfirmDialog, cn, showToast } from "@zuvo/ui";
import { useId, useState } from "react";
import { useTranslator } from "../i18n/react";
import { usePlatform, type LiveAdapter } from "../platform";
import { offersSound, storeMeetingChoice, storedMeetingChoice } from "./source-choice";

export interface StartDialogProps {
  /** The frame's current workspace: null for the personal space. */
  organizationId: string | null;
  workspaceName: string;
  /** Runs after a successful start instead of opening the live page. */
  then?: () => void;
  onClose: () => void;
}

const NO_INFO = () => null;

export function StartDialog({ organizationId, workspaceName, then, onClose }: StartDialogProps) {
  const t = useTranslator();
  const platform = usePlatform();
  const live = platform.live;
  const router = platform.useRouter();
  const info = ((live?.useInfo as (() => { place: string; source: string }) | undefined) ?? NO_INFO)();
  const sound = offersSound(live);
  const [meeting, setMeeting] = useState(() => storedMeetingChoice(live));
  const [busy, setBusy] = useState(false);

  const choose = (next: boolean) => {
    setMeeting(next);
    storeMeetingChoice(next);
  };

  const start = async () => {
    if (busy) return;
    setBusy(true);
    try {
      if (!live?.start) throw new Error(t("shell.startNotHere"));
      await live.start({ organizationId, meeting: sound && meeting });
    } catch (error) {
      setBusy(false);
      const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
      showToast({ tone: "error", title: t("shell.startFailed"), body: message || t("shell.tryAgainSoon"), lang: t.lang });
      return;
    }
    onClose();
    if (then) then();
    else router.push("/app/record");
  };

  const fact = (label: string, value: string) => (
    <div className="flex gap-2">
      <dt className="text-muted">{label}</dt>
      <dd className="m-0 min-w-0 truncate text-fg" title={value}>
        {value}
      </dd>
    </div>
  );

  return (
    <ConfirmDialog
      open
      title={t("shell.startTitle")}
      description={t("shell.startText")}
      facts={
        <dl className="m-0 flex flex-col gap-1" data-start-facts="">
          {fact(t("shell.factWorkspace"), workspaceName)}
          {info ? fact(t("shell.factPlace"), info.place) : null}
          {!sound && info ? fact(t("shell.factSource"), info.source) : null}
        </dl>
      }
      confirmLabel={t("shell.startConfirm")}
      cancelLabel={t("common.cancel")}
      busy={busy}
      onConfirm={() => void start()}
      onCancel={onClose}
    >
      {sound ? <SourceSwitch live={live!} meeting={meeting} onChange={choose} /> : null}
    </ConfirmDialog>
  );
}

export function SourceSwitch({ live, meeting, onChange }: { live: LiveAdapter; meeting: boolean; onChange: (meeting: boolean) => void }) {
  const t = useTranslator();
  const tab = live.meetingSound?.() === "tab";
  const label = useId();
  const options: Array<[boolean, string, string]> = [
    [false, t("shell.sourceMic"), t("shell.sourceMic")],
    [true, tab ? t("shell.sourceMicTabShort") : t("shell.sourceMicComputerShort"), tab ? t("shell.sourceMicTab") : t("shell.sourceMicComputer")],
  ];
  return (
    <div>
      <p id={label} className="mt-0 mb-1.5 text-meta font-medium text-soft">
        {t("shell.source")}
      </p>
      <div role="radiogroup" aria-labelledby={label} className="flex rounded-pill bg-chip p-[3px]">
        {options.map(([value, short, full]) => (
          <button
            key={String(value)}
            type="button"
            role="radio"
            aria-checked={meeting === value}
            aria-label={full}
            title={full}
            onClick={() => onChange(value)}
            className={cn(
              "press min-h-8 flex-1 rounded-pill px-3 py-1 text-label leading-tight",
              meeting === value ? "bg-card font-medium text-fg shadow-quiet" : "text-soft hover:text-fg",
            )}
          >
            {short}
          </button>
        ))}
      </div>
      <p className="mt-2 mb-0 text-meta text-soft" data-source-hint="">
        {meeting ? t("shell.hintComputer") : t("shell.hintMic")}
      </p>
    </div>
  );
}
