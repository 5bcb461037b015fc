// Connectors: calendars whose events show on Zuvo's calendar, services Zuvo posts finished notes
// to, and the MCP connector for the user's own assistant. Outside sign-ins open in the browser
// through the host's `openExternal`; this window never goes there.
import { dataOr, useCachedData, useClient, useSectionData } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { ConfirmDialog, Switch } from "@zuvo/ui";
import { useEffect, useRef, useState } from "react";
import { relativeTime } from "../../frame/notifications";
import { useTranslator } from "../../i18n/react";
import { describeRefusal, unreachableText } from "../../i18n/translator";
import { usePlatform } from "../../platform";
import { WORKSPACES_KEY, type WorkspaceRow } from "../../frame/workspace";
import { onConnectReturned } from "./connect-return";
import { CONNECTION_FOLDERS_MAX, connectionFolderChange, ruleUntilFolders } from "./folder-choice";
import { FolderSwitches } from "./folder-picker";
import {
  ASSISTANTS,
  BRANDS,
  CALENDAR_PROVIDERS,
  NOTE_PROVIDERS,
  availableNoteProviders,
  knownRows,
  refreshAfterConnect,
  type CalendarProvider,
  type NoteProvider,
  type Provider,
} from "./connector-logic";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "./rows";
import { addIntegrationsTexts } from "../../i18n/catalogs/integrations-en";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addIntegrationsTexts();
addSettingsTexts();

interface ConnectedCalendar {
  id: string;
  name: string;
  writable: boolean;
  selected: boolean;
  writeTarget: boolean;
  gone: boolean;
}
interface CalendarConnection {
  id: string;
  provider: CalendarProvider;
  email: string;
  status: "ok" | "broken";
  lastSyncedAt: string | Date | null;
  canWrite: boolean;
  calendars: ConnectedCalendar[];
}
interface Place {
  id: string;
  name: string;
  kind: string;
}
export interface NoteConnection {
  id: string;
  provider: NoteProvider;
  accountName: string;
  place: Place | null;
  rule: "unset" | "every" | "folders" | "manual";
  folderIds: string[];
  status: "ok" | "broken" | "lost";
}
type Call = (input: unknown) => Promise<unknown>;
type ConnectorClient = {
  calendar: Record<"connect" | "connections" | "setConnection" | "disconnect" | "writeTo", Call>;
  connectors: Record<"available" | "connect" | "connections" | "setConnection" | "disconnect" | "places" | "backfill", Call>;
};

const inputClass = "h-8 rounded-control border border-line bg-card px-2 text-meta";
/** The host's word for itself in a connect call: the desktop application or a browser. */
const fromWord = () => (typeof window !== "undefined" && (window as { isZuvo?: boolean }).isZuvo ? "app" : "web");

/** Starts an outside sign-in: asks the service for its address and opens it in the browser. */
function useConnect(client: ConnectorClient, onOpened?: (provider: Provider) => void) {
  const t = useTranslator();
  const platform = usePlatform();
  const [opening, setOpening] = useState<Provider | null>(null);
  const [message, setMessage] = useState<{ provider: Provider; text: string; failed: boolean } | null>(null);
  const connect = async (provider: Provider) => {
    const calendar = (CALENDAR_PROVIDERS as readonly string[]).includes(provider);
    setOpening(provider);
    setMessage(null);
    try {
      const from = fromWord();
      const answer = calendar ? await client.calendar.connect({ provider, from }) : await client.connectors.connect({ provider, from });
      if (isRefusal(answer)) {
        const text = answer.error === "unavailable" ? t(calendar ? "connectors.calendarNotSetUp" : "connectors.notAvailable", BRANDS[provider]) : describeRefusal(answer);
        setMessage({ provider, text, failed: true });
        return;
      }
      const url = (answer as { url: string }).url;
      platform.openExternal?.(url);
      if (fromWord() === "app") setMessage({ provider, text: t("connectors.finishInBrowser"), failed: false });
      onOpened?.(provider);
    } catch {
      setMessage({ provider, text: unreachableText(), failed: true });
    } finally {
      setOpening(null);
    }
  };
  return { connect, opening, message };
}

