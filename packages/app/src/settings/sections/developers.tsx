// Developers: whose API is shown, its keys (made, changed, rolled and revoked), the API wallet,
// webhook endpoints and the request log. Tokens and signing secrets live only in the state of the
// dialog that shows them, and go with it.
import { useClient, useSectionData } from "@zuvo/api-client";
import { WEBHOOK_EVENT_TYPES } from "@zuvo/contract/constants";
import { isRefusal } from "@zuvo/contract/refusal";
import { cn, ConfirmDialog, ErrorLine, Switch } from "@zuvo/ui";
import { useEffect, useId, useState, type ReactNode } from "react";
import { useSignOut } from "../../frame/account";
import { useFrame } from "../../frame/overlays";
import { formatDate } from "../../i18n/format";
import { useTranslator } from "../../i18n/react";
import { describeRefusal, unreachableText } from "../../i18n/translator";
import { usePlatform } from "../../platform";
import { Panel, primaryButton, quietButton } from "../../recordings/export/panel";
import {
  EXPIRY_CHOICES,
  KEY_PURPOSES,
  KEY_SCOPES,
  LOG_PAGE,
  LOG_STATUSES,
  TOP_UP_AMOUNTS,
  TOP_UP_MAX_USD,
  TOP_UP_MIN_USD,
  WALLET_PAGE,
  formatUsd,
  isFresh,
  keyRefusal,
  parseWeeklyCap,
  scopeSummary,
  type ExpiryChoice,
  type KeyPurpose,
  type LogStatusFilter,
} from "./developer-logic";
import { ENDPOINT_FOLDERS_MAX, endpointFolders, toggleFolder } from "./folder-choice";
import { FolderChecks, useFolderOptions } from "./folder-picker";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "./rows";
import { addIntegrationsTexts } from "../../i18n/catalogs/integrations-en";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addIntegrationsTexts();
addSettingsTexts();

type SpendFrom = "plan_then_wallet" | "wallet_only";
/** A moment as the client decodes it (a Date), or as text. */
type When = string | Date;
interface ApiKey {
  id: string;
  name: string;
  livemode: boolean;
  organizationId: string | null;
  scopes: string[];
  readOnly: boolean;
  spendFrom: SpendFrom | null;
  weeklyCapUsd: number | null;
  spentThisWeekUsd: number;
  expiresAt: When | null;
  lastUsedAt: When | null;
  last4: string;
  revokedAt: When | null;
  previousUntil: When | null;
  madeBy: { name: string | null; stillOwner: boolean } | null;
}
interface Keys {
  keys: ApiKey[];
  freshUntil: When;
}
interface Workspace {
  organizationId: string | null;
  name: string;
  role: "owner" | "admin" | "member" | null;
}
interface Usage {
  pays: boolean;
  balanceUsd: number;
  heldUsd: number;
  availableUsd: number;
  plan: { plan: "free" | "individual"; limitMs: number; leftMs: number } | null;
  spendFrom: SpendFrom | null;
  paused: { since: When } | null;
}
interface WalletEntry {
  id: string;
  kind: "top_up" | "refund" | "charge" | "adjustment";
  amountUsd: number;
  keyName: string | null;
  note: string | null;
  createdAt: When;
}
interface Endpoint {
  id: string;
  livemode: boolean;
  url: string;
  description: string | null;
  events: string[];
  folderIds: string[];
  enabled: boolean;
  failingSince: When | null;
}
interface EndpointDelivery {
  id: string;
  eventType: string | null;
  status: "pending" | "delivered" | "failed";
  responseStatus: number | null;
  createdAt: When;
}
interface LogRow {
  requestId: string;
  at: When;
  keyId: string | null;
  keyName: string | null;
  method: string;
  route: string;
  status: number;
}
interface Page<T> {
  items: T[];
  nextCursor: string | null;
}
type Call = (input: unknown) => Promise<unknown>;
type DeveloperClient = {
  developer: Record<
    | "keys"
    | "createKey"
    | "updateKey"
    | "rollKey"
    | "revokeKey"
    | "setSettings"
    | "usage"
    | "walletEntries"
    | "logs"
    | "endpoints"
    | "createEndpoint"
    | "updateEndpoint"
    | "deleteEndpoint"
    | "rotateEndpoint"
    | "enableEndpoint"
    | "testEndpoint"
    | "deliveries",
    Call
  >;
  workspaces: { list: Call };
  billing: { checkout: Call };
};

const inputClass = "h-8 rounded-control border border-line bg-card px-2 text-meta";
const day = (lang: string, when: When) => formatDate(lang, new Date(when), { dateStyle: "medium" });
const moment = (lang: string, when: When) => formatDate(lang, new Date(when), { dateStyle: "medium", timeStyle: "short" });

/** A call's answer, or the text to show: a refusal's reason or the unreachable text. */
async function answer<T>(call: () => Promise<unknown>): Promise<{ ok: T } | { text: string; refusal?: { error: string; message?: string } }> {
  try {
    const a = await call();
    return isRefusal(a) ? { text: describeRefusal(a), refusal: a } : { ok: a as T };
  } catch {
    return { text: unreachableText() };
  }
}

export function DevelopersSection() {
  const t = useTranslator();
  const client = useClient() as unknown as DeveloperClient;
  const { result: workspaces } = useSectionData<Workspace[]>("workspaces.list", (c) => c.workspaces.list({}) as Promise<Workspace[]>);
  const [chosen, setChosen] = useState<string | null>(null);
  const pickerId = useId();
  const list = workspaces.state === "ready" ? workspaces.data : [];
  const workspace = list.find((w) => w.organizationId === chosen) ?? { organizationId: null, name: t("developers.personal"), role: null };
  const owned = workspace.organizationId === null || workspace.role === "owner";
  return (
    <div data-developers="">
      <Group title={t("settingsIndex.developers.workspace")}>
        <Row id="workspace" label={<label htmlFor={pickerId}>{t("settingsIndex.developers.workspace")}</label>} hint={owned ? undefined : t("developers.notOwnerHint")}>
          <select id={pickerId} className={inputClass} value={chosen ?? ""} onChange={(e) => setChosen(e.target.value || null)}>
            <option value="">{t("developers.personal")}</option>
            {list
              .filter((w) => w.organizationId !== null)
              .map((w) => (
                <option key={w.organizationId} value={w.organizationId!}>
                  {w.name}
                </option>
              ))}
          </select>
        </Row>
      </Group>
      {owned ? (
        <OwnedApi key={workspace.organizationId ?? "personal"} client={client} organizationId={workspace.organizationId} workspaceName={workspace.name} />
      ) : (
        <p className="m-0 text-body text-soft" data-not-owner="">
          {t("developers.notOwner", workspace.name)}
        </p>
      )}
    </div>
  );
}

