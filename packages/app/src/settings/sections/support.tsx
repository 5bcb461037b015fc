// Support: the user's requests to the support team, a new request (with this device's details
// when allowed), and a request's conversation with replies and closing.
import { useCachedData, useClient } from "@zuvo/api-client";
import { ErrorLine } from "@zuvo/ui";
import { uuidv7 } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { useEffect, useState } from "react";
import { diagnosticsText } from "../../diagnostics";
import { useTranslator } from "../../i18n/react";
import { describeRefusal, unreachableText } from "../../i18n/translator";
import { usePlatform } from "../../platform";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "./rows";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addSettingsTexts();

export const SUBJECT_MIN = 3;
export const SUBJECT_MAX = 120;
export const BODY_MAX = 10_000;
export const REFETCH_EVERY_MS = 2_500;
export const REFETCH_FOR_MS = 120_000;
const CATEGORIES = ["billing", "technical", "account", "bug", "idea", "other"] as const;
type Category = (typeof CATEGORIES)[number];
type Status = "new" | "open" | "waiting_admin" | "waiting_customer" | "resolved" | "closed";

interface Ticket {
  id: string;
  number: number;
  subject: string;
  status: Status;
  unread: boolean;
}
interface Message {
  id: string;
  from: "you" | "support";
  body: string;
  at: string | Date;
  automated?: boolean;
  author?: string | null;
  via?: "app" | "email";
  sources?: { title: string; url: string }[];
}
interface Request extends Ticket {
  messages: Message[];
  assistant?: "writing" | null;
}

const STATUS_KEY: Record<Status, string> = {
  new: "received",
  open: "waitingUs",
  waiting_admin: "waitingUs",
  waiting_customer: "waitingYou",
  resolved: "solved",
  closed: "closed",
};

export interface RequestDraft {
  subject: string;
  category: Category | "";
  body: string;
}

/** The problems of a new request, by field (empty when it can be sent). */
export function requestProblems(d: RequestDraft): Partial<Record<keyof RequestDraft, "subject" | "category" | "body">> {
  const out: Partial<Record<keyof RequestDraft, "subject" | "category" | "body">> = {};
  if (d.subject.trim().length < SUBJECT_MIN) out.subject = "subject";
  if (d.category === "") out.category = "category";
  if (d.body.trim() === "") out.body = "body";
  return out;
}

/**
 * Reads a request again every 2.5 s while its automatic answer is being written, for at most
 * 120 s from the first read; `read` answers whether it is still being written. Answers the stop.
 */
