// The share dialog's "Send to" tab: each notes connection with what it did with this recording,
// and sending the notes now (HubSpot asks which record they're about).
import { isRefusal } from "@zuvo/contract/refusal";
import { ErrorLine } from "@zuvo/ui";
import { useCallback, useEffect, useRef, useState } from "react";
import { relativeTime } from "../../frame/notifications";
import { useFrame } from "../../frame/overlays";
import { useTranslator } from "../../i18n/react";
import { describeRefusal, unreachableText } from "../../i18n/translator";
import { usePlatform } from "../../platform";
import { BRANDS, NOTE_PROVIDERS, hubspotGuestMatch, knownRows, sendState } from "../../settings/sections/connector-logic";
import type { NoteConnection } from "../../settings/sections/connectors";
import { quietButton } from "./panel";
import { addIntegrationsTexts } from "../../i18n/catalogs/integrations-en";
import { useLoad } from "./use-load";

addIntegrationsTexts();

type Call = (input: unknown) => Promise<unknown>;
export interface SendToClient {
  connectors: { connections: Call; deliveries: Call; send: Call; places: Call };
}
interface Delivery {
  connectionId: string;
  status: "queued" | "sent" | "failed" | "skipped";
  url: string | null;
  problem?: string | null;
  sentAt: string | Date | null;
}
interface Record_ {
  id: string;
  name: string;
  kind: "hubspot_contact" | "hubspot_company" | "hubspot_deal";
}

type Loaded = { state: "loading" } | { state: "failed" } | { state: "ready"; connections: NoteConnection[]; deliveries: Delivery[] };

/** Whether any notes connection can be shown here: the share dialog offers the tab only then. */
export function hasNoteConnections(answer: unknown): boolean {
  return Array.isArray(answer) && knownRows(answer as Array<{ provider: unknown }>, NOTE_PROVIDERS).length > 0;
}

export function SendTo({ recordingId, client, onClose }: { recordingId: string; client: SendToClient; onClose: () => void }) {
  const t = useTranslator();
  const frame = useFrame();
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const alive = useRef(true);
  const load = useCallback(async () => {
    try {
      const [connections, deliveries] = await Promise.all([client.connectors.connections({}), client.connectors.deliveries({ recordingId })]);
      if (!alive.current) return;
      if (isRefusal(connections) || !Array.isArray(connections)) return setLoaded({ state: "failed" });
      setLoaded({
        state: "ready",
        connections: knownRows(connections as NoteConnection[], NOTE_PROVIDERS),
        deliveries: Array.isArray(deliveries) ? (deliveries as Delivery[]) : [],
      });
    } catch {
      if (alive.current) setLoaded({ state: "failed" });
    }
  }, [client, recordingId]);
  useLoad(load, alive);

  if (loaded.state === "loading") return <p role="status" className="m-0 text-body text-soft">…</p>;
  if (loaded.state === "failed") {
    return (
      <div role="alert" className="flex flex-col items-start gap-2">
        <p className="m-0 text-body">{t("sendTo.loadFailed")}</p>
        <button type="button" className={quietButton} onClick={() => void load()}>
          {t("sendTo.tryAgain")}
        </button>
      </div>
    );
  }
  if (loaded.connections.length === 0) {
    return (
      <div className="flex flex-col items-start gap-2">
        <p className="m-0 text-body">{t("sendTo.none")}</p>
        {frame ? (
          <button
            type="button"
            className={quietButton}
            onClick={() => {
              onClose();
              frame.openSettings("connectors", "send-notes");
            }}
          >
            {t("sendTo.openSettings")}
          </button>
        ) : null}
      </div>
    );
  }
  return (
    <ul className="m-0 flex list-none flex-col gap-3 p-0" data-send-to="">
      {loaded.connections.map((c) => (
        <SendRow key={c.id} recordingId={recordingId} client={client} connection={c} delivery={loaded.deliveries.find((d) => d.connectionId === c.id)} onSent={() => void load()} />
      ))}
    </ul>
  );
}

