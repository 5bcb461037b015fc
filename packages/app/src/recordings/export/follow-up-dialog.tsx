// "Follow-up email": the service drafts it from the notes; the user edits it and copies it, opens
// it in the mail program, or has it sent to their own address and sees whether it arrived.
import { useCachedValue, useClient } from "@zuvo/api-client";
import { watchFollowUpDelivery, type FollowUpDelivery } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { ConfirmDialog, showToast } from "@zuvo/ui";
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { useTranslator } from "../../i18n/react";
import { describeRefusal } from "../../i18n/translator";
import { usePlatform } from "../../platform";
import { detailKey } from "../page-data";
import { mailLink } from "./mail";
import { Panel, primaryButton, quietButton } from "./panel";
import { addExportTexts } from "../../i18n/catalogs/export-en";

addExportTexts();

export const FOLLOW_UP_TOAST_ID = "recording-follow-up";
/** The longest email the field takes. */
export const FOLLOW_UP_BODY_MAX = 20_000;

interface Draft {
  subject: string;
  body: string;
  dir: "ltr" | "rtl";
  unnamed: number;
  sendsTo: string;
}

type Loaded = { state: "writing" } | { state: "failed"; key: string; retry: boolean } | { state: "ready"; draft: Draft };
type Sending = { state: "idle" } | { state: "sending" } | { state: "sent"; delivery: FollowUpDelivery | null } | { state: "failed"; title: string; body: string };

type Call = (input: unknown) => Promise<unknown>;

/** What the page knows of the recording: the parts a draft is written from, and whether they are being written. */
interface Written {
  status: string;
  summaryMarkdown: string | null;
  notesMarkdown: string | null;
}

/**
 * How the draft stands against the notes the page shows now: the notes are being written again;
 * they changed since the draft was asked for; or neither (also when the page knew nothing of them).
 */