export function refetchWhileWriting(read: () => Promise<boolean>, o: { now?: () => number; every?: number; forMs?: number } = {}): () => void {
  const now = o.now ?? Date.now;
  const every = o.every ?? REFETCH_EVERY_MS;
  const until = now() + (o.forMs ?? REFETCH_FOR_MS);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const next = () => {
    if (stopped || now() + every > until) return;
    timer = setTimeout(() => {
      void read().then(
        (writing) => writing && next(),
        () => next(),
      );
    }, every);
  };
  next();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

// Help Center links the service sends: only web addresses are shown as links.
const WEB_LINK = /^https?:\/\//i;
const field = "w-full rounded-control border border-line bg-card px-2 text-body";

function NewRequest({ onSent, onCancel }: { onSent: (id: string) => void; onCancel: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const platform = usePlatform();
  const [draft, setDraft] = useState<RequestDraft>({ subject: "", category: "", body: "" });
  const [details, setDetails] = useState(true);
  const [shown, setShown] = useState<ReturnType<typeof requestProblems>>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const send = async () => {
    const problems = requestProblems(draft);
    setShown(problems);
    if (Object.keys(problems).length > 0) return;
    setBusy(true);
    setError(null);
    const id = uuidv7();
    const diagnostics = details
      ? diagnosticsText({
          app: t("settings.productName"),
          version: platform.about?.version ?? "web",
          userAgent: navigator.userAgent,
          language: t.lang,
          timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
          width: window.innerWidth,
          height: window.innerHeight,
          ratio: window.devicePixelRatio,
        })
      : undefined;
    try {
      const answer = await client.support.create({
        id,
        subject: draft.subject.trim(),
        category: draft.category as Category,
        body: draft.body.trim(),
        organizationId: null,
        ...(diagnostics ? { diagnostics } : {}),
      });
      if (isRefusal(answer)) setError(describeRefusal(answer));
      else onSent(answer.id);
    } catch {
      setError(unreachableText());
    } finally {
      setBusy(false);
    }
  };
  return (
    <Group title={t("settingsIndex.support.support-new")} description={t("settings.newRequestHint")}>
      <form
        noValidate
        className="flex flex-col gap-2 px-3 py-3"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <label className="text-meta text-soft">
          {t("settings.subject")}
          <input className={`${field} h-8`} maxLength={SUBJECT_MAX} value={draft.subject} onChange={(e) => setDraft((d) => ({ ...d, subject: e.target.value }))} />
        </label>
        {shown.subject ? <p className="m-0 text-meta text-record">{t("settings.subjectTooShort")}</p> : null}
        <label className="text-meta text-soft">
          {t("settings.itsAbout")}
          <select className={`${field} h-8`} value={draft.category} onChange={(e) => setDraft((d) => ({ ...d, category: e.target.value as Category }))}>
            <option value="">{t("settings.chooseOne")}</option>
            {CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {t(`settings.category.${c}`)}
              </option>
            ))}
          </select>
        </label>
        {shown.category ? <p className="m-0 text-meta text-record">{t("settings.chooseCategory")}</p> : null}
        <label className="text-meta text-soft">
          {t("settings.yourMessage")}
          <textarea className={`${field} p-2`} rows={6} maxLength={BODY_MAX} value={draft.body} onChange={(e) => setDraft((d) => ({ ...d, body: e.target.value }))} />
        </label>
        {shown.body ? <p className="m-0 text-meta text-record">{t("settings.writeMessage")}</p> : null}
        <label className="flex items-start gap-2 text-meta">
          <input type="checkbox" checked={details} onChange={(e) => setDetails(e.target.checked)} />
          {t("settings.includeDetails")}
        </label>
        <ErrorLine text={error} />
        <div className="flex justify-end gap-2">
          <Button onClick={onCancel}>{t("settings.cancel")}</Button>
          <Button type="submit" tone="primary" disabled={busy}>
            {t("settings.send")}
          </Button>
        </div>
      </form>
    </Group>
  );
}

function from(t: ReturnType<typeof useTranslator>, m: Message): string {
  const product = t("settings.productName");
  if (m.from === "you") return t("settings.fromYou");
  if (m.automated) return t("settings.fromAi", product);
  return m.author ? t("settings.fromNamedTeam", m.author, product) : t("settings.fromTeam", product);
}

