// The event editor: a new event on a day and hour, or an event of the calendar to change or
// delete. Outside calendars' read-only events are shown, not edited.
import { dataOr, useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { uuidv7 } from "@zuvo/contract/ids";
import { X } from "@zuvo/icons";
import { ConfirmDialog, ErrorLine, showToast, Switch } from "@zuvo/ui";
import { useRef, useState } from "react";
import { useFrame } from "../frame/overlays";
import { WORKSPACES_KEY, type WorkspaceRow } from "../frame/workspace";
import { useTranslator } from "../i18n/react";
import { attempt, type Translator } from "../i18n/translator";
import { usePlatform } from "../platform";
import {
  ALERTS_MAX,
  ALERT_CHOICES,
  CUSTOM_UNITS,
  NOTES_MAX,
  TITLE_MAX,
  TRAVEL_CHOICES,
  calendarChoices,
  customAlert,
  durationParts,
  eventFields,
  storedCalendar,
  type ConnectionRow,
  type CustomUnit,
} from "./editor-model";
import { CATEGORIES, whenText, type CalendarEventRow, type EventCategory } from "./events";
import { endAfterStartChange, localDay, minutesOf, timeOf, timeSteps } from "./layout";
import { MonthPicker } from "./month-picker";
import { addCalendarTexts } from "../i18n/catalogs/calendar-en";

addCalendarTexts();

const TOAST_ID = "calendar-editor";

/** An alert row: one of the offered times, or a custom number of minutes, hours or days. */
type AlertRow = { key: number; choice: number | "custom"; typed: string; unit: CustomUnit };

const alertValue = (row: AlertRow): number | null => (row.choice === "custom" ? customAlert(row.typed, row.unit) : row.choice);

/** "At time of event" or "<time> before". */
function alertText(t: Translator, minutes: number): string {
  if (minutes === 0) return t("calendar.atTime");
  const { value, unit } = durationParts(minutes);
  return t("calendar.before", t("calendar.duration", value, unit));
}

/** Whether this device shows the page's notifications: off when the page may not show them (a host that shows its own through the system counts as on). */
function notificationsOff(native: boolean): boolean {
  return !native && typeof Notification !== "undefined" && Notification.permission !== "granted";
}

export type EditorTarget = { kind: "new"; day: string; hour: number | null } | { kind: "event"; event: CalendarEventRow };

const field = "mt-1 h-9 w-full rounded-control border border-line bg-card px-2 text-body text-fg";

export function EventEditor({ target, onClose }: { target: EditorTarget; onClose: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const frame = useFrame();
  const platform = usePlatform();
  const existing = target.kind === "event" ? target.event : null;
  const startAt = target.kind === "new" ? timeOf((target.hour ?? 9) * 60) : (existing?.start ?? "09:00");
  const [title, setTitle] = useState(existing?.title ?? "");
  const [day, setDay] = useState(existing?.day ?? (target.kind === "new" ? target.day : ""));
  const [allDay, setAllDay] = useState(existing ? existing.start === null : false);
  const [start, setStart] = useState(startAt);
  const [end, setEnd] = useState(existing?.end ?? timeOf(Math.min((minutesOf(startAt) ?? 540) + 60, 23 * 60 + 59)));
  const [category, setCategory] = useState<EventCategory>(existing?.category ?? "meeting");
  const [notes, setNotes] = useState(existing?.notes ?? "");
  const [workspace, setWorkspace] = useState(existing ? (existing.organizationId ?? "personal") : (frame?.workspaceId ?? "personal"));
  const [placeId, setPlaceId] = useState<string | null>(existing?.placeId ?? null);
  const [travel, setTravel] = useState(existing?.travelMinutes ?? 0);
  const alertKey = useRef(0);
  const [alerts, setAlerts] = useState<AlertRow[]>(() => (existing?.alerts ?? []).map((m) => ({ key: alertKey.current++, choice: m, typed: "", unit: "minute" })));
  const [pushTo, setPushTo] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const id = useRef(existing?.id ?? uuidv7());
  const workspaces = dataOr(useCachedData<WorkspaceRow[]>(WORKSPACES_KEY, (c) => c.workspaces.list({}) as Promise<WorkspaceRow[]>).result, [] as WorkspaceRow[]);
  const places = dataOr(useCachedData<{ id: string; name: string }[]>("me.places", (c) => c.me.places({}) as Promise<{ id: string; name: string }[]>).result, []);
  const connections = dataOr(useCachedData<ConnectionRow[]>("calendar.connections", (c) => c.calendar.connections({}) as Promise<ConnectionRow[]>).result, [] as ConnectionRow[]);
  const readOnly = existing?.connected?.readOnly === true;
  const endsBefore = !allDay && (minutesOf(end) ?? 0) <= (minutesOf(start) ?? 0);
  const badAlert = alerts.some((a) => alertValue(a) === null);
  // a new event can go to a connected calendar too; the one Zuvo's events go to is picked at first
  const stored = storedCalendar(connections);
  const calendars = calendarChoices(connections);
  const pushShown = existing === null && (calendars.length > 0 || stored.gone);
  const pushed = pushTo ?? stored.id;

  const save = async () => {
    if (busy) return;
    if (title.trim() === "") return setError(t("calendar.nameRequired"));
    if (endsBefore) return setError(t("calendar.endsBeforeStart"));
    if (badAlert) return setError(t("calendar.customInvalid"));
    const fields = eventFields({ title, day, allDay, start, end, category, notes, workspace, placeId, travelMinutes: travel, alerts: alerts.map(alertValue).filter((m) => m !== null) });
    setBusy(true);
    const failure = existing
      ? await attempt(() => client.calendar.update({ id: existing.id, patch: fields, scope: "one" }))
      : await attempt(() => client.calendar.create({ events: [{ id: id.current, ...fields, recurrence: null, ...(pushShown ? { pushTo: pushed } : {}) }] }));
    setBusy(false);
    if (failure !== null) return setError(`${t("calendar.saveFailed")}: ${failure}`);
    invalidate("calendar.");
    showToast({ id: TOAST_ID, tone: "success", title: t(existing ? "calendar.saved" : "calendar.added"), body: `${fields.title} · ${whenText(t, fields)}` });
    onClose();
  };

  const remove = async () => {
    if (!existing || busy) return;
    setBusy(true);
    const failure = await attempt(() => client.calendar.delete({ id: existing.id, scope: "one" }));
    setBusy(false);
    if (failure !== null) return setError(`${t("calendar.deleteFailed")}: ${failure}`);
    invalidate("calendar.");
    onClose();
    const { id: eventId, title: name, day: on, start: from, end: to, category: kind, notes: text, alerts, travelMinutes, organizationId, placeId } = existing;
    const restore = async () => {
      const failed = await attempt(() =>
        client.calendar.create({ events: [{ id: eventId, title: name, day: on, start: from, end: to, category: kind, notes: text, recurrence: null, alerts, travelMinutes, organizationId, placeId }] }),
      );
      invalidate("calendar.");
      if (failed !== null) showToast({ id: TOAST_ID, tone: "error", title: t("calendar.restoreFailed"), body: failed });
    };
    showToast({ id: TOAST_ID, tone: "success", title: t("calendar.deleted"), body: name, action: { label: t("calendar.undo"), onClick: () => void restore() } });
  };

  if (readOnly && existing?.connected) {
    const provider = t("calendar.providers", existing.connected.provider);
    const url = existing.connected.url;
    return (
      <ConfirmDialog open title={existing.title} description={t("calendar.readOnly", provider)} confirmLabel={t("calendar.openIn", provider)} cancelLabel={t("calendar.cancel")} busy={!url} onConfirm={() => url && platform.openExternal?.(url)} onCancel={onClose}>
        <p className="m-0 text-meta text-soft">{whenText(t, existing)}</p>
      </ConfirmDialog>
    );
  }

  return (
    <ConfirmDialog
      open
      title={t(existing ? "calendar.event" : "calendar.newEvent")}
      description={whenText(t, { day, start: allDay ? null : start })}
      confirmLabel={t("calendar.save")}
      cancelLabel={t("calendar.cancel")}
      initialFocus="field"
      busy={busy}
      onConfirm={() => void save()}
      onCancel={onClose}
    >
      <div className="flex max-h-[55vh] flex-col gap-3 overflow-y-auto" data-event-editor="">
        <label className="text-meta text-soft">
          {t("calendar.name")}
          <input className={field} value={title} maxLength={TITLE_MAX} dir="auto" onChange={(e) => setTitle(e.target.value)} data-event-name="" />
        </label>
        <div className="text-meta text-soft">
          <span aria-hidden="true">{t("calendar.day")}</span>
          <MonthPicker label={t("calendar.day")} day={day} today={localDay(new Date())} onPick={setDay} />
        </div>
        <div className="flex items-center justify-between text-meta text-soft">
          {t("calendar.allDay")}
          <Switch checked={allDay} label={t("calendar.allDay")} onChange={setAllDay} />
        </div>
        {allDay ? null : (
          <div className="flex gap-3">
            <label className="flex-1 text-meta text-soft">
              {t("calendar.starts")}
              <select
                className={field}
                value={start}
                data-event-start=""
                onChange={(e) => {
                  setEnd(endAfterStartChange(start, end, e.target.value));
                  setStart(e.target.value);
                }}
              >
                {timeSteps(start).map((s) => (
                  <option key={s}>{s}</option>
                ))}
              </select>
            </label>
            <label className="flex-1 text-meta text-soft">
              {t("calendar.ends")}
              <select className={field} value={end} onChange={(e) => setEnd(e.target.value)} data-event-end="">
                {timeSteps(end).map((s) => (
                  <option key={s}>{s}</option>
                ))}
              </select>
            </label>
          </div>
        )}
        {endsBefore ? <p className="m-0 text-meta text-record">{t("calendar.endsBeforeStart")}</p> : null}
        <label className="text-meta text-soft">
          {t("calendar.kind")}
          <select className={field} value={category} onChange={(e) => setCategory(e.target.value as EventCategory)}>
            {CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {t("calendar.kinds", c)}
              </option>
            ))}
          </select>
        </label>
        <label className="text-meta text-soft">
          {t("calendar.workspace")}
          <select className={field} value={workspace} onChange={(e) => setWorkspace(e.target.value)} data-event-workspace="">
            <option value="personal">{t("shared.personal")}</option>
            {workspaces
              .filter((w) => w.organizationId !== null)
              .map((w) => (
                <option key={w.organizationId} value={w.organizationId!}>
                  {w.name}
                </option>
              ))}
            {workspace !== "personal" && !workspaces.some((w) => w.organizationId === workspace) ? <option value={workspace}>{workspace}</option> : null}
          </select>
        </label>
        <label className="text-meta text-soft">
          {t("calendar.place")}
          <select className={field} value={placeId ?? ""} onChange={(e) => setPlaceId(e.target.value === "" ? null : e.target.value)} data-event-place="">
            <option value="">{t("calendar.noPlace")}</option>
            {places.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
            {placeId !== null && !places.some((p) => p.id === placeId) ? <option value={placeId}>{t("calendar.place")}</option> : null}
          </select>
        </label>
        {placeId !== null && !allDay ? (
          <label className="text-meta text-soft">
            {t("calendar.travel")}
            <select className={field} value={travel} onChange={(e) => setTravel(Number(e.target.value))} data-event-travel="">
              {[...new Set<number>([...TRAVEL_CHOICES, travel])]
                .sort((a, b) => a - b)
                .map((m) => (
                  <option key={m} value={m}>
                    {m === 0 ? t("calendar.travelNone") : t("calendar.duration", durationParts(m).value, durationParts(m).unit)}
                  </option>
                ))}
            </select>
            <span className="mt-1 block text-caption text-muted">{t("calendar.travelHint")}</span>
          </label>
        ) : null}
        {pushShown ? (
          <label className="text-meta text-soft">
            {t("calendar.calendarField")}
            <select className={field} value={pushed} onChange={(e) => setPushTo(e.target.value)} data-event-calendar="">
              {calendars.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.account ? t("calendar.calendarOf", c.name, c.account) : c.name}
                </option>
              ))}
              {stored.gone ? <option value={stored.id}>{t("calendar.unavailableCalendar")}</option> : null}
              <option value="zuvo">{t("calendar.onlyHere")}</option>
            </select>
          </label>
        ) : null}
        <Alerts
          rows={alerts}
          onChange={setAlerts}
          onAdd={() => setAlerts((rows) => [...rows, { key: alertKey.current++, choice: ALERT_CHOICES.find((m) => !rows.some((r) => r.choice === m)) ?? 0, typed: "", unit: "minute" }])}
          off={notificationsOff(Boolean(platform.live))}
        />
        <label className="text-meta text-soft">
          {t("calendar.notes")}
          <textarea className={`${field} h-20 py-1`} value={notes} maxLength={NOTES_MAX} dir="auto" onChange={(e) => setNotes(e.target.value)} />
        </label>
        {existing?.recordingId ? (
          <platform.Link href={`/app/recordings/${encodeURIComponent(existing.recordingId)}`} className="text-meta text-primary underline-offset-2 hover:underline">
            {t("calendar.openRecording")}
          </platform.Link>
        ) : null}
        {existing ? (
          <button type="button" className="press self-start rounded-pill border border-line px-3 py-1 text-meta text-record hover:bg-hover" onClick={() => void remove()}>
            {t("calendar.delete")}
          </button>
        ) : null}
        <ErrorLine text={error} />
      </div>
    </ConfirmDialog>
  );
}