export function ConnectorsSection() {
  const client = useClient() as unknown as ConnectorClient;
  return (
    <div data-connectors="">
      <Calendars client={client} />
      <SendNotes client={client} />
      <McpConnector />
    </div>
  );
}

/** The calendars on their own, for the section the calendar page links to. */
export function CalendarsSection() {
  const client = useClient() as unknown as ConnectorClient;
  return <Calendars client={client} />;
}

function Calendars({ client }: { client: ConnectorClient }) {
  const t = useTranslator();
  const connections = useSectionData<CalendarConnection[]>("calendar.connections", (c) => c.calendar.connections({}) as Promise<CalendarConnection[]>);
  const stopRefresh = useRef<(() => void) | null>(null);
  useEffect(() => () => stopRefresh.current?.(), []);
  const startRefresh = () => {
    stopRefresh.current?.();
    stopRefresh.current = refreshAfterConnect(async () => {
      try {
        const answer = await client.calendar.connections({});
        if (Array.isArray(answer)) connections.set(() => answer as CalendarConnection[]);
      } catch {
        // the next try reads again
      }
    });
  };
  const { connect, opening, message } = useConnect(client, startRefresh);
  const latestRefresh = useRef(startRefresh);
  latestRefresh.current = startRefresh;
  const reloadCalendars = connections.reload;
  useEffect(
    () =>
      onConnectReturned((ret) => {
        if (ret.result !== "connected" || !(CALENDAR_PROVIDERS as readonly string[]).includes(ret.provider)) return;
        reloadCalendars();
        latestRefresh.current();
      }),
    [reloadCalendars],
  );
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [leaving, setLeaving] = useState<CalendarConnection | null>(null);
  const [writeError, setWriteError] = useState<string | null>(null);
  const list = connections.result.state === "ready" ? knownRows(connections.result.data, CALENDAR_PROVIDERS) : [];
  const now = new Date();

  const change = async (conn: CalendarConnection, next: CalendarConnection, input: Record<string, unknown>) => {
    setErrors((e) => ({ ...e, [conn.id]: "" }));
    try {
      const answer = await client.calendar.setConnection({ id: conn.id, ...input });
      if (isRefusal(answer)) throw answer;
      connections.set((l) => l.map((c) => (c.id === conn.id ? next : c)));
    } catch {
      setErrors((e) => ({ ...e, [conn.id]: t("connectors.couldntSave") }));
    }
  };
  const disconnect = async (conn: CalendarConnection) => {
    setLeaving(null);
    try {
      const answer = await client.calendar.disconnect({ id: conn.id });
      if (isRefusal(answer)) throw answer;
      connections.set((l) => l.filter((c) => c.id !== conn.id));
    } catch {
      setErrors((e) => ({ ...e, [conn.id]: t("connectors.couldntDisconnectCalendar") }));
    }
  };
  const writeTo = async (calendarId: string | null) => {
    setWriteError(null);
    try {
      const answer = await client.calendar.writeTo({ calendarId });
      if (isRefusal(answer)) throw answer;
      connections.set((l) => l.map((c) => ({ ...c, calendars: c.calendars.map((k) => ({ ...k, writeTarget: k.id === calendarId })) })));
    } catch {
      setWriteError(t("connectors.couldntSave"));
    }
  };
  const writable = list.flatMap((c) => c.calendars.filter((k) => k.writable && !k.gone).map((k) => ({ ...k, account: c.email })));
  const target = writable.find((k) => k.writeTarget)?.id ?? "";

  return (
    <Group title={t("settingsIndex.connectors.calendars")} description={t("connectors.calendarsHint")}>
      <div data-settings-row="calendars" />
      {CALENDAR_PROVIDERS.map((p) => (
        <Row key={p} label={t(`connectors.${p}`)} hint={t(`connectors.${p}Hint`)} error={message?.provider === p && message.failed ? message.text : null}>
          {message?.provider === p && !message.failed ? <span role="status" className="text-meta text-soft">{message.text}</span> : null}
          <Button disabled={opening !== null} onClick={() => void connect(p)}>
            {opening === p ? t("connectors.opening") : list.some((c) => c.provider === p) ? t("connectors.addAnother") : t("connectors.connect")}
          </Button>
        </Row>
      ))}
      {connections.result.state === "loading" ? <RowSkeleton /> : connections.result.state === "failed" ? <LoadFailure onRetry={connections.reload} /> : null}
      {list.map((c) => (
        <div key={c.id} data-calendar-connection={c.id}>
          <Row
            label={c.lastSyncedAt ? t("connectors.updated", c.email, relativeTime(t, new Date(c.lastSyncedAt), now)) : t("connectors.reading", c.email)}
            hint={c.status === "broken" ? t("connectors.calendarBroken", BRANDS[c.provider]) : c.canWrite ? undefined : t("connectors.readOnly")}
            error={errors[c.id] || null}
          >
            {c.status === "broken" ? <Button onClick={() => void connect(c.provider)}>{t("connectors.reconnect")}</Button> : null}
            <Button onClick={() => setLeaving(c)}>{t("connectors.disconnect")}</Button>
          </Row>
          {c.calendars.map((k) => (
            <Row key={k.id} className="ps-8" label={k.name} hint={k.gone ? t("connectors.noLongerAvailable") : k.writable ? undefined : t("connectors.viewOnly")}>
              <Switch
                checked={k.selected && !k.gone}
                disabled={k.gone}
                label={`${t("connectors.showOnCalendar")}: ${k.name}`}
                onChange={(on) => {
                  const next = { ...c, calendars: c.calendars.map((x) => (x.id === k.id ? { ...x, selected: on } : x)) };
                  void change(c, next, { calendars: next.calendars.filter((x) => x.selected && !x.gone).map((x) => x.id) });
                }}
              />
            </Row>
          ))}
        </div>
      ))}
      {writable.length > 0 ? (
        <Row label={t("connectors.writeTo")} hint={t("connectors.writeToHint")} error={writeError}>
          <select aria-label={t("connectors.writeTo")} className={inputClass} value={target} onChange={(e) => void writeTo(e.target.value || null)}>
            <option value="">{t("connectors.nowhere")}</option>
            {writable.map((k) => (
              <option key={k.id} value={k.id}>
                {t("connectors.calendarIn", k.name, k.account)}
              </option>
            ))}
          </select>
        </Row>
      ) : null}
      <ConfirmDialog
        open={leaving !== null}
        title={leaving ? t("connectors.disconnectCalendarTitle", leaving.email) : ""}
        description={leaving ? t("connectors.disconnectCalendarBody", leaving.email) : ""}
        tone="destructive"
        initialFocus="cancel"
        cancelLabel={t("developers.cancel")}
        confirmLabel={t("connectors.disconnect")}
        onCancel={() => setLeaving(null)}
        onConfirm={() => leaving && void disconnect(leaving)}
      />
    </Group>
  );
}