function OwnedApi({ client, organizationId, workspaceName }: { client: DeveloperClient; organizationId: string | null; workspaceName: string }) {
  const t = useTranslator();
  const keys = useSectionData<Keys>("developer.keys", (c) => c.developer.keys({}) as unknown as Promise<Keys>);
  const [making, setMaking] = useState(false);
  const [managing, setManaging] = useState<ApiKey | null>(null);
  const mine = keys.result.state === "ready" ? keys.result.data.keys.filter((k) => k.organizationId === organizationId) : [];
  const freshUntil = keys.result.state === "ready" ? keys.result.data.freshUntil : null;
  const put = (key: ApiKey) => keys.set((d) => ({ ...d, keys: d.keys.some((k) => k.id === key.id) ? d.keys.map((k) => (k.id === key.id ? key : k)) : [key, ...d.keys] }));
  const drop = (id: string) => keys.set((d) => ({ ...d, keys: d.keys.filter((k) => k.id !== id) }));
  return (
    <>
      {keys.result.state === "ready" && mine.length === 0 ? <StartPanel /> : null}
      <Group title={t("settingsIndex.developers.keys")} description={t("developers.keysHint")}>
        {keys.result.state === "loading" ? (
          <RowSkeleton />
        ) : keys.result.state === "failed" ? (
          <LoadFailure onRetry={keys.reload} />
        ) : keys.result.state === "refused" ? (
          <LoadFailure refused={keys.result.text} onRetry={keys.reload} />
        ) : (
          mine.map((k) => <KeyRow key={k.id} apiKey={k} onManage={() => setManaging(k)} />)
        )}
        <Row id="keys" label={t("developers.makeKey")}>
          <Button tone="primary" disabled={keys.result.state !== "ready"} onClick={() => setMaking(true)}>
            {t("developers.makeKey")}
          </Button>
        </Row>
      </Group>
      {making ? (
        <NewKeyDialog client={client} organizationId={organizationId} workspaceName={workspaceName} freshUntil={freshUntil} onMade={put} onClose={() => setMaking(false)} />
      ) : null}
      {managing ? (
        <KeyEditor
          client={client}
          apiKey={managing}
          freshUntil={freshUntil}
          onChanged={(k) => {
            put(k);
            setManaging(k);
          }}
          onRevoked={(id) => {
            drop(id);
            setManaging(null);
          }}
          onClose={() => setManaging(null)}
        />
      ) : null}
      <Wallet client={client} organizationId={organizationId} />
      <Webhooks client={client} organizationId={organizationId} />
      <RequestLog client={client} organizationId={organizationId} keys={mine} />
    </>
  );
}

function StartPanel() {
  const t = useTranslator();
  const platform = usePlatform();
  const frame = useFrame();
  const apiBase = typeof platform.apiBase === "string" && platform.apiBase ? platform.apiBase.replace(/\/+$/, "") : null;
  const docsUrl = typeof platform.docsUrl === "string" && platform.docsUrl ? platform.docsUrl : null;
  return (
    <Group title={t("developers.startTitle")} description={t("developers.startBody")}>
      {apiBase ? (
        <div className="px-3 py-2.5">
          <code dir="ltr" className="block overflow-x-auto whitespace-pre rounded-item bg-hover p-2 text-meta" data-sample-request="">
            {`curl ${apiBase}/recordings -H "Authorization: Bearer $ZUVO_KEY"`}
          </code>
        </div>
      ) : null}
      <Row label={t("developers.mcpTitle")} hint={t("developers.mcpBody")}>
        {frame ? <Button onClick={() => frame.openSettings("connectors", "mcp")}>{t("developers.open")}</Button> : null}
      </Row>
      {docsUrl && platform.openExternal ? (
        <Row label={t("developers.docsTitle")} hint={t("developers.docsBody")}>
          <Button onClick={() => platform.openExternal!(docsUrl)}>{t("developers.open")}</Button>
        </Row>
      ) : null}
    </Group>
  );
}

function KeyRow({ apiKey: k, onManage }: { apiKey: ApiKey; onManage: () => void }) {
  const t = useTranslator();
  const lang = t.lang;
  const summary = scopeSummary(k.scopes);
  const bits: string[] = [
    summary.kind === "count" ? t("developers.scopesCount", summary.n) : t(`developers.scopes${summary.kind === "read" ? "Read" : summary.kind === "read_write" ? "ReadWrite" : "Everything"}`),
  ];
  if (k.revokedAt) bits.push(t("developers.revoked", day(lang, k.revokedAt)));
  bits.push(k.madeBy ? (k.madeBy.name ? t("developers.madeBy", k.madeBy.name) : t("developers.madeByFormer")) : t("developers.madeByFormer"));
  bits.push(k.lastUsedAt ? t("developers.used", day(lang, k.lastUsedAt)) : t("developers.neverUsed"));
  if (k.expiresAt) bits.push(new Date(k.expiresAt).getTime() <= Date.now() ? t("developers.expired") : t("developers.expires", day(lang, k.expiresAt)));
  bits.push(
    k.weeklyCapUsd === null
      ? t("developers.spent", formatUsd(k.spentThisWeekUsd))
      : t("developers.spentOf", formatUsd(k.spentThisWeekUsd), formatUsd(k.weeklyCapUsd)),
  );
  if (k.previousUntil && new Date(k.previousUntil).getTime() > Date.now()) bits.push(t("developers.oldWorksUntil", moment(lang, k.previousUntil)));
  const formerOwner = k.madeBy && !k.madeBy.stillOwner && k.organizationId !== null && !k.revokedAt;
  return (
    <Row
      label={
        <span>
          {k.name} <span dir="ltr" className="text-meta text-soft">…{k.last4}</span>
          {k.livemode ? null : <span className="ms-2 rounded-pill border border-line px-1.5 text-meta text-soft">{t("developers.test")}</span>}
        </span>
      }
      hint={
        <>
          {bits.join(" · ")}
          {formerOwner ? <span className="mt-1 block text-record">{t("developers.formerOwner", k.madeBy?.name ?? t("developers.whoeverMadeIt"))}</span> : null}
        </>
      }
    >
      {k.revokedAt ? null : (
        <Button onClick={onManage} aria-label={`${t("developers.manage")} ${k.name}`}>
          {t("developers.manage")}
        </Button>
      )}
    </Row>
  );
}

