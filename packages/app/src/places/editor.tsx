// The place editor, shared by the places page and the places settings section: a new place is
// saved where the computer is now, so its position is looked up as soon as the editor opens.
import { useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { uuidv7 } from "@zuvo/contract/ids";
import { ConfirmDialog, ErrorLine, showToast } from "@zuvo/ui";
import { useEffect, useRef, useState } from "react";
import { formatNumber } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import { attempt, type Translator } from "../i18n/translator";
import { usePlatform } from "../platform";
import { DEFAULT_RADIUS, NAME_MAX, locate, parseTags, radiusChoices, radiusParts, type Located } from "./model";
import { addCalendarTexts } from "../i18n/catalogs/calendar-en";

addCalendarTexts();

/** A place as `me.places` answers it. */
export interface PlaceRow {
  id: string;
  name: string;
  tags: string[];
  lat: number;
  lng: number;
  radiusM: number;
  organizationId: string | null;
  color?: string;
}
export const PLACES_KEY = "me.places";
export const PLACE_TOAST_ID = "places";

const fieldClass = "mt-1 h-9 w-full rounded-control border border-line bg-card px-3 text-body text-fg";

/** "Within <n> m", or in km from 1,000 m. */
export function withinText(t: Translator, radiusM: number): string {
  const { value, unit } = radiusParts(radiusM);
  return t("places.within", formatNumber(t.lang, value), unit);
}

type Lookup = { state: "finding" } | { state: "found"; lat: number; lng: number } | { state: "denied" } | { state: "failed" };

function useCurrentPosition(active: boolean): [Lookup, () => void] {
  const platform = usePlatform();
  const [lookup, setLookup] = useState<Lookup>({ state: "finding" });
  const [run, setRun] = useState(0);
  useEffect(() => {
    if (!active) return;
    let live = true;
    setLookup({ state: "finding" });
    const geolocation = typeof navigator === "undefined" ? undefined : navigator.geolocation;
    void locate(platform.locate?.bind(platform), geolocation).then((found: Located) => {
      if (!live) return;
      setLookup("error" in found ? { state: found.error } : { state: "found", lat: found.lat, lng: found.lng });
    });
    return () => {
      live = false;
    };
  }, [active, run, platform]);
  return [lookup, () => setRun((r) => r + 1)];
}

/** Edits `place`, or adds one where the computer is when `place` is null. */
export function PlaceEditor({ place, onClose }: { place: PlaceRow | null; onClose: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const [lookup, retry] = useCurrentPosition(place === null);
  const [name, setName] = useState(place?.name ?? "");
  const [tags, setTags] = useState(place?.tags.join(", ") ?? "");
  const [radius, setRadius] = useState(place?.radiusM ?? DEFAULT_RADIUS);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const id = useRef(place?.id ?? uuidv7());

  const position = place ? { lat: place.lat, lng: place.lng } : lookup.state === "found" ? { lat: lookup.lat, lng: lookup.lng } : null;
  const save = async () => {
    if (busy || !position) return;
    const trimmed = name.trim();
    if (trimmed === "") {
      setError(t("places.nameRequired"));
      return;
    }
    const saved: PlaceRow = {
      ...(place ?? {}),
      id: id.current,
      name: Array.from(trimmed).slice(0, NAME_MAX).join(""),
      tags: parseTags(tags),
      lat: position.lat,
      lng: position.lng,
      radiusM: radius,
      organizationId: place?.organizationId ?? null,
    };
    setBusy(true);
    const failure = await attempt(() => client.me.savePlace(saved));
    setBusy(false);
    if (failure !== null) {
      setError(`${t(place ? "places.saveFailed" : "places.addFailed")} ${failure}`);
      return;
    }
    invalidate(PLACES_KEY);
    showToast({ id: PLACE_TOAST_ID, tone: "success", title: t(place ? "places.saved" : "places.added"), body: saved.name });
    onClose();
  };

  return (
    <ConfirmDialog
      open
      title={t(place ? "places.editPlace" : "places.newPlace")}
      description={place ? undefined : t("places.savedWhereYouAre")}
      confirmLabel={t("places.save")}
      cancelLabel={t("places.cancel")}
      initialFocus="field"
      busy={busy || !position}
      onConfirm={() => void save()}
      onCancel={onClose}
    >
      <div className="flex flex-col gap-3" data-place-editor="">
        {place ? null : <LookupLine lookup={lookup} retry={retry} />}
        <label className="text-meta text-soft">
          {t("places.name")}
          <input className={fieldClass} value={name} maxLength={NAME_MAX} dir="auto" onChange={(e) => setName(e.target.value)} data-place-name="" />
        </label>
        <label className="text-meta text-soft">
          {t("places.tags")}
          <input className={fieldClass} value={tags} dir="auto" onChange={(e) => setTags(e.target.value)} data-place-tags="" />
        </label>
        <label className="text-meta text-soft">
          {t("places.radius")}
          <select className={fieldClass} value={radius} onChange={(e) => setRadius(Number(e.target.value))} data-place-radius="">
            {radiusChoices(place?.radiusM ?? null).map((r) => {
              const { value, unit } = radiusParts(r);
              return (
                <option key={r} value={r}>
                  {t("places.radiusOption", formatNumber(t.lang, value), unit)}
                </option>
              );
            })}
          </select>
        </label>
        <ErrorLine text={error} />
      </div>
    </ConfirmDialog>
  );
}

function LookupLine({ lookup, retry }: { lookup: Lookup; retry: () => void }) {
  const t = useTranslator();
  if (lookup.state === "found") return null;
  if (lookup.state === "finding")
    return (
      <p className="m-0 text-meta text-soft" role="status" data-locating="">
        {t("places.finding")}
      </p>
    );
  return (
    <div className="flex items-center gap-2" data-locate-failed={lookup.state}>
      <p role="alert" className="m-0 flex-1 text-meta text-record">
        {t(lookup.state === "denied" ? "places.denied" : "places.notFound")}
      </p>
      <button type="button" className="press h-8 rounded-pill border border-line px-3 text-meta text-soft hover:bg-hover" onClick={retry}>
        {t("places.tryAgain")}
      </button>
    </div>
  );
}

/** Asks before deleting a place; after it is gone, "Undo" saves it again. */
export function DeletePlaceDialog({ place, onClose }: { place: PlaceRow; onClose: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    if (busy) return;
    setBusy(true);
    const failure = await attempt(() => client.me.deletePlace({ id: place.id }));
    setBusy(false);
    if (failure !== null) {
      setError(`${t("places.deleteFailed")}: ${failure}`);
      return;
    }
    invalidate(PLACES_KEY);
    onClose();
    showToast({
      id: PLACE_TOAST_ID,
      tone: "success",
      title: t("places.deleted", place.name),
      action: {
        label: t("places.undo"),
        onClick: () =>
          void attempt(() => client.me.savePlace(place)).then((failed) => {
            invalidate(PLACES_KEY);
            if (failed !== null) showToast({ id: PLACE_TOAST_ID, tone: "error", title: t("places.restoreFailed"), body: failed });
          }),
      },
    });
  };
  return (
    <ConfirmDialog
      open
      tone="destructive"
      title={t("places.confirmDelete", place.name)}
      description={t("places.confirmDeleteBody")}
      confirmLabel={t("places.delete")}
      cancelLabel={t("places.cancel")}
      initialFocus="cancel"
      busy={busy}
      onConfirm={() => void remove()}
      onCancel={onClose}
    >
      <ErrorLine text={error} />
    </ConfirmDialog>
  );
}

export type Editing = { kind: "none" } | { kind: "add" } | { kind: "edit"; place: PlaceRow } | { kind: "delete"; place: PlaceRow };

export function usePlaces() {
  return useCachedData<PlaceRow[]>(PLACES_KEY, (c) => c.me.places({}) as Promise<PlaceRow[]>);
}

/** The editor or the delete question for what is being edited, if anything. */
export function PlaceDialogs({ editing, onClose }: { editing: Editing; onClose: () => void }) {
  if (editing.kind === "add") return <PlaceEditor place={null} onClose={onClose} />;
  if (editing.kind === "edit") return <PlaceEditor place={editing.place} onClose={onClose} />;
  if (editing.kind === "delete") return <DeletePlaceDialog place={editing.place} onClose={onClose} />;
  return null;
}