function SendNotes({ client }: { client: ConnectorClient }) {
  const t = useTranslator();
  const platform = usePlatform();
  const available = useSectionData<unknown>("connectors.available", (c) => c.connectors.available({}) as Promise<unknown>);
  const connections = useSectionData<NoteConnection[]>("connectors.connections", (c) => c.connectors.connections({}) as Promise<NoteConnection[]>);
  const { connect, opening, message } = useConnect(client);
  const [leaving, setLeaving] = useState<NoteConnection | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const open = available.result.state === "ready" ? availableNoteProviders(available.result.data) : new Set<NoteProvider>();
  const list = connections.result.state === "ready" ? knownRows(connections.result.data, NOTE_PROVIDERS) : [];
  const zapier = typeof platform.zapierUrl === "string" && platform.zapierUrl ? platform.zapierUrl : null;
  const reloadConnections = connections.reload;
  useEffect(
    () =>
      onConnectReturned((ret) => {
        if (ret.result === "connected" && (NOTE_PROVIDERS as readonly string[]).includes(ret.provider)) reloadConnections();
      }),
    [reloadConnections],
  );

  const disconnect = async (conn: NoteConnection) => {
    setLeaving(null);
    try {
      const answer = await client.connectors.disconnect({ id: conn.id });
      if (isRefusal(answer)) throw answer;
      connections.set((l) => l.filter((c) => c.id !== conn.id));
    } catch {
      setErrors((e) => ({ ...e, [conn.id]: t("connectors.couldntDisconnect") }));
    }
  };

  return (
    <Group title={t("settingsIndex.connectors.send-notes")} description={t("connectors.sendNotesHint")}>
      <div data-settings-row="send-notes" />
      {available.result.state === "loading" ? <RowSkeleton /> : null}
      {available.result.state === "ready"
        ? NOTE_PROVIDERS.map((p) => (
            <Row key={p} label={BRANDS[p]} hint={p === "hubspot" ? t("connectors.hubspotFiles") : undefined} error={message?.provider === p && message.failed ? message.text : null}>
              {message?.provider === p && !message.failed ? <span role="status" className="text-meta text-soft">{message.text}</span> : null}
              {open.has(p) ? (
                <Button disabled={opening !== null} onClick={() => void connect(p)} data-connect={p}>
                  {opening === p ? t("connectors.opening") : t("connectors.connect")}
                </Button>
              ) : (
                <span className="text-meta text-soft">{t("connectors.comingSoon")}</span>
              )}
            </Row>
          ))
        : null}
      {zapier && platform.openExternal ? (
        <Row label={t("connectors.zapier")} hint={t("connectors.zapierHint")}>
          <Button onClick={() => platform.openExternal!(zapier)}>{t("connectors.openZapier")}</Button>
        </Row>
      ) : null}
      {connections.result.state === "failed" ? <LoadFailure onRetry={connections.reload} /> : null}
      {list.map((c) => (
        <NoteConnectionRow
          key={c.id}
          client={client}
          connection={c}
          error={errors[c.id] || null}
          onReconnect={() => void connect(c.provider)}
          onChange={(next) => connections.set((l) => l.map((x) => (x.id === next.id ? next : x)))}
          onDisconnect={() => setLeaving(c)}
        />
      ))}
      <ConfirmDialog
        open={leaving !== null}
        title={leaving ? t("connectors.disconnectNotesTitle", BRANDS[leaving.provider]) : ""}
        description={leaving ? t("connectors.disconnectNotesBody", BRANDS[leaving.provider]) : ""}
        tone="destructive"
        initialFocus="cancel"
        cancelLabel={t("developers.cancel")}
        confirmLabel={t("connectors.disconnect")}
        onCancel={() => setLeaving(null)}
        onConfirm={() => leaving && void disconnect(leaving)}
      />
    </Group>
  );
}