/** Shows a token or secret once, with its copy button; the value lives in the caller's state only. */
function ShownOnce({ value, body, copyLabel }: { value: string; body: string; copyLabel: string }) {
  const t = useTranslator();
  const [copied, setCopied] = useState<"yes" | "no" | null>(null);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
      setCopied("yes");
    } catch {
      setCopied("no");
    }
  };
  return (
    <div className="flex flex-col gap-2">
      <p className="m-0 text-body text-soft">{body}</p>
      <input readOnly value={value} dir="ltr" aria-label={copyLabel} onFocus={(e) => e.currentTarget.select()} className="h-9 rounded-item border border-line bg-card px-2 font-mono text-small" data-shown-once="" />
      <div className="flex items-center gap-2">
        <button type="button" className={quietButton} onClick={() => void copy()}>
          {copyLabel}
        </button>
        {copied ? (
          <span role="status" className="text-meta text-soft">
            {t(copied === "yes" ? "developers.copied" : "developers.couldntCopy")}
          </span>
        ) : null}
      </div>
    </div>
  );
}

function StaleSignIn() {
  const t = useTranslator();
  const signOut = useSignOut();
  return (
    <div role="alert" className="flex flex-col items-start gap-2" data-stale-sign-in="">
      <p className="m-0 text-body font-medium">{t("developers.staleTitle")}</p>
      <p className="m-0 text-body text-soft">{t("developers.staleBody")}</p>
      {signOut.available ? (
        <button type="button" className={primaryButton} disabled={signOut.busy} onClick={() => void signOut.start()}>
          {t("developers.signInAgain")}
        </button>
      ) : null}
      {signOut.dialog}
    </div>
  );
}

function Field({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1 text-small">
      <span className="font-medium">{label}</span>
      {children}
      {hint ? <span className="text-meta text-soft">{hint}</span> : null}
    </label>
  );
}

function NewKeyDialog({
  client,
  organizationId,
  workspaceName,
  freshUntil,
  onMade,
  onClose,
}: {
  client: DeveloperClient;
  organizationId: string | null;
  workspaceName: string;
  freshUntil: When | null;
  onMade: (key: ApiKey) => void;
  onClose: () => void;
}) {
  const t = useTranslator();
  const frame = useFrame();
  const [purpose, setPurpose] = useState<KeyPurpose | null>(null);
  const [name, setName] = useState("");
  const [livemode, setLivemode] = useState(true);
  const [readOnly, setReadOnly] = useState(false);
  const [scopes, setScopes] = useState<string[]>(["recordings:read"]);
  const [cap, setCap] = useState("");
  const [expiry, setExpiry] = useState<ExpiryChoice>("never");
  const [error, setError] = useState<string | null>(null);
  const [stale, setStale] = useState(() => !isFresh(freshUntil));
  const [busy, setBusy] = useState(false);
  // the token: held here only, gone when the dialog closes
  const [token, setToken] = useState<string | null>(null);
  const capParsed = parseWeeklyCap(cap);

  const make = async () => {
    if (!capParsed.ok || name.trim() === "" || purpose === null) return;
    if (!isFresh(freshUntil)) return setStale(true);
    const preset = KEY_PURPOSES.find((p) => p.id === purpose)?.preset ?? null;
    setBusy(true);
    setError(null);
    const got = await answer<{ token: string; key: ApiKey }>(() =>
      client.developer.createKey({
        name: name.trim(),
        livemode,
        organizationId,
        ...(preset ? { preset } : { scopes }),
        readOnly,
        weeklyCapUsd: capParsed.value,
        expiresInDays: EXPIRY_CHOICES.find((e) => e.id === expiry)!.days,
      }),
    );
    setBusy(false);
    if ("ok" in got) {
      onMade(got.ok.key);
      setToken(got.ok.token);
      return;
    }
    const meaning = got.refusal ? keyRefusal(got.refusal) : null;
    if (meaning === "fresh") setStale(true);
    else if (meaning === "owner") setError(t("developers.ownerOnly"));
    else if (meaning === "payment") setError(t(organizationId === null ? "developers.needsPayment" : "developers.needsPaymentOrg"));
    else if (meaning === "limit") setError(t("developers.tooMany"));
    else setError(got.text);
  };

  const footer = token ? (
    <button type="button" className={primaryButton} onClick={onClose}>
      {t("developers.saved")}
    </button>
  ) : stale ? (
    <button type="button" className={quietButton} onClick={onClose}>
      {t("developers.close")}
    </button>
  ) : purpose === null ? (
    <button type="button" className={quietButton} onClick={onClose}>
      {t("developers.cancel")}
    </button>
  ) : (
    <>
      <button type="button" className={quietButton} onClick={() => setPurpose(null)}>
        {t("developers.back")}
      </button>
      <button type="button" className={primaryButton} disabled={busy || name.trim() === "" || !capParsed.ok || (purpose === "custom" && scopes.length === 0)} onClick={() => void make()}>
        {t("developers.make")}
      </button>
    </>
  );

  return (
    <Panel title={token ? t("developers.yourNewKey") : t("developers.newKey")} closeLabel={t("developers.close")} onClose={onClose} footer={footer} mark="new-key-dialog">
      {token ? (
        <ShownOnce value={token} body={t("developers.newKeyBody")} copyLabel={t("developers.copyKey")} />
      ) : stale ? (
        <StaleSignIn />
      ) : purpose === null ? (
        <div role="radiogroup" aria-label={t("developers.whatFor")} className="flex flex-col gap-2">
          <p className="m-0 text-body font-medium">{t("developers.whatFor")}</p>
          {KEY_PURPOSES.map((p) => (
            <button
              key={p.id}
              type="button"
              role="radio"
              aria-checked={false}
              className="press rounded-item border border-line px-3 py-2 text-start hover:bg-hover"
              onClick={() => {
                if (p.id === "assistant") {
                  onClose();
                  frame?.openSettings("connectors", "mcp");
                } else setPurpose(p.id);
              }}
            >
              <span className="block text-body">{t(`developers.purpose.${p.id}`)}</span>
              <span className="block text-meta text-soft">{t(`developers.purpose.${p.id}.hint`)}</span>
            </button>
          ))}
        </div>
      ) : (
        <div className="flex flex-col gap-3">
          <p className="m-0 text-body font-medium">{t("developers.setUp")}</p>
          <Field label={t("developers.name")}>
            <input className={inputClass} value={name} maxLength={80} placeholder={t("developers.namePlaceholder")} onChange={(e) => setName(e.target.value)} />
          </Field>
          <Field label={t("developers.workspace")}>
            <span className="text-meta text-soft">{organizationId === null ? t("developers.personalWorkspace") : t("developers.orgWorkspace", workspaceName)}</span>
          </Field>
          <div role="radiogroup" aria-label={t("developers.live")} className="flex gap-2">
            {[true, false].map((live) => (
              <button key={String(live)} type="button" role="radio" aria-checked={livemode === live} className={cn("press flex-1 rounded-item border px-3 py-2 text-start", livemode === live ? "border-primary" : "border-line")} onClick={() => setLivemode(live)}>
                <span className="block text-body">{t(live ? "developers.live" : "developers.test")}</span>
                <span className="block text-meta text-soft">{t(live ? "developers.liveHint" : "developers.testHint")}</span>
              </button>
            ))}
          </div>
          {purpose === "custom" ? (
            <fieldset className="m-0 flex flex-col gap-1 border-0 p-0">
              {KEY_SCOPES.map((s) => (
                <label key={s} className="flex items-center gap-2 text-small">
                  <input type="checkbox" checked={scopes.includes(s)} onChange={(e) => setScopes((now) => (e.target.checked ? [...now, s] : now.filter((x) => x !== s)))} />
                  {t(`developers.scope.${s}`)}
                </label>
              ))}
            </fieldset>
          ) : null}
          <div className="flex items-center justify-between gap-3">
            <div>
              <div className="text-body">{t("developers.readOnly")}</div>
              <div className="text-meta text-soft">{t("developers.readOnlyHint")}</div>
            </div>
            <Switch checked={readOnly} label={t("developers.readOnly")} onChange={setReadOnly} />
          </div>
          <Field label={t("developers.cap")} hint={capParsed.ok ? t("developers.capHint") : <span className="text-record">{t("developers.capInvalid")}</span>}>
            <input className={inputClass} inputMode="decimal" dir="ltr" value={cap} placeholder={t("developers.noCap")} onChange={(e) => setCap(e.target.value)} aria-invalid={!capParsed.ok} />
          </Field>
          <Field label={t("developers.expiry")}>
            <select className={inputClass} value={expiry} onChange={(e) => setExpiry(e.target.value as ExpiryChoice)}>
              {EXPIRY_CHOICES.map((e) => (
                <option key={e.id} value={e.id}>
                  {t(`developers.expiry.${e.id}`)}
                </option>
              ))}
            </select>
          </Field>
          <ErrorLine text={error} />
        </div>
      )}
    </Panel>
  );
}