export function draftStanding(asked: Written | null, now: Written | null): "rewriting" | "changed" | null {
  if (!now) return null;
  if (now.status === "writing") return "rewriting";
  if (!asked) return null;
  return asked.summaryMarkdown !== now.summaryMarkdown || asked.notesMarkdown !== now.notesMarkdown ? "changed" : null;
}
interface FollowUpClient {
  recordings: { followUp: Call; sendFollowUp: Call; followUpDelivery: Call };
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function FollowUpDialog({ recordingId, onClose }: { recordingId: string; onClose: () => void }) {
  const t = useTranslator();
  const client = useClient() as unknown as FollowUpClient;
  const platform = usePlatform();
  const [loaded, setLoaded] = useState<Loaded>({ state: "writing" });
  const [subject, setSubject] = useState("");
  const [body, setBody] = useState("");
  const [mailNote, setMailNote] = useState<"long" | "opened" | null>(null);
  const [sending, setSending] = useState<Sending>({ state: "idle" });
  const [asking, setAsking] = useState(false);
  const [missing, setMissing] = useState(false);
  const stop = useRef(new AbortController());
  const ids = { subject: useId(), body: useId() };
  // the recording as the page has it (read again there while its notes are written)
  const shown = useCachedValue<Written>(detailKey(recordingId));
  const written = shown.state === "ready" ? shown.data : null;
  const latest = useRef(written);
  latest.current = written;
  const [askedFrom, setAskedFrom] = useState<Written | null>(null);

  const load = useCallback(async () => {
    const { signal } = stop.current;
    setLoaded({ state: "writing" });
    setAskedFrom(latest.current);
    let answer: unknown;
    try {
      answer = await client.recordings.followUp({ id: recordingId });
    } catch {
      answer = null;
    }
    if (signal.aborted) return;
    if (answer === null) return setLoaded({ state: "failed", key: "recordingExport.draftFailed", retry: true });
    if (isRefusal(answer)) {
      if (answer.error === "not_found") return setLoaded({ state: "failed", key: "recordingExport.gone", retry: false });
      if (answer.error === "invalid" && answer.message?.includes("nothing to draft")) return setLoaded({ state: "failed", key: "recordingExport.nothingToDraft", retry: false });
      return setLoaded({ state: "failed", key: "recordingExport.draftFailed", retry: true });
    }
    const draft = answer as Draft;
    setSubject(draft.subject);
    setBody(draft.body.slice(0, FOLLOW_UP_BODY_MAX));
    setLoaded({ state: "ready", draft });
  }, [client, recordingId]);

  useEffect(() => {
    const controller = new AbortController();
    stop.current = controller;
    void load();
    return () => controller.abort();
  }, [load]);

  const draft = loaded.state === "ready" ? loaded.draft : null;
  const edited = draft !== null && (subject !== draft.subject || body !== draft.body.slice(0, FOLLOW_UP_BODY_MAX));
  const close = () => {
    if (edited) setAsking(true);
    else onClose();
  };

  const copy = async () => {
    const ok = await copyText(`${subject}\n\n${body}`);
    showToast({ id: FOLLOW_UP_TOAST_ID, tone: ok ? "success" : "error", title: t(ok ? "recordingExport.copied" : "recordingExport.copyFailed") });
  };

  const openInMail = async () => {
    const link = mailLink(subject, body);
    if (link.bodyLeftOut) {
      await copyText(body);
      setMailNote("long");
    } else setMailNote("opened");
    if (platform.openExternal) platform.openExternal(link.url);
    else window.location.href = link.url;
  };

  const send = async () => {
    const { signal } = stop.current;
    if (!draft || sending.state === "sending") return;
    if (subject.trim() === "" || body.trim() === "") {
      setMissing(true);
      return;
    }
    setMissing(false);
    setSending({ state: "sending" });
    let answer: unknown;
    try {
      answer = await client.recordings.sendFollowUp({ id: recordingId, subject: subject.trim(), body: body.trim() });
    } catch {
      answer = null;
    }
    if (signal.aborted) return;
    if (answer === null || isRefusal(answer)) {
      const refusal = answer as { error: string; message?: string } | null;
      const line =
        refusal?.error === "rate" ? t("recordingExport.sendRate") : refusal?.error === "not_found" ? t("recordingExport.gone") : refusal ? describeRefusal(refusal) : t("recordingExport.sendFailedBody");
      setSending({ state: "failed", title: t("recordingExport.sendFailed"), body: line });
      return;
    }
    const sentAt = Date.now();
    const sendId = (answer as { sendId: string | null }).sendId;
    setSending({ state: "sent", delivery: null });
    if (sendId === null) return;
    const delivery = await watchFollowUpDelivery(() => client.recordings.followUpDelivery({ id: recordingId, sendId }), { sentAt, stop: signal });
    if (!signal.aborted) setSending({ state: "sent", delivery });
  };

  const sendsTo = draft?.sendsTo ?? "";
  return (
    <>
      <Panel
        mark="follow-up-dialog"
        title={t("recordingExport.followUp")}
        intro={t("recordingExport.followUpIntro")}
        closeLabel={t("recordingExport.close")}
        onClose={close}
        footer={
          draft ? (
            <>
              <button type="button" className={quietButton} onClick={() => void copy()}>
                {t("recordingExport.copy")}
              </button>
              <button type="button" className={quietButton} onClick={() => void openInMail()} data-follow-up-mail="">
                {t("recordingExport.openInMail")}
              </button>
              <button type="button" className={primaryButton} disabled={sending.state === "sending"} onClick={() => void send()} data-follow-up-send="">
                {t("recordingExport.sendToMe")}
              </button>
            </>
          ) : null
        }
      >
        {loaded.state === "writing" ? (
          <p role="status" className="m-0 text-body text-soft" data-follow-up-writing="">
            {t("recordingExport.writingDraft")}
          </p>
        ) : loaded.state === "failed" ? (
          <div role="alert" className="flex flex-col items-start gap-2" data-follow-up-failed="">
            <p className="m-0 text-body">{t(loaded.key)}</p>
            {loaded.retry ? (
              <button type="button" className={quietButton} onClick={() => void load()}>
                {t("recordingExport.tryAgain")}
              </button>
            ) : null}
          </div>
        ) : (
          <div className="flex flex-col gap-3">
            <Standing standing={draftStanding(askedFrom, written)} onDraftAgain={() => void load()} />
            {loaded.draft.unnamed > 0 ? <p className="m-0 text-meta text-soft">{t("recordingExport.unnamed", loaded.draft.unnamed)}</p> : null}
            <div>
              <label htmlFor={ids.subject} className="mb-1.5 block text-meta font-medium text-soft">
                {t("recordingExport.subject")}
              </label>
              <input
                id={ids.subject}
                value={subject}
                dir={loaded.draft.dir}
                onChange={(e) => setSubject(e.currentTarget.value)}
                className="h-10 w-full rounded-item border border-line bg-card px-3 text-body text-fg"
                data-follow-up-subject=""
              />
            </div>
            <div>
              <label htmlFor={ids.body} className="mb-1.5 block text-meta font-medium text-soft">
                {t("recordingExport.email")}
              </label>
              <textarea
                id={ids.body}
                value={body}
                rows={14}
                maxLength={FOLLOW_UP_BODY_MAX}
                dir={loaded.draft.dir}
                onChange={(e) => setBody(e.currentTarget.value)}
                className="w-full resize-y rounded-item border border-line bg-card px-3 py-2 text-body text-fg"
                data-follow-up-body=""
              />
            </div>
            {mailNote ? (
              <p className="m-0 text-meta text-soft" data-follow-up-mail-note="">
                {t(mailNote === "long" ? "recordingExport.longForLink" : "recordingExport.nothingOpened")}
              </p>
            ) : null}
            <p className="m-0 text-meta text-soft">{t("recordingExport.sendToMeNote", sendsTo)}</p>
            {missing ? (
              <p role="alert" className="m-0 text-body text-record">
                {t("recordingExport.writeFirst")}
              </p>
            ) : null}
            <SendState sending={sending} email={sendsTo} />
          </div>
        )}
      </Panel>
      <ConfirmDialog
        open={asking}
        title={t("recordingExport.discardTitle")}
        description={t("recordingExport.discardText")}
        confirmLabel={t("recordingExport.discard")}
        cancelLabel={t("recordingExport.keepEditing")}
        tone="destructive"
        initialFocus="cancel"
        onConfirm={() => {
          setAsking(false);
          onClose();
        }}
        onCancel={() => setAsking(false)}
      />
    </>
  );
}

function Standing({ standing, onDraftAgain }: { standing: "rewriting" | "changed" | null; onDraftAgain: () => void }) {
  const t = useTranslator();
  if (standing === "rewriting") {
    return (
      <p role="status" className="m-0 rounded-item bg-hover p-3 text-body" data-follow-up-standing="rewriting">
        {t("recordingExport.notesRewriting")}
      </p>
    );
  }
  if (standing !== "changed") return null;
  return (
    <div role="status" className="flex flex-wrap items-center gap-2 rounded-item bg-hover p-3" data-follow-up-standing="changed">
      <p className="m-0 flex-1 text-body">{t("recordingExport.notesChanged")}</p>
      <button type="button" className={quietButton} onClick={onDraftAgain}>
        {t("recordingExport.draftAgain")}
      </button>
    </div>
  );
}

const REASONS: Record<string, string> = {
  bounced: "recordingExport.bounced",
  suppressed: "recordingExport.suppressed",
  failed: "recordingExport.sendBroke",
};

function SendState({ sending, email }: { sending: Sending; email: string }) {
  const t = useTranslator();
  if (sending.state === "failed") {
    return (
      <div role="alert" className="rounded-item bg-hover p-3" data-follow-up-state="failed">
        <p className="m-0 text-body font-semibold">{sending.title}</p>
        <p className="mt-1 mb-0 text-body text-soft">{sending.body}</p>
      </div>
    );
  }
  if (sending.state !== "sent") return null;
  const state = sending.delivery?.state ?? "pending";
  const [title, lines] =
    state === "delivered"
      ? [t("recordingExport.delivered", email), [t("recordingExport.deliveredBody")]]
      : state === "failed"
        ? [t("recordingExport.notDelivered", email), [t(REASONS[sending.delivery?.reason ?? "failed"] ?? REASONS.failed!), t("recordingExport.copyOrOpen")]]
        : [t("recordingExport.onItsWay", email), [t("recordingExport.onItsWayBody")]];
  return (
    <div role="status" className="rounded-item bg-hover p-3" data-follow-up-state={state}>
      <p className="m-0 text-body font-semibold">{title}</p>
      {lines.map((line) => (
        <p key={line} className="mt-1 mb-0 text-body text-soft">
          {line}
        </p>
      ))}
    </div>
  );
}