function RequestPage({ id, onBack }: { id: string; onBack: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const platform = usePlatform();
  const { result, reload, set } = useCachedData<Request>(`support.get.${id}`, (c) => c.support.get({ id }) as Promise<Request>);
  const [reply, setReply] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const writing = result.state === "ready" && result.data.assistant === "writing";
  // Read again while the automatic answer is written (for at most two minutes from here).
  useEffect(() => {
    if (!writing) return;
    return refetchWhileWriting(async () => {
      const answer = (await client.support.get({ id })) as Request;
      if (isRefusal(answer)) return false;
      set(() => answer);
      return answer.assistant === "writing";
    });
  }, [writing, client, id, set]);
  if (result.state !== "ready") {
    return (
      <Group title={t("settingsIndex.support.support-tickets")}>
        {result.state === "loading" ? <RowSkeleton /> : <LoadFailure refused={result.state === "refused" ? t("shared.notAvailable") : undefined} onRetry={reload} />}
      </Group>
    );
  }
  const r = result.data;
  const act = async (call: () => Promise<unknown>) => {
    setBusy(true);
    setProblem(null);
    try {
      const answer = await call();
      if (isRefusal(answer)) setProblem(describeRefusal(answer));
      else {
        setReply("");
        reload();
      }
    } catch {
      setProblem(unreachableText());
    } finally {
      setBusy(false);
    }
  };
  const ended = r.status === "resolved" || r.status === "closed";
  return (
    <>
      <Button className="mb-3" onClick={onBack}>
        {t("settings.allRequests")}
      </Button>
      <Group title={`#${r.number} ${r.subject}`} description={t(`settings.status.${STATUS_KEY[r.status]}`)}>
        {r.messages.map((m) => (
          <div key={m.id} className="px-3 py-2.5" data-support-message={m.from}>
            <div className="text-meta text-soft">
              {from(t, m)}
              {m.automated ? ` · ${t("settings.automated")}` : ""}
              {m.via === "email" ? ` · ${t("settings.byEmailNote")}` : ""}
            </div>
            <p className="m-0 whitespace-pre-wrap text-body">{m.body}</p>
            {m.sources?.length ? (
              <div className="text-meta">
                {t("settings.fromHelpCenter")}{" "}
                {m.sources
                  .filter((s) => WEB_LINK.test(s.url))
                  .map((s) => (
                    <a
                      key={s.url}
                      href={s.url}
                      target="_blank"
                      rel="noreferrer noopener"
                      className="me-2 underline"
                      onClick={(e) => {
                        // the desktop opens it in the browser, not in its own window
                        if (!platform.openExternal) return;
                        e.preventDefault();
                        platform.openExternal(s.url);
                      }}
                    >
                      {s.title}
                    </a>
                  ))}
              </div>
            ) : null}
          </div>
        ))}
        {writing ? <p className="m-0 px-3 py-2.5 text-meta text-soft" aria-live="polite">{t("settings.aiReading", t("settings.productName"))}</p> : null}
      </Group>
      <Group title={t("settings.yourReply")}>
        <div className="px-3 py-3">
          <textarea aria-label={t("settings.yourReply")} className={`${field} p-2`} rows={4} maxLength={BODY_MAX} value={reply} onChange={(e) => setReply(e.target.value)} />
          <ErrorLine text={problem} />
          <div className="mt-2 flex justify-end gap-2">
            {!ended ? (
              <Button disabled={busy} onClick={() => void act(() => client.support.close({ id }))}>
                {t("settings.closeRequest")}
              </Button>
            ) : null}
            <Button
              tone="primary"
              disabled={busy}
              onClick={() => {
                if (reply.trim() === "") return setProblem(t("settings.writeReply"));
                void act(() => client.support.reply({ id, body: reply.trim() }));
              }}
            >
              {t("settings.send")}
            </Button>
          </div>
        </div>
      </Group>
    </>
  );
}

export function SupportSection() {
  const t = useTranslator();
  const { result, reload } = useCachedData<Ticket[]>("support.list", (c) => c.support.list({ status: "all" }) as Promise<Ticket[]>);
  const [page, setPage] = useState<"list" | "new" | string>("list");
  if (page === "new")
    return (
      <NewRequest
        onCancel={() => setPage("list")}
        onSent={(id) => {
          reload();
          setPage(id);
        }}
      />
    );
  if (page !== "list")
    return (
      <RequestPage
        id={page}
        onBack={() => {
          reload();
          setPage("list");
        }}
      />
    );
  return (
    <>
      <Group title={t("settings.writeToUs")}>
        <Row id="support-new" label={t("settingsIndex.support.support-new")} hint={t("settings.newRequestHint")}>
          <Button tone="primary" onClick={() => setPage("new")}>
            {t("settingsIndex.support.support-new")}
          </Button>
        </Row>
      </Group>
      <Group title={t("settingsIndex.support.support-tickets")}>
        {result.state === "loading" ? (
          <RowSkeleton />
        ) : result.state !== "ready" ? (
          <LoadFailure refused={result.state === "refused" ? t("shared.notAvailable") : undefined} onRetry={reload} />
        ) : result.data.length === 0 ? (
          <Row id="support-tickets" label={t("settings.noRequests")} />
        ) : (
          result.data.map((x, i) => (
            <Row key={x.id} id={i === 0 ? "support-tickets" : undefined} label={`#${x.number} ${x.subject}`} hint={[t(`settings.status.${STATUS_KEY[x.status]}`), x.unread ? t("settings.newReply") : null].filter(Boolean).join(" · ")}>
              <Button onClick={() => setPage(x.id)}>{t("settings.open")}</Button>
            </Row>
          ))
        )}
      </Group>
    </>
  );
}