function KeyEditor({
  client,
  apiKey,
  freshUntil,
  onChanged,
  onRevoked,
  onClose,
}: {
  client: DeveloperClient;
  apiKey: ApiKey;
  freshUntil: When | null;
  onChanged: (key: ApiKey) => void;
  onRevoked: (id: string) => void;
  onClose: () => void;
}) {
  const t = useTranslator();
  const [name, setName] = useState(apiKey.name);
  const [cap, setCap] = useState(apiKey.weeklyCapUsd === null ? "" : String(apiKey.weeklyCapUsd));
  const [expiry, setExpiry] = useState<ExpiryChoice | "keep">("keep");
  const [spendFrom, setSpendFrom] = useState<SpendFrom | "default">(apiKey.spendFrom ?? "default");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [view, setView] = useState<"edit" | "roll" | "revoke" | "stale">("edit");
  // the rolled token: held here only, gone when the dialog closes
  const [token, setToken] = useState<string | null>(null);
  const capParsed = parseWeeklyCap(cap);
  const refused = (got: { text: string; refusal?: { error: string; message?: string } }) => {
    if (got.refusal && keyRefusal(got.refusal) === "fresh") setView("stale");
    else setError(got.text);
  };

  const save = async () => {
    if (!capParsed.ok || name.trim() === "") return;
    setBusy(true);
    setError(null);
    const got = await answer<ApiKey>(() =>
      client.developer.updateKey({
        id: apiKey.id,
        name: name.trim(),
        weeklyCapUsd: capParsed.value,
        ...(apiKey.organizationId === null ? { spendFrom: spendFrom === "default" ? null : spendFrom } : {}),
        ...(expiry === "keep" ? {} : { expiresInDays: EXPIRY_CHOICES.find((e) => e.id === expiry)!.days }),
      }),
    );
    setBusy(false);
    if ("ok" in got) {
      onChanged(got.ok);
      onClose();
    } else refused(got);
  };
  const roll = async (overlap: "now" | "hour" | "day" | "week") => {
    if (!isFresh(freshUntil)) return setView("stale");
    setBusy(true);
    setError(null);
    const got = await answer<{ token: string; key: ApiKey }>(() => client.developer.rollKey({ id: apiKey.id, overlap }));
    setBusy(false);
    if ("ok" in got) {
      onChanged(got.ok.key);
      setToken(got.ok.token);
    } else refused(got);
  };
  const revoke = async () => {
    setBusy(true);
    setError(null);
    const got = await answer(() => client.developer.revokeKey({ id: apiKey.id }));
    setBusy(false);
    if ("ok" in got) onRevoked(apiKey.id);
    else {
      setView("edit");
      refused(got);
    }
  };

  const errorLine = <ErrorLine text={error} />;
  if (token) {
    return (
      <Panel title={t("developers.yourNewToken")} closeLabel={t("developers.close")} onClose={onClose} mark="key-editor" footer={<button type="button" className={primaryButton} onClick={onClose}>{t("developers.saved")}</button>}>
        <ShownOnce value={token} body={t("developers.newKeyBody")} copyLabel={t("developers.copyKey")} />
      </Panel>
    );
  }
  if (view === "stale") {
    return (
      <Panel title={apiKey.name} closeLabel={t("developers.close")} onClose={onClose} mark="key-editor" footer={<button type="button" className={quietButton} onClick={onClose}>{t("developers.close")}</button>}>
        <StaleSignIn />
      </Panel>
    );
  }
  if (view === "roll") {
    return (
      <Panel title={t("developers.rollTitle", apiKey.name)} intro={t("developers.rollBody")} closeLabel={t("developers.close")} onClose={onClose} mark="key-editor" footer={<button type="button" className={quietButton} onClick={() => setView("edit")}>{t("developers.back")}</button>}>
        <div className="flex flex-col gap-2">
          {(["now", "hour", "day", "week"] as const).map((o) => (
            <button key={o} type="button" className={quietButton} disabled={busy} onClick={() => void roll(o)}>
              {t(`developers.overlap.${o}`)}
            </button>
          ))}
          {errorLine}
        </div>
      </Panel>
    );
  }
  return (
    <>
      <Panel
        title={apiKey.name}
        closeLabel={t("developers.close")}
        onClose={onClose}
        mark="key-editor"
        footer={
          <>
            <button type="button" className={quietButton} onClick={() => setView("revoke")}>
              {t("developers.revoke")}
            </button>
            <button type="button" className={quietButton} onClick={() => setView("roll")}>
              {t("developers.roll")}
            </button>
            <button type="button" className={primaryButton} disabled={busy || !capParsed.ok || name.trim() === ""} onClick={() => void save()}>
              {t("developers.save")}
            </button>
          </>
        }
      >
        <div className="flex flex-col gap-3">
          <Field label={t("developers.name")}>
            <input className={inputClass} value={name} maxLength={80} onChange={(e) => setName(e.target.value)} />
          </Field>
          <Field label={t("developers.cap")} hint={capParsed.ok ? t("developers.capHint") : <span className="text-record">{t("developers.capInvalid")}</span>}>
            <input className={inputClass} inputMode="decimal" dir="ltr" value={cap} placeholder={t("developers.noCap")} onChange={(e) => setCap(e.target.value)} aria-invalid={!capParsed.ok} />
          </Field>
          <Field label={t("developers.expiry")}>
            <select className={inputClass} value={expiry} onChange={(e) => setExpiry(e.target.value as ExpiryChoice | "keep")}>
              <option value="keep">{apiKey.expiresAt ? t("developers.keep", day(t.lang, apiKey.expiresAt)) : t("developers.keep", t("developers.expiry.never"))}</option>
              {EXPIRY_CHOICES.map((e) => (
                <option key={e.id} value={e.id}>
                  {t(`developers.expiry.${e.id}`)}
                </option>
              ))}
            </select>
          </Field>
          {apiKey.organizationId === null ? (
            <Field label={t("developers.paysFrom")}>
              <select className={inputClass} value={spendFrom} onChange={(e) => setSpendFrom(e.target.value as SpendFrom | "default")}>
                {(["default", "plan_then_wallet", "wallet_only"] as const).map((s) => (
                  <option key={s} value={s}>
                    {t(`developers.spend.${s}`)}
                  </option>
                ))}
              </select>
            </Field>
          ) : null}
          {errorLine}
        </div>
      </Panel>
      <ConfirmDialog
        open={view === "revoke"}
        title={t("developers.revokeTitle", apiKey.name)}
        description={t("developers.revokeBody")}
        tone="destructive"
        initialFocus="cancel"
        cancelLabel={t("developers.cancel")}
        confirmLabel={t("developers.revoke")}
        onCancel={() => setView("edit")}
        onConfirm={() => void revoke()}
      />
    </>
  );
}