function Alerts({ rows, onChange, onAdd, off }: { rows: AlertRow[]; onChange: (rows: AlertRow[]) => void; onAdd: () => void; off: boolean }) {
  const t = useTranslator();
  const change = (key: number, patch: Partial<AlertRow>) => onChange(rows.map((r) => (r.key === key ? { ...r, ...patch } : r)));
  return (
    <fieldset className="m-0 flex flex-col gap-2 border-0 p-0" data-event-alerts="">
      <legend className="mb-1 p-0 text-meta text-soft">{t("calendar.alerts")}</legend>
      {rows.map((row, i) => {
        const invalid = row.choice === "custom" && row.typed.trim() !== "" && alertValue(row) === null;
        const label = `${t("calendar.alerts")} ${i + 1}`;
        return (
          <div key={row.key} className="flex flex-wrap items-center gap-2" data-event-alert="">
            <select
              className={`${field} mt-0 w-auto flex-1`}
              aria-label={label}
              value={row.choice}
              onChange={(e) => change(row.key, { choice: e.target.value === "custom" ? "custom" : Number(e.target.value) })}
            >
              {[...new Set<number>([...ALERT_CHOICES, ...(typeof row.choice === "number" ? [row.choice] : [])])]
                .sort((a, b) => a - b)
                .map((m) => (
                  <option key={m} value={m}>
                    {alertText(t, m)}
                  </option>
                ))}
              <option value="custom">{t("calendar.custom")}</option>
            </select>
            {row.choice === "custom" ? (
              <>
                <input
                  className={`${field} mt-0 w-20`}
                  inputMode="numeric"
                  aria-label={t("calendar.customAmount")}
                  aria-invalid={invalid}
                  value={row.typed}
                  onChange={(e) => change(row.key, { typed: e.target.value })}
                  data-alert-amount=""
                />
                <select className={`${field} mt-0 w-auto`} aria-label={t("calendar.customUnit")} value={row.unit} onChange={(e) => change(row.key, { unit: e.target.value as CustomUnit })}>
                  {CUSTOM_UNITS.map((u) => (
                    <option key={u} value={u}>
                      {t("calendar.customUnits", u)}
                    </option>
                  ))}
                </select>
              </>
            ) : null}
            <button
              type="button"
              aria-label={t("calendar.removeAlert")}
              title={t("calendar.removeAlert")}
              className="press h-8 rounded-pill border border-line px-2 text-meta text-soft hover:bg-hover"
              onClick={() => onChange(rows.filter((r) => r.key !== row.key))}
            >
              <X size={14} aria-hidden="true" />
            </button>
            {invalid ? <p className="m-0 w-full text-meta text-record">{t("calendar.customInvalid")}</p> : null}
          </div>
        );
      })}
      {rows.length < ALERTS_MAX ? (
        <button type="button" className="press self-start rounded-pill border border-line px-3 py-1 text-meta text-soft hover:bg-hover" onClick={onAdd}>
          {t("calendar.addAlert")}
        </button>
      ) : null}
      {off && rows.length > 0 ? <p className="m-0 text-caption text-muted" data-notifications-off="">{t("calendar.notificationsOff")}</p> : null}
    </fieldset>
  );
}
