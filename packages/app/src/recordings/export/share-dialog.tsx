// "Share": the recording's link (made when there is none), who can open it, the people added to a
// private link, stopping it, and the languages the link offers.
import { useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { TRANSLATION_LANGUAGES, translationLanguage } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { ConfirmDialog, PillButton, cn, showToast } from "@zuvo/ui";
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { useTranslator } from "../../i18n/react";
import { describeRefusal } from "../../i18n/translator";
import { availableNoteProviders } from "../../settings/sections/connector-logic";
import { Panel, primaryButton, quietButton } from "./panel";
import { SendTo, type SendToClient } from "./send-to";
import { addExportTexts } from "../../i18n/catalogs/export-en";
import { addIntegrationsTexts } from "../../i18n/catalogs/integrations-en";
import { useLoad } from "./use-load";

addIntegrationsTexts();

addExportTexts();

export const SHARE_TOAST_ID = "recording-share";
/** Translations being made are looked at this often. */
export const SHARE_LANGUAGES_POLL_MS = 3_000;

interface Person {
  userId: string;
  name: string;
  email: string;
}
export interface ShareRecord {
  id: string;
  recordingId: string;
  url: string;
  access: "public" | "private";
  people: Person[];
}
interface LanguageRow {
  language: string;
  status: "queued" | "working" | "ready" | "failed";
}

type Call = (input: unknown) => Promise<unknown>;
interface ShareClient {
  shares: { get: Call; create: Call; setAccess: Call; add: Call; remove: Call; stop: Call };
  translations: { list: Call; request: Call; remove: Call };
  connectors: SendToClient["connectors"] & { available: Call };
}

type Loaded = { state: "loading" } | { state: "offline" } | { state: "failed" } | { state: "ready"; share: ShareRecord };

/**
 * What adding `email` to `share` should do before any call: null to ask the service, or the
 * name of the person who can open it already (compared without case and outer blanks).
 */
export function alreadyAdded(share: Pick<ShareRecord, "people">, email: string): string | null {
  const wanted = email.trim().toLowerCase();
  const found = share.people.find((p) => p.email.trim().toLowerCase() === wanted);
  return found ? found.name || found.email : null;
}

const languageName = (code: string) => translationLanguage(code)?.english ?? code;

export function ShareButton({ recordingId }: { recordingId: string }) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  return (
    <>
      <PillButton onClick={() => setOpen(true)} className="bg-primary text-on-primary hover:bg-primary" data-share-button="">
        {t("recordingShare.share")}
      </PillButton>
      {open ? <ShareDialog recordingId={recordingId} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

export function ShareDialog({ recordingId, onClose }: { recordingId: string; onClose: () => void }) {
  const t = useTranslator();
  const client = useClient() as unknown as ShareClient;
  const invalidate = useCacheInvalidate();
  const { result: me } = useCachedData<{ id: string; name: string; email: string }>("me.get", (c) => c.me.get({}) as Promise<{ id: string; name: string; email: string }>);
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const [tab, setTab] = useState<"who" | "languages" | "send">("who");
  const [canSend, setCanSend] = useState(false);
  const [email, setEmail] = useState("");
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [stopping, setStopping] = useState(false);
  const alive = useRef(true);
  const ids = { link: useId(), email: useId() };

  const load = useCallback(async () => {
    if (typeof navigator !== "undefined" && navigator.onLine === false) return setLoaded({ state: "offline" });
    setLoaded({ state: "loading" });
    try {
      let share = await client.shares.get({ recordingId });
      if (share === null) share = await client.shares.create({ recordingId });
      if (!alive.current) return;
      setLoaded(share === null || isRefusal(share) ? { state: "failed" } : { state: "ready", share: share as ShareRecord });
    } catch {
      if (alive.current) setLoaded({ state: "failed" });
    }
  }, [client, recordingId]);

  useLoad(load, alive);

  // "Send to" is offered only where a notes service can be connected
  useEffect(() => {
    let live = true;
    client.connectors.available({}).then(
      (answer) => live && setCanSend(availableNoteProviders(answer).size > 0),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [client]);

  const share = loaded.state === "ready" ? loaded.share : null;
  const put = (next: ShareRecord) => alive.current && setLoaded({ state: "ready", share: next });

  /** A change of the share: its answer replaces the shown one; a refusal's text is said. */
  const change = async (call: () => Promise<unknown>): Promise<{ share: ShareRecord } | { refusal: { error: string; message?: string } } | null> => {
    try {
      const answer = await call();
      if (isRefusal(answer)) return { refusal: answer };
      put(answer as ShareRecord);
      return { share: answer as ShareRecord };
    } catch {
      return null;
    }
  };

  const copy = async () => {
    if (!share) return;
    try {
      await navigator.clipboard.writeText(share.url);
      showToast({ id: SHARE_TOAST_ID, tone: "success", title: t("recordingShare.linkCopied") });
    } catch {
      showToast({ id: SHARE_TOAST_ID, tone: "error", title: t("recordingShare.couldntShare"), body: t("recordingShare.copyRefused") });
    }
  };

  const setAccess = async (access: ShareRecord["access"]) => {
    if (!share || share.access === access) return;
    put({ ...share, access });
    const done = await change(() => client.shares.setAccess({ id: share.id, access }));
    if (!done || "refusal" in done) void load();
  };

  const add = async () => {
    if (!share || busy || email.trim() === "") return;
    const there = alreadyAdded(share, email);
    if (there !== null) return setNote(t("recordingShare.alreadyThere", there));
    setNote(null);
    setBusy(true);
    const wanted = email.trim();
    const done = await change(() => client.shares.add({ id: share.id, email: wanted }));
    setBusy(false);
    if (done === null) return setNote(t("recordingShare.unreachable"));
    if ("refusal" in done) {
      const { error, message } = done.refusal;
      if (error === "not_found" || error === "invalid") setNote(t(message?.includes("own") ? "recordingShare.ownEmail" : "recordingShare.noSuchPerson"));
      else setNote(describeRefusal(done.refusal));
      return;
    }
    setEmail("");
    const person = done.share.people.find((p) => p.email.toLowerCase() === wanted.toLowerCase());
    showToast({ id: SHARE_TOAST_ID, tone: "success", title: t("recordingShare.added", person?.name || wanted) });
  };

  const remove = async (person: Person) => {
    if (!share) return;
    const done = await change(() => client.shares.remove({ id: share.id, userId: person.userId }));
    if (!done || "refusal" in done) showToast({ id: SHARE_TOAST_ID, tone: "error", title: t("recordingShare.failed"), body: done ? describeRefusal(done.refusal) : t("recordingShare.unreachable") });
  };

  const stop = async () => {
    if (!share) return;
    let failure: string | null = null;
    try {
      const answer = await client.shares.stop({ id: share.id });
      if (isRefusal(answer) && answer.error !== "not_found") failure = describeRefusal(answer);
    } catch {
      failure = t("recordingShare.unreachable");
    }
    setStopping(false);
    if (failure !== null) {
      showToast({ id: SHARE_TOAST_ID, tone: "error", title: t("recordingShare.failed"), body: failure });
      return;
    }
    showToast({ id: SHARE_TOAST_ID, tone: "success", title: t("recordingShare.stopped") });
    invalidate("shares.");
    onClose();
  };

  const profile = me.state === "ready" ? me.data : null;
  return (
    <>
      <Panel
        mark="share-dialog"
        title={t("recordingShare.share")}
        closeLabel={t("recordingExport.close")}
        onClose={onClose}
        footer={
          share ? (
            <button type="button" className={cn(quietButton, "me-auto text-record")} onClick={() => setStopping(true)} data-share-stop="">
              {t("recordingShare.stop")}
            </button>
          ) : null
        }
      >
        {loaded.state === "loading" ? (
          <p role="status" className="m-0 text-body text-soft">
            {t("recordingShare.making")}
          </p>
        ) : loaded.state === "offline" || loaded.state === "failed" ? (
          <div role="alert" className="flex flex-col items-start gap-2" data-share-failed="">
            <p className="m-0 text-body">{t(loaded.state === "offline" ? "recordingShare.offline" : "recordingShare.unreachable")}</p>
            <button type="button" className={quietButton} onClick={() => void load()}>
              {t("recordingShare.tryAgain")}
            </button>
          </div>
        ) : (
          <div className="flex gap-4">
            <div role="tablist" aria-orientation="vertical" className="flex shrink-0 flex-col gap-1">
              {(canSend ? (["who", "languages", "send"] as const) : (["who", "languages"] as const)).map((name) => (
                <button
                  key={name}
                  type="button"
                  role="tab"
                  aria-selected={tab === name}
                  className={cn("press rounded-item px-3 py-1.5 text-start text-small", tab === name ? "bg-hover font-semibold" : "text-soft hover:bg-hover")}
                  onClick={() => setTab(name)}
                  data-share-tab={name}
                >
                  {t(name === "who" ? "recordingShare.whoCanOpen" : name === "send" ? "sendTo.tab" : "recordingShare.languages")}
                </button>
              ))}
            </div>
            <div role="tabpanel" className="flex min-w-0 flex-1 flex-col gap-3">
              {tab === "send" ? (
                <SendTo recordingId={recordingId} client={client} onClose={onClose} />
              ) : tab === "languages" ? (
                <Languages recordingId={recordingId} client={client} />
              ) : (
                <>
                  <div className="flex gap-2">
                    <label htmlFor={ids.link} className="sr-only">
                      {t("recordingShare.link")}
                    </label>
                    <input id={ids.link} readOnly value={loaded.share.url} dir="ltr" className="h-9 min-w-0 flex-1 rounded-item border border-line bg-card px-2 text-small text-fg" data-share-url="" />
                    <button type="button" className={primaryButton} onClick={() => void copy()}>
                      {t("recordingShare.copyLink")}
                    </button>
                  </div>
                  <div role="radiogroup" aria-label={t("recordingShare.whoCanOpen")} className="flex flex-col gap-2">
                    {(["public", "private"] as const).map((access) => (
                      <button
                        key={access}
                        type="button"
                        role="radio"
                        aria-checked={loaded.share.access === access}
                        className={cn("press flex flex-col items-start rounded-item border p-2 text-start", loaded.share.access === access ? "border-primary" : "border-line hover:bg-hover")}
                        onClick={() => void setAccess(access)}
                        data-share-access={access}
                      >
                        <span className="text-body">{t(access === "public" ? "recordingShare.anyone" : "recordingShare.people")}</span>
                        <span className="text-meta text-soft">{t(access === "public" ? "recordingShare.anyoneHint" : "recordingShare.peopleHint")}</span>
                      </button>
                    ))}
                  </div>
                  {loaded.share.access === "private" ? (
                    <>
                      <form
                        className="flex gap-2"
                        onSubmit={(e) => {
                          e.preventDefault();
                          void add();
                        }}
                      >
                        <label htmlFor={ids.email} className="sr-only">
                          {t("recordingShare.addPeople")}
                        </label>
                        <input
                          id={ids.email}
                          type="email"
                          value={email}
                          maxLength={320}
                          placeholder={t("recordingShare.addPeople")}
                          onChange={(e) => setEmail(e.currentTarget.value)}
                          className="h-9 min-w-0 flex-1 rounded-item border border-line bg-card px-2 text-body text-fg"
                          data-share-email=""
                        />
                        <button type="submit" className={quietButton} disabled={busy}>
                          {t("recordingShare.add")}
                        </button>
                      </form>
                      {note ? (
                        <p role="alert" className="m-0 text-meta text-record" data-share-note="">
                          {note}
                        </p>
                      ) : null}
                      <ul className="m-0 flex list-none flex-col gap-1 p-0" data-share-people="">
                        {profile ? (
                          <li className="flex items-center gap-2 text-body">
                            <span className="flex-1 truncate">{profile.name || profile.email}</span>
                            <span className="text-meta text-soft">
                              {t("recordingShare.owner")} · {t("recordingShare.you")}
                            </span>
                          </li>
                        ) : null}
                        {loaded.share.people.map((person) => (
                          <li key={person.userId} className="flex items-center gap-2 text-body" data-share-person={person.email}>
                            <span className="flex-1 truncate">{person.name || person.email}</span>
                            <button type="button" className="press rounded-pill px-2 py-1 text-meta text-soft hover:bg-hover" onClick={() => void remove(person)}>
                              {t("recordingShare.remove", person.name || person.email)}
                            </button>
                          </li>
                        ))}
                      </ul>
                      <p className="m-0 text-meta text-soft">{t("recordingShare.removeNote")}</p>
                    </>
                  ) : null}
                  <p className="m-0 text-meta text-soft">{t("recordingShare.whatTheySee")}</p>
                </>
              )}
            </div>
          </div>
        )}
      </Panel>
      <ConfirmDialog
        open={stopping}
        title={t("recordingShare.stop")}
        description={t("recordingShare.stopText")}
        confirmLabel={t("recordingShare.stop")}
        cancelLabel={t("recordingShare.keep")}
        tone="destructive"
        initialFocus="cancel"
        onConfirm={() => void stop()}
        onCancel={() => setStopping(false)}
      />
    </>
  );
}

/** The languages tab: the link's translations, adding and removing one; pending ones are looked at every 3 s. */
function Languages({ recordingId, client }: { recordingId: string; client: ShareClient }) {
  const t = useTranslator();
  const [rows, setRows] = useState<LanguageRow[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [pick, setPick] = useState("");
  const alive = useRef(true);

  const read = useCallback(async () => {
    try {
      const answer = await client.translations.list({ recordingId });
      if (!alive.current) return;
      if (isRefusal(answer)) setFailed(true);
      else {
        setFailed(false);
        setRows(answer as LanguageRow[]);
      }
    } catch {
      if (alive.current) setFailed(true);
    }
  }, [client, recordingId]);

  useLoad(read, alive);

  const pending = rows?.some((r) => r.status === "queued" || r.status === "working") ?? false;
  useEffect(() => {
    if (!pending) return;
    const timer = setInterval(() => void read(), SHARE_LANGUAGES_POLL_MS);
    return () => clearInterval(timer);
  }, [pending, read]);

  const request = async (language: string) => {
    setPick("");
    try {
      const answer = await client.translations.request({ recordingId, language });
      if (isRefusal(answer)) showToast({ id: SHARE_TOAST_ID, tone: "error", title: t("recordingShare.failed"), body: describeRefusal(answer) });
    } catch {
      showToast({ id: SHARE_TOAST_ID, tone: "error", title: t("recordingShare.failed"), body: t("recordingShare.unreachable") });
    }
    void read();
  };

  const remove = async (language: string) => {
    try {
      const answer = await client.translations.remove({ recordingId, language });
      if (isRefusal(answer)) throw new Error(describeRefusal(answer));
      showToast({ id: SHARE_TOAST_ID, tone: "success", title: t("recordingShare.removed", languageName(language)) });
    } catch (e) {
      showToast({ id: SHARE_TOAST_ID, tone: "error", title: t("recordingShare.failed"), body: e instanceof Error && e.message ? e.message : t("recordingShare.unreachable") });
    }
    void read();
  };

  const listed = new Set(rows?.map((r) => r.language));
  return (
    <div className="flex flex-col gap-3" data-share-languages="">
      <p className="m-0 text-meta text-soft">{t("recordingShare.languagesIntro")}</p>
      {failed ? (
        <div role="alert" className="flex items-center gap-2">
          <p className="m-0 text-body">{t("recordingShare.unreachable")}</p>
          <button type="button" className={quietButton} onClick={() => void read()}>
            {t("recordingShare.tryAgain")}
          </button>
        </div>
      ) : null}
      <ul className="m-0 flex list-none flex-col gap-1 p-0">
        {(rows ?? []).map((row) => (
          <li key={row.language} className="flex items-center gap-2 text-body" data-share-language={row.language}>
            <span className="flex-1">{languageName(row.language)}</span>
            {row.status === "queued" || row.status === "working" ? <span className="text-meta text-soft">{t("recordingShare.translating")}</span> : null}
            <button type="button" className="press rounded-pill px-2 py-1 text-meta text-soft hover:bg-hover" onClick={() => void remove(row.language)}>
              {t("recordingShare.remove", languageName(row.language))}
            </button>
          </li>
        ))}
      </ul>
      <select
        aria-label={t("recordingShare.addLanguage")}
        value={pick}
        onChange={(e) => e.currentTarget.value && void request(e.currentTarget.value)}
        className="h-9 rounded-item border border-line bg-card px-2 text-body text-fg"
        data-share-add-language=""
      >
        <option value="">{t("recordingShare.addLanguage")}</option>
        {TRANSLATION_LANGUAGES.filter((l) => !listed.has(l.code)).map((l) => (
          <option key={l.code} value={l.code}>
            {l.english}
          </option>
        ))}
      </select>
    </div>
  );
}