function SendRow({ recordingId, client, connection: c, delivery, onSent }: { recordingId: string; client: SendToClient; connection: NoteConnection; delivery: Delivery | undefined; onSent: () => void }) {
  const t = useTranslator();
  const platform = usePlatform();
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [record, setRecord] = useState<Record_ | null>(null);
  const service = BRANDS[c.provider];
  const state = sendState(c, delivery);
  const hubspot = c.provider === "hubspot";
  const guests = hubspotGuestMatch(c, delivery);

  const send = async () => {
    if (hubspot && !record) return;
    setSending(true);
    setError(null);
    try {
      const answer = await client.connectors.send({ recordingId, connectionId: c.id, ...(record ? { target: { id: record.id, kind: record.kind, name: record.name.slice(0, 200) } } : {}) });
      if (isRefusal(answer)) setError(describeRefusal(answer));
      else onSent();
    } catch {
      setError(unreachableText());
    } finally {
      setSending(false);
    }
  };
  const line =
    state === "sent"
      ? t("sendTo.sent", delivery?.sentAt ? relativeTime(t, new Date(delivery.sentAt), new Date()) : "")
      : state === "waiting"
        ? t("sendTo.waiting")
        : state === "failed"
          ? t("sendTo.failed", service)
          : state === "broken"
            ? t("sendTo.reconnectFirst")
            : state === "noTarget"
              ? t("sendTo.pickFirst")
              : c.place
                ? t("connectors.sendsTo", c.place.name)
                : null;
  const canSend = state !== "broken" && state !== "noTarget" && state !== "waiting";
  return (
    <li className="flex flex-col gap-2 rounded-item border border-line p-3" data-send-connection={c.provider}>
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-body font-medium">{`${service} · ${c.accountName}`}</div>
          {line ? <div className="text-meta text-soft" data-send-state={state}>{line}</div> : null}
        </div>
        {state === "sent" && delivery?.url && platform.openExternal ? (
          <button type="button" className={quietButton} onClick={() => platform.openExternal!(delivery.url!)}>
            {t("sendTo.openIn", service)}
          </button>
        ) : null}
        {canSend ? (
          <button type="button" className={quietButton} disabled={sending || (hubspot && !record)} onClick={() => void send()}>
            {sending ? t("sendTo.sending") : state === "sent" ? t("sendTo.sendAgain") : hubspot && record ? t("sendTo.sendToRecord", record.name) : t("sendTo.send")}
          </button>
        ) : null}
      </div>
      {hubspot && canSend && guests && !record ? (
        <div className="text-meta text-soft" data-guest-match={guests}>
          {t(guests === "noGuests" ? "sendTo.noGuests" : "sendTo.guestsNotInHubspot")}
        </div>
      ) : null}
      {hubspot && canSend ? <RecordSearch client={client} connectionId={c.id} chosen={record} onChoose={setRecord} /> : null}
      <ErrorLine text={error} />
    </li>
  );
}

function RecordSearch({ client, connectionId, chosen, onChoose }: { client: SendToClient; connectionId: string; chosen: Record_ | null; onChoose: (r: Record_) => void }) {
  const t = useTranslator();
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<Record_[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const typed = query.trim();
  useEffect(() => {
    // an empty box shows the recent records; one letter asks for another
    if (typed.length === 1) return setFound(null);
    let live = true;
    const handle = setTimeout(() => {
      client.connectors.places({ id: connectionId, ...(typed ? { query: typed.slice(0, 100) } : {}) }).then(
        (a) => {
          if (!live) return;
          if (isRefusal(a)) setError(describeRefusal(a));
          else {
            setError(null);
            setFound((a as { items: Record_[] }).items);
          }
        },
        () => live && setError(unreachableText()),
      );
    }, 250);
    return () => {
      live = false;
      clearTimeout(handle);
    };
  }, [client, connectionId, typed]);
  return (
    <div className="flex flex-col gap-1">
      <input className="h-8 rounded-control border border-line bg-card px-2 text-meta" value={query} placeholder={t("sendTo.search")} aria-label={t("sendTo.search")} onChange={(e) => setQuery(e.target.value)} />
      {typed.length === 1 ? <span className="text-meta text-soft">{t("sendTo.twoLetters")}</span> : null}
      {error ? <span className="text-meta text-record">{error}</span> : null}
      {found !== null && typed.length !== 1 ? (
        found.length === 0 ? (
          <span className="text-meta text-soft">{t("sendTo.nothingFound")}</span>
        ) : (
          <>
            {typed === "" ? <span className="text-meta text-soft">{t("sendTo.recent")}</span> : null}
            {found.map((r) => (
              <button key={r.id} type="button" aria-pressed={chosen?.id === r.id} className="press rounded-item px-2 py-1 text-start text-meta hover:bg-hover aria-pressed:bg-hover" onClick={() => onChoose(r)}>
                {r.name}
              </button>
            ))}
          </>
        )
      ) : null}
    </div>
  );
}