function NoteConnectionRow({
  client,
  connection: c,
  error,
  onReconnect,
  onChange,
  onDisconnect,
}: {
  client: ConnectorClient;
  connection: NoteConnection;
  error: string | null;
  onReconnect: () => void;
  onChange: (c: NoteConnection) => void;
  onDisconnect: () => void;
}) {
  const t = useTranslator();
  const [places, setPlaces] = useState<Place[] | null>(null);
  const [placesError, setPlacesError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [backlog, setBacklog] = useState<number | null>(null);
  const [sentNote, setSentNote] = useState<string | null>(null);
  // "Only these folders" picked, and no folder switched on yet: the rule stays as it is until then
  const [choosingFolders, setChoosingFolders] = useState(false);
  const hubspot = c.provider === "hubspot";
  const showFolders = c.status !== "broken" && (c.rule === "folders" || choosingFolders);
  const noFolderYet = showFolders && (c.rule !== "folders" || c.folderIds.length === 0);

  useEffect(() => {
    if (hubspot || c.status === "broken") return;
    let live = true;
    client.connectors.places({ id: c.id }).then(
      (a) => {
        if (!live) return;
        if (isRefusal(a)) setPlacesError(t("connectors.listFailed"));
        else setPlaces((a as { items: Place[] }).items);
      },
      () => live && setPlacesError(t("connectors.listFailed")),
    );
    client.connectors.backfill({ id: c.id, days: 30, dryRun: true }).then(
      (a) => live && !isRefusal(a) && setBacklog((a as { count: number }).count),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [client, c.id, c.status, hubspot, t]);

  const save = async (input: Record<string, unknown>, next: NoteConnection) => {
    setSaveError(null);
    try {
      const answer = await client.connectors.setConnection({ id: c.id, ...input });
      if (isRefusal(answer)) throw answer;
      onChange(next);
      return true;
    } catch {
      setSaveError(t("connectors.couldntSave"));
      return false;
    }
  };
  const [savingFolders, setSavingFolders] = useState(false);
  const toggleFolder = (id: string, on: boolean) => {
    const change = connectionFolderChange(c, id, on);
    if (!change || savingFolders) return;
    setSavingFolders(true);
    void save(change, { ...c, rule: "folders", folderIds: change.folderIds }).then((saved) => {
      setSavingFolders(false);
      if (saved) setChoosingFolders(false);
    });
  };
  const sendBacklog = async () => {
    try {
      const answer = await client.connectors.backfill({ id: c.id, days: 30 });
      if (isRefusal(answer)) return setSaveError(describeRefusal(answer));
      setBacklog(null);
      setSentNote(t("connectors.onTheirWay", (answer as { count: number }).count));
    } catch {
      setSaveError(unreachableText());
    }
  };
  const placeLabel = (p: Place) => (p.kind === "slack_private_channel" ? t("connectors.privateChannel", p.name) : p.name);
  const status =
    c.status === "broken"
      ? t("connectors.notesBroken", BRANDS[c.provider])
      : c.status === "lost"
        ? t("connectors.targetLost")
        : hubspot
          ? t("connectors.hubspotHow")
          : c.place
            ? t("connectors.sendsTo", placeLabel(c.place))
            : t("connectors.pickFirst");

  return (
    <div data-note-connection={c.provider}>
      <Row label={`${BRANDS[c.provider]} · ${c.accountName}`} hint={status} error={error ?? saveError}>
        {c.status === "broken" ? <Button onClick={onReconnect}>{t("connectors.reconnect")}</Button> : null}
        <Button onClick={onDisconnect}>{t("connectors.disconnect")}</Button>
      </Row>
      {!hubspot && c.status !== "broken" ? (
        <Row className="ps-8" label={t(c.provider === "slack" ? "connectors.channel" : "connectors.page")} hint={c.provider === "notion" ? t("connectors.notionDatabase") : undefined} error={placesError}>
          {places !== null && places.length === 0 ? (
            <span className="text-meta text-soft">{t(c.provider === "slack" ? "connectors.noChannels" : "connectors.noPages")}</span>
          ) : (
            <select
              aria-label={t(c.provider === "slack" ? "connectors.channel" : "connectors.page")}
              className={inputClass}
              value={c.place?.id ?? ""}
              disabled={places === null}
              onChange={(e) => {
                const p = places?.find((x) => x.id === e.target.value);
                if (p) void save({ place: { id: p.id, kind: p.kind } }, { ...c, place: p, status: c.status === "lost" ? "ok" : c.status });
              }}
            >
              <option value="" disabled>
                {t(c.provider === "slack" ? "connectors.pickChannel" : "connectors.pickPage")}
              </option>
              {(places ?? []).map((p) => (
                <option key={p.id} value={p.id}>
                  {placeLabel(p)}
                </option>
              ))}
            </select>
          )}
        </Row>
      ) : null}
      {c.status !== "broken" ? (
        <Row
          className="ps-8"
          label={t("connectors.whichRecordings")}
          hint={noFolderYet ? <span data-folders-hint="">{t("connectors.foldersHint", t(`connectors.rule.${ruleUntilFolders(c)}`))}</span> : undefined}
        >
          <select
            aria-label={t("connectors.whichRecordings")}
            className={inputClass}
            value={choosingFolders ? "folders" : c.rule}
            onChange={(e) => {
              const rule = e.target.value as NoteConnection["rule"];
              if (rule === "unset") return;
              // the folder rule is saved with its first folder
              if (rule === "folders") return setChoosingFolders(c.rule !== "folders");
              setChoosingFolders(false);
              void save({ rule }, { ...c, rule });
            }}
          >
            {(["unset", "every", "folders", "manual"] as const).map((r) => (
              <option key={r} value={r} disabled={r === "unset"}>
                {t(`connectors.rule.${r}`)}
              </option>
            ))}
          </select>
        </Row>
      ) : null}
      {showFolders ? <ConnectionFolders chosen={c.rule === "folders" ? c.folderIds : []} busy={savingFolders} onToggle={toggleFolder} /> : null}
      {backlog !== null && backlog > 0 ? (
        <Row className="ps-8" label={t("connectors.backfill", backlog, 30)}>
          <Button onClick={() => void sendBacklog()}>{t("connectors.sendThem")}</Button>
        </Row>
      ) : null}
      {sentNote ? <Row className="ps-8" label={sentNote} /> : null}
    </div>
  );
}

/** The folders of each of the user's workspaces, to switch on for "Only these folders". */
function ConnectionFolders({ chosen, busy, onToggle }: { chosen: readonly string[]; busy: boolean; onToggle: (id: string, on: boolean) => void }) {
  const { result } = useCachedData<WorkspaceRow[]>(WORKSPACES_KEY, (c) => c.workspaces.list({}) as Promise<WorkspaceRow[]>);
  const rows = dataOr(result, [] as WorkspaceRow[]);
  // until the workspaces are known (or when they can't be read), the personal folders
  const spaces = Array.isArray(rows) && rows.length > 0 ? rows : [{ organizationId: null, name: "", active: true }];
  const full = chosen.length >= CONNECTION_FOLDERS_MAX;
  return (
    <div data-connection-folders="">
      {spaces.map((w) => (
        <FolderSwitches key={w.organizationId ?? "personal"} organizationId={w.organizationId} workspaceName={spaces.length > 1 ? w.name : null} chosen={chosen} full={full} busy={busy} onToggle={onToggle} />
      ))}
    </div>
  );
}

function McpConnector() {
  const t = useTranslator();
  const platform = usePlatform();
  const address = typeof platform.mcpAddress === "string" && platform.mcpAddress ? platform.mcpAddress : null;
  const [copy, setCopy] = useState<"copied" | "refused" | null>(null);
  const [where, setWhere] = useState(false);
  const doCopy = async () => {
    if (!address) return;
    try {
      await navigator.clipboard.writeText(address);
      setCopy("copied");
    } catch {
      setCopy("refused");
    }
  };
  return (
    <Group title={t("settingsIndex.connectors.mcp")}>
      <Row id="mcp" label={t("connectors.mcpTitle")} hint={t("connectors.mcpHint")} />
      {address ? (
        <>
          <Row label={<code dir="ltr" className="select-all break-all text-meta" data-mcp-address="">{address}</code>} error={copy === "refused" ? `${t("connectors.couldntCopy")}. ${t("connectors.copyRefused")}` : null}>
            {copy === "copied" ? <span role="status" className="text-meta text-soft">{t("connectors.copied")}</span> : null}
            <Button onClick={() => void doCopy()}>{t("connectors.copy")}</Button>
          </Row>
          <Row label={t("connectors.whereToAdd")} hint={t("connectors.whereToAddHint")}>
            <Button aria-expanded={where} onClick={() => setWhere((v) => !v)}>
              {where ? t("connectors.hide") : t("connectors.whereToAdd")}
            </Button>
          </Row>
          {where ? (
            <div className="px-3 py-2.5">
              <p className="m-0 mb-1 text-label font-medium">{t("connectors.assistants")}</p>
              <table className="w-full text-meta">
                <tbody>
                  {ASSISTANTS.map((a) => (
                    <tr key={a.name}>
                      <td className="py-1 pe-3 align-top font-medium">{a.name}</td>
                      <td className="py-1 pe-3 align-top text-soft">{a.note ? t(`connectors.note.${a.note}`) : ""}</td>
                      <td className="py-1 align-top" dir="ltr">
                        {a.where.replace("<address>", address)}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          ) : null}
        </>
      ) : (
        <Row label={t("connectors.noMcp")} />
      )}
    </Group>
  );
}
