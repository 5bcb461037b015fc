// The event editor: a new event on a day and hour, or an event of the calendar to change or
// delete. Outside calendars' read-only events are shown, not edited.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { uuidv7 } from "@zuvo/contract/ids";
import { ConfirmDialog, ErrorLine, showToast, Switch } from "@zuvo/ui";
import { useRef, useState } from "react";
import { useFrame } from "../frame/overlays";
import { useTranslator } from "../i18n/react";
import { attempt } from "../i18n/translator";
import { usePlatform } from "../platform";
import { CATEGORIES, whenText, type CalendarEventRow, type EventCategory } from "./events";
import { endAfterStartChange, minutesOf, timeOf, timeSteps } from "./layout";
import { addCalendarTexts } from "../i18n/catalogs/calendar-en";

addCalendarTexts();

const TOAST_ID = "calendar-editor";
const TITLE_MAX = 200;
const NOTES_MAX = 4000;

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
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const id = useRef(existing?.id ?? uuidv7());
  const readOnly = existing?.connected?.readOnly === true;
  const endsBefore = !allDay && (minutesOf(end) ?? 0) <= (minutesOf(start) ?? 0);

  const save = async () => {
    if (busy) return;
    if (title.trim() === "") return setError(t("calendar.nameRequired"));
    if (endsBefore) return setError(t("calendar.endsBeforeStart"));
    const fields = {
      title: title.trim().slice(0, TITLE_MAX),
      day,
      start: allDay ? null : start,
      end: allDay ? null : end,
      category,
      notes: notes.trim() === "" ? null : notes.slice(0, NOTES_MAX),
    };
    setBusy(true);
    const workspace = frame?.workspaceId ?? "personal";
    const failure = existing
      ? await attempt(() => client.calendar.update({ id: existing.id, patch: fields, scope: "one" }))
      : await attempt(() =>
          client.calendar.create({
            events: [{ id: id.current, ...fields, recurrence: null, alerts: [], travelMinutes: 0, organizationId: workspace === "personal" ? null : workspace, placeId: null }],
          }),
        );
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
        <label className="text-meta text-soft">
          {t("calendar.day")}
          <input type="date" className={field} value={day} required onChange={(e) => e.target.value && setDay(e.target.value)} data-event-day="" />
        </label>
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