function Wallet({ client, organizationId }: { client: DeveloperClient; organizationId: string | null }) {
  const t = useTranslator();
  const platform = usePlatform();
  const usage = useSectionData<Usage>(`developer.usage:${organizationId ?? "personal"}`, (c) => c.developer.usage({ organizationId }) as Promise<Usage>);
  const [amount, setAmount] = useState<number | "other">(TOP_UP_AMOUNTS[0]);
  const [other, setOther] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [spendError, setSpendError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const chosen = amount === "other" ? (/^\d+$/.test(other.trim()) ? Number(other.trim()) : NaN) : amount;
  const amountOk = Number.isInteger(chosen) && chosen >= TOP_UP_MIN_USD && chosen <= TOP_UP_MAX_USD;

  const addMoney = async () => {
    if (!amountOk) return;
    setBusy(true);
    setError(null);
    const got = await answer<{ invoiceUrl?: string; granted?: true }>(() => client.billing.checkout({ product: "api_credit", organizationId, quantity: chosen }));
    setBusy(false);
    if (!("ok" in got)) return setError(got.text);
    if (got.ok.invoiceUrl) platform.openExternal?.(got.ok.invoiceUrl);
    else usage.reload();
  };
  const setSpend = async (spendFrom: SpendFrom) => {
    setSpendError(null);
    const before = usage.result.state === "ready" ? usage.result.data.spendFrom : null;
    usage.set((u) => ({ ...u, spendFrom }));
    const got = await answer(() => client.developer.setSettings({ spendFrom }));
    if (!("ok" in got)) {
      usage.set((u) => ({ ...u, spendFrom: before }));
      setSpendError(got.text);
    }
  };

  if (usage.result.state === "loading") return <Group title={t("settingsIndex.developers.wallet")}><RowSkeleton /></Group>;
  if (usage.result.state !== "ready") {
    return (
      <Group title={t("settingsIndex.developers.wallet")}>
        <LoadFailure refused={usage.result.state === "refused" ? usage.result.text : undefined} onRetry={usage.reload} />
      </Group>
    );
  }
  const u = usage.result.data;
  const minutes = (ms: number) => String(Math.floor(ms / 60_000));
  return (
    <Group title={t("settingsIndex.developers.wallet")} description={t("developers.walletHint")}>
      <Row id="wallet" label={`${t("developers.balance")}: ${formatUsd(u.balanceUsd)}`} hint={t("developers.held", formatUsd(u.heldUsd), formatUsd(u.availableUsd))} />
      {u.paused ? (
        <Row label={t("developers.staffPausedTitle")} hint={t("developers.staffPausedBody", day(t.lang, u.paused.since))} />
      ) : !u.pays ? (
        <Row label={t("developers.pausedTitle")} hint={t(organizationId === null ? "developers.pausedBody" : "developers.pausedBodyOrg")} />
      ) : null}
      {u.plan ? (
        <Row
          label={t("developers.planMinutes")}
          hint={u.plan.plan === "free" ? t("developers.freeWalletOnly") : t("developers.minutesLeft", minutes(u.plan.leftMs), minutes(u.plan.limitMs))}
        />
      ) : null}
      {organizationId === null ? (
        <Row label={t("developers.paysFrom")} error={spendError}>
          <select aria-label={t("developers.paysFrom")} className={inputClass} value={u.spendFrom ?? "plan_then_wallet"} onChange={(e) => void setSpend(e.target.value as SpendFrom)}>
            {(["plan_then_wallet", "wallet_only"] as const).map((s) => (
              <option key={s} value={s}>
                {t(`developers.spend.${s}`)}
              </option>
            ))}
          </select>
        </Row>
      ) : null}
      <Row label={t("developers.addMoney")} hint={amountOk ? undefined : t("developers.amountRange")} error={error}>
        <select aria-label={t("developers.addMoney")} className={inputClass} value={String(amount)} onChange={(e) => setAmount(e.target.value === "other" ? "other" : Number(e.target.value))}>
          {TOP_UP_AMOUNTS.map((a) => (
            <option key={a} value={a}>
              {formatUsd(a)}
            </option>
          ))}
          <option value="other">{t("developers.other")}</option>
        </select>
        {amount === "other" ? <input aria-label={t("developers.otherAmount")} className={cn(inputClass, "w-20")} inputMode="numeric" dir="ltr" value={other} onChange={(e) => setOther(e.target.value)} /> : null}
        <Button tone="primary" disabled={!amountOk || busy} onClick={() => void addMoney()}>
          {t("developers.add", amountOk ? formatUsd(chosen) : "")}
        </Button>
      </Row>
      <WalletHistory client={client} organizationId={organizationId} />
    </Group>
  );
}

/** Pages of a list read with a cursor: the rows so far, whether more wait, and the read of the next page. */
function usePaged<T>(read: (cursor: string | null) => Promise<unknown>, deps: readonly unknown[]) {
  const [rows, setRows] = useState<T[] | null>(null);
  const [cursor, setCursor] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const load = async (from: string | null, live: () => boolean = () => true) => {
    setBusy(true);
    setError(null);
    const got = await answer<Page<T>>(() => read(from));
    if (!live()) return;
    setBusy(false);
    if (!("ok" in got)) return setError(got.text);
    setRows((now) => (from === null ? got.ok.items : [...(now ?? []), ...got.ok.items]));
    setCursor(got.ok.nextCursor);
  };
  useEffect(() => {
    let live = true;
    setRows(null);
    void load(null, () => live);
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return { rows, more: cursor !== null, error, busy, next: () => void load(cursor), retry: () => void load(null) };
}

function WalletHistory({ client, organizationId }: { client: DeveloperClient; organizationId: string | null }) {
  const t = useTranslator();
  const page = usePaged<WalletEntry>((cursor) => client.developer.walletEntries({ organizationId, cursor, limit: WALLET_PAGE }), [organizationId]);
  return (
    <>
      <Row label={t("developers.history")} hint={page.rows?.length === 0 ? `${t("developers.nothingYet")}. ${t("developers.nothingYetBody")}` : undefined} error={page.error} />
      {(page.rows ?? []).map((e) => (
        <Row key={e.id} label={`${t(`developers.entry.${e.kind}`)} ${formatUsd(e.amountUsd)}`} hint={[day(t.lang, e.createdAt), e.keyName, e.note].filter(Boolean).join(" · ")} />
      ))}
      {page.more ? (
        <Row label="">
          <Button disabled={page.busy} onClick={page.next}>
            {t("developers.showMore")}
          </Button>
        </Row>
      ) : null}
    </>
  );
}

function Webhooks({ client, organizationId }: { client: DeveloperClient; organizationId: string | null }) {
  const t = useTranslator();
  const endpoints = useSectionData<Endpoint[]>(`developer.endpoints:${organizationId ?? "personal"}`, (c) => c.developer.endpoints({ organizationId }) as Promise<Endpoint[]>);
  const [adding, setAdding] = useState(false);
  // a rotated secret: held here only until its dialog closes
  const [secret, setSecret] = useState<string | null>(null);
  return (
    <Group title={t("settingsIndex.developers.webhooks")} description={t("developers.webhooksHint")}>
      {endpoints.result.state === "loading" ? (
        <RowSkeleton />
      ) : endpoints.result.state !== "ready" ? (
        <LoadFailure refused={endpoints.result.state === "refused" ? endpoints.result.text : undefined} onRetry={endpoints.reload} />
      ) : (
        endpoints.result.data.map((e) => (
          <EndpointRow
            key={e.id}
            client={client}
            organizationId={organizationId}
            endpoint={e}
            onChange={(next) => endpoints.set((list) => list.map((x) => (x.id === next.id ? next : x)))}
            onDeleted={() => endpoints.set((list) => list.filter((x) => x.id !== e.id))}
            onSecret={setSecret}
          />
        ))
      )}
      <Row id="webhooks" label={t("developers.addEndpoint")}>
        <Button tone="primary" onClick={() => setAdding(true)}>
          {t("developers.addEndpoint")}
        </Button>
      </Row>
      {adding ? <NewEndpointDialog client={client} organizationId={organizationId} onMade={(e) => endpoints.set((list) => [...list, e])} onClose={() => setAdding(false)} /> : null}
      {secret ? (
        <Panel title={t("developers.signingSecret")} closeLabel={t("developers.close")} onClose={() => setSecret(null)} mark="secret-dialog" footer={<button type="button" className={primaryButton} onClick={() => setSecret(null)}>{t("developers.saved")}</button>}>
          <ShownOnce value={secret} body={t("developers.secretBody")} copyLabel={t("developers.copySecret")} />
        </Panel>
      ) : null}
    </Group>
  );
}

function EndpointRow({
  client,
  organizationId,
  endpoint: e,
  onChange,
  onDeleted,
  onSecret,
}: {
  client: DeveloperClient;
  organizationId: string | null;
  endpoint: Endpoint;
  onChange: (e: Endpoint) => void;
  onDeleted: () => void;
  onSecret: (secret: string) => void;
}) {
  const t = useTranslator();
  const [editing, setEditing] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<"rotate" | "delete" | null>(null);
  const [showDeliveries, setShowDeliveries] = useState(false);
  const act = async <T,>(call: () => Promise<unknown>, done: (answer: T) => void) => {
    setError(null);
    setNote(null);
    const got = await answer<T>(call);
    if ("ok" in got) done(got.ok);
    else setError(got.text);
  };
  const bits = [
    e.events.length === 0 ? t("developers.everyEvent") : t("developers.events", e.events.length),
    ...(e.folderIds.length ? [t("developers.onlyFolders", e.folderIds.length)] : []),
    ...(e.failingSince && e.enabled ? [t("developers.failingSince", day(t.lang, e.failingSince))] : []),
    ...(e.enabled ? [] : [t("developers.off")]),
  ];
  return (
    <Row
      label={<span dir="ltr">{e.url}</span>}
      hint={
        <>
          {[e.description, ...bits].filter(Boolean).join(" · ")}
          {e.enabled ? null : <span className="block">{t("developers.offBody")}</span>}
          {note ? <span role="status" className="block text-fg">{note}</span> : null}
          {showDeliveries ? <Deliveries client={client} endpointId={e.id} /> : null}
        </>
      }
      error={error}
    >
      {e.enabled ? null : (
        <Button onClick={() => void act<{ replayed: number }>(() => client.developer.enableEndpoint({ id: e.id }), (a) => (onChange({ ...e, enabled: true, failingSince: null }), setNote(t("developers.onAgain", a.replayed))))}>
          {t("developers.turnOnAgain")}
        </Button>
      )}
      <Button onClick={() => void act<{ status: number | null }>(() => client.developer.testEndpoint({ id: e.id }), (a) => setNote(a.status === null ? t("developers.noAnswer") : t("developers.answered", a.status)))}>{t("developers.sendTest")}</Button>
      <Button onClick={() => setShowDeliveries((v) => !v)} aria-expanded={showDeliveries}>
        {t("developers.deliveries")}
      </Button>
      <Button onClick={() => setEditing(true)}>{t("developers.edit")}</Button>
      <Button onClick={() => setAsking("rotate")}>{t("developers.rotate")}</Button>
      <Button tone="danger" onClick={() => setAsking("delete")}>
        {t("developers.delete")}
      </Button>
      <ConfirmDialog
        open={asking !== null}
        title={t(asking === "delete" ? "developers.deleteTitle" : "developers.rotateTitle")}
        description={t(asking === "delete" ? "developers.deleteBody" : "developers.rotateBody")}
        tone={asking === "delete" ? "destructive" : "primary"}
        initialFocus="cancel"
        cancelLabel={t("developers.cancel")}
        confirmLabel={t(asking === "delete" ? "developers.delete" : "developers.rotate")}
        onCancel={() => setAsking(null)}
        onConfirm={() => {
          const which = asking;
          setAsking(null);
          if (which === "delete") void act(() => client.developer.deleteEndpoint({ id: e.id }), onDeleted);
          else void act<{ secret: string }>(() => client.developer.rotateEndpoint({ id: e.id }), (a) => onSecret(a.secret));
        }}
      />
      {editing ? <EndpointEditor client={client} organizationId={organizationId} endpoint={e} onSaved={onChange} onClose={() => setEditing(false)} /> : null}
    </Row>
  );
}

function Deliveries({ client, endpointId }: { client: DeveloperClient; endpointId: string }) {
  const t = useTranslator();
  const page = usePaged<EndpointDelivery>((cursor) => client.developer.deliveries({ id: endpointId, cursor, limit: WALLET_PAGE }), [endpointId]);
  return (
    <span className="mt-1 block" data-deliveries="">
      {page.error ? <span className="block text-record">{page.error}</span> : null}
      {page.rows?.length === 0 ? <span className="block">{t("developers.noDeliveries")}</span> : null}
      {(page.rows ?? []).map((d) => (
        <span key={d.id} className="block">
          {[t(`developers.delivery.${d.status}`), d.eventType, d.responseStatus === null ? null : String(d.responseStatus), moment(t.lang, d.createdAt)].filter(Boolean).join(" · ")}
        </span>
      ))}
    </span>
  );
}

function NewEndpointDialog({ client, organizationId, onMade, onClose }: { client: DeveloperClient; organizationId: string | null; onMade: (e: Endpoint) => void; onClose: () => void }) {
  const t = useTranslator();
  const [url, setUrl] = useState("");
  const [description, setDescription] = useState("");
  const [livemode, setLivemode] = useState(true);
  const targets = useEndpointTargets(organizationId, [], []);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // the signing secret: held here only, gone when the dialog closes
  const [secret, setSecret] = useState<string | null>(null);
  const urlOk = isHttpsUrl(url.trim());
  const add = async () => {
    const chosen = targets.payload;
    if (!urlOk || !chosen) return;
    setBusy(true);
    setError(null);
    const got = await answer<{ endpoint: Endpoint; secret: string }>(() =>
      client.developer.createEndpoint({ organizationId, livemode, url: url.trim(), description: description.trim() || null, ...chosen }),
    );
    setBusy(false);
    if (!("ok" in got)) return setError(got.text);
    onMade(got.ok.endpoint);
    setSecret(got.ok.secret);
  };
  if (secret) {
    return (
      <Panel title={t("developers.signingSecret")} closeLabel={t("developers.close")} onClose={onClose} mark="secret-dialog" footer={<button type="button" className={primaryButton} onClick={onClose}>{t("developers.saved")}</button>}>
        <ShownOnce value={secret} body={t("developers.secretBody")} copyLabel={t("developers.copySecret")} />
      </Panel>
    );
  }
  return (
    <Panel
      title={t("developers.addEndpoint")}
      closeLabel={t("developers.close")}
      onClose={onClose}
      mark="endpoint-dialog"
      footer={
        <>
          <button type="button" className={quietButton} onClick={onClose}>
            {t("developers.cancel")}
          </button>
          <button type="button" className={primaryButton} disabled={busy || !urlOk || !targets.payload} onClick={() => void add()}>
            {t("developers.addEndpoint")}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <Field label={t("developers.address")} hint={url.trim() === "" || urlOk ? undefined : <span className="text-record">{t("developers.addressInvalid")}</span>}>
          <input className={inputClass} dir="ltr" type="url" value={url} placeholder={t("developers.addressPlaceholder")} onChange={(e) => setUrl(e.target.value)} />
        </Field>
        <Field label={t("developers.note")}>
          <input className={inputClass} value={description} maxLength={200} placeholder={t("developers.notePlaceholder")} onChange={(e) => setDescription(e.target.value)} />
        </Field>
        <div role="radiogroup" aria-label={t("developers.live")} className="flex gap-2">
          {[true, false].map((live) => (
            <button key={String(live)} type="button" role="radio" aria-checked={livemode === live} className={cn("press flex-1 rounded-item border px-3 py-2 text-start", livemode === live ? "border-primary" : "border-line")} onClick={() => setLivemode(live)}>
              {t(live ? "developers.live" : "developers.test")}
            </button>
          ))}
        </div>
        <EndpointTargets organizationId={organizationId} targets={targets} />
        <ErrorLine text={error} />
      </div>
    </Panel>
  );
}

/** An endpoint's events and recordings as chosen in a dialog, and what they send when valid. */
function useEndpointTargets(organizationId: string | null, events0: readonly string[], folders0: readonly string[]) {
  const [everyEvent, setEveryEvent] = useState(events0.length === 0);
  const [events, setEvents] = useState<string[]>([...events0]);
  const [everyRecording, setEveryRecording] = useState(folders0.length === 0);
  const [folderIds, setFolderIds] = useState<string[]>([...folders0]);
  const { existing, options } = useFolderOptions(organizationId, folderIds);
  const eventsOk = everyEvent || events.length > 0;
  // until the folders have loaded, a folder choice can't be told valid
  const folders = everyRecording ? endpointFolders(true, [], []) : options ? endpointFolders(false, folderIds, existing) : { ok: false as const };
  const payload = eventsOk && folders.ok ? { events: everyEvent ? [] : events, folderIds: folders.folderIds } : null;
  return {
    everyEvent,
    setEveryEvent,
    events,
    toggleEvent: (ev: string, on: boolean) => setEvents((now) => (on ? [...now.filter((x) => x !== ev), ev] : now.filter((x) => x !== ev))),
    eventsOk,
    everyRecording,
    setEveryRecording,
    folderIds,
    toggleFolder: (id: string, on: boolean) => setFolderIds((now) => toggleFolder(now, id, on, ENDPOINT_FOLDERS_MAX)),
    foldersOk: everyRecording || folders.ok,
    foldersLoaded: options !== null,
    payload,
  };
}

function EndpointTargets({ organizationId, targets: s }: { organizationId: string | null; targets: ReturnType<typeof useEndpointTargets> }) {
  const t = useTranslator();
  return (
    <>
      <select aria-label={t("developers.chooseEvents")} className={inputClass} value={s.everyEvent ? "every" : "choose"} onChange={(e) => s.setEveryEvent(e.target.value === "every")}>
        <option value="every">{t("developers.everyEvent")}</option>
        <option value="choose">{t("developers.chooseEvents")}</option>
      </select>
      {s.everyEvent ? null : (
        <fieldset className="m-0 flex flex-col gap-1 border-0 p-0">
          {WEBHOOK_EVENT_TYPES.map((ev) => (
            <label key={ev} className="flex items-center gap-2 text-small" dir="ltr">
              <input type="checkbox" checked={s.events.includes(ev)} onChange={(e) => s.toggleEvent(ev, e.target.checked)} />
              {ev}
            </label>
          ))}
          {s.eventsOk ? null : <span className="text-meta text-record">{t("developers.chooseOneEvent")}</span>}
        </fieldset>
      )}
      <select aria-label={t("developers.recordings")} className={inputClass} value={s.everyRecording ? "every" : "some"} onChange={(e) => s.setEveryRecording(e.target.value === "every")} data-endpoint-recordings="">
        <option value="every">{t("developers.everyRecording")}</option>
        <option value="some">{t("developers.someFolders")}</option>
      </select>
      {s.everyRecording ? null : (
        <div className="flex flex-col gap-1">
          <span className="text-meta text-soft">{t("developers.someFoldersHint")}</span>
          <FolderChecks organizationId={organizationId} chosen={s.folderIds} full={s.folderIds.length >= ENDPOINT_FOLDERS_MAX} onToggle={s.toggleFolder} />
          {s.foldersOk || !s.foldersLoaded ? null : <span className="text-meta text-record">{t("developers.chooseOneFolder")}</span>}
        </div>
      )}
    </>
  );
}

/** Changes which events an endpoint gets, and about which recordings. */
function EndpointEditor({ client, organizationId, endpoint: e, onSaved, onClose }: { client: DeveloperClient; organizationId: string | null; endpoint: Endpoint; onSaved: (e: Endpoint) => void; onClose: () => void }) {
  const t = useTranslator();
  const targets = useEndpointTargets(organizationId, e.events, e.folderIds);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    const chosen = targets.payload;
    if (!chosen) return;
    setBusy(true);
    setError(null);
    const got = await answer<Endpoint>(() => client.developer.updateEndpoint({ id: e.id, ...chosen }));
    setBusy(false);
    if (!("ok" in got)) return setError(got.text);
    onSaved(got.ok);
    onClose();
  };
  return (
    <Panel
      title={t("developers.edit")}
      closeLabel={t("developers.close")}
      onClose={onClose}
      mark="endpoint-editor"
      footer={
        <>
          <button type="button" className={quietButton} onClick={onClose}>
            {t("developers.cancel")}
          </button>
          <button type="button" className={primaryButton} disabled={busy || !targets.payload} onClick={() => void save()}>
            {t("developers.save")}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <p className="m-0 text-meta text-soft" dir="ltr">
          {e.url}
        </p>
        <EndpointTargets organizationId={organizationId} targets={targets} />
        <ErrorLine text={error} />
      </div>
    </Panel>
  );
}

/** An https address of at most 2,000 characters, the only kind an endpoint may have. */
export function isHttpsUrl(text: string): boolean {
  if (text.length === 0 || text.length > 2000) return false;
  try {
    const u = new URL(text);
    return u.protocol === "https:" && u.hostname !== "";
  } catch {
    return false;
  }
}

function RequestLog({ client, organizationId, keys }: { client: DeveloperClient; organizationId: string | null; keys: ApiKey[] }) {
  const t = useTranslator();
  const [keyId, setKeyId] = useState("");
  const [status, setStatus] = useState<LogStatusFilter>("all");
  const wanted = LOG_STATUSES.find((s) => s.id === status)!.status;
  const page = usePaged<LogRow>(
    (cursor) => client.developer.logs({ organizationId, cursor, limit: LOG_PAGE, ...(keyId ? { keyId } : {}), ...(wanted ? { status: wanted } : {}) }),
    [organizationId, keyId, status],
  );
  const named = new Map(keys.map((k) => [k.id, k.name]));
  return (
    <Group title={t("settingsIndex.developers.logs")} description={t("developers.logsHint")}>
      <Row id="logs" label={t("developers.key")} error={page.error}>
        <select aria-label={t("developers.key")} className={inputClass} value={keyId} onChange={(e) => setKeyId(e.target.value)}>
          <option value="">{t("developers.allKeys")}</option>
          {keys.map((k) => (
            <option key={k.id} value={k.id}>
              {k.name}
            </option>
          ))}
        </select>
        <select aria-label={t("developers.status")} className={inputClass} value={status} onChange={(e) => setStatus(e.target.value as LogStatusFilter)}>
          {LOG_STATUSES.map((s) => (
            <option key={s.id} value={s.id}>
              {t(`developers.log.${s.id}`)}
            </option>
          ))}
        </select>
      </Row>
      {page.rows === null && !page.error ? <RowSkeleton /> : null}
      {page.rows?.length === 0 ? <Row label={t("developers.noCalls")} hint={t("developers.noCallsBody")} /> : null}
      {(page.rows ?? []).map((r) => (
        <Row
          key={r.requestId}
          label={<span dir="ltr">{`${r.status} ${r.method} ${r.route}`}</span>}
          hint={[moment(t.lang, r.at), r.keyId === null ? null : (named.get(r.keyId) ?? r.keyName ?? t("developers.goneKey"))].filter(Boolean).join(" · ")}
        />
      ))}
      {page.more ? (
        <Row label="">
          <Button disabled={page.busy} onClick={page.next}>
            {t("developers.showMore")}
          </Button>
        </Row>
      ) : null}
    </Group>
  );
}
