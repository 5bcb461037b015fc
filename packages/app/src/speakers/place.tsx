// Where a recording was made: the place panel (pick one of the user's places, or none) and the
// place chip of the page header.
import { useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal, type RecordingDetail } from "@zuvo/contract";
import { Check } from "@zuvo/icons";
import { chipColors, cn, showToast } from "@zuvo/ui";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useFrame } from "../frame/overlays";
import { describeRefusal } from "../i18n/translator";
import { useTranslator } from "../i18n/react";
import type { Translator } from "../i18n/translator";
import { PanelFailure, useRailPanel } from "./rail";
import { addSpeakersTexts } from "../i18n/catalogs/speakers-en";

addSpeakersTexts();

interface UserPlace {
  id: string;
  name: string;
  color?: string;
  radiusM: number;
}

const NAMED_COLORS: Record<string, string> = {
  blue: "#3b82f6",
  green: "#22a06b",
  purple: "#8b5cf6",
  orange: "#f97316",
  pink: "#ec4899",
  teal: "#14b8a6",
  yellow: "#eab308",
  brown: "#a16207",
};

function themeOf(): "light" | "dark" {
  return typeof document !== "undefined" && document.documentElement.classList.contains("dark") ? "dark" : "light";
}

/** A place's name set in its colour (a named colour or #rrggbb). */
export function PlaceChipColors({ color, children }: { color: string | undefined; children: ReactNode }) {
  const colors = color ? chipColors(NAMED_COLORS[color] ?? color, themeOf()) : undefined;
  return (
    <span className="inline-flex items-center gap-1 rounded-chip bg-chip px-1.5" style={colors ? { background: colors.bg, color: colors.fg } : undefined}>
      {colors ? <span aria-hidden="true" className="size-1.5 rounded-full" style={{ background: colors.dot }} /> : null}
      {children}
    </span>
  );
}

export function radiusText(t: Translator, radiusM: number): string {
  return radiusM >= 1000 ? t("speakers.withinKm", radiusM / 1000) : t("speakers.withinM", radiusM);
}

const recordingKey = (id: string) => `recordings.get:${id}`;

export function PlacePanel({ recording }: { recording: RecordingDetail }) {
  const t = useTranslator();
  const client = useClient();
  const rail = useRailPanel();
  const frame = useFrame();
  const invalidate = useCacheInvalidate();
  const places = useCachedData<UserPlace[]>("me.places", (c) => c.me.places({}) as Promise<UserPlace[]>);
  const cached = useCachedData<RecordingDetail>(recordingKey(recording.id), (c) => c.recordings.get({ id: recording.id }) as Promise<RecordingDetail>);
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState<string | null>(null);

  /** Sets the recording's place; answers the failure text, or null when it was set. */
  async function setPlace(placeId: string | null, place: RecordingDetail["place"]): Promise<string | null> {
    try {
      const answer = await client.recordings.update({ id: recording.id, placeId });
      if (isRefusal(answer)) return describeRefusal(answer);
    } catch {
      return t("speakers.unreachable");
    }
    cached.set((r) => ({ ...r, placeId, place, placeName: place?.name ?? null }));
    invalidate(recordingKey(recording.id));
    invalidate("recordings.list");
    return null;
  }

  async function pick(target: UserPlace | null) {
    if (changing) return;
    setChanging(true);
    setError(null);
    const before = { placeId: recording.placeId, place: recording.place };
    const failure = await setPlace(target?.id ?? null, target ? { id: target.id, name: target.name, color: target.color ?? "" } : null);
    setChanging(false);
    if (failure !== null) {
      setError(failure);
      return;
    }
    rail.dismiss();
    showToast({
      tone: "success",
      title: target ? t("speakers.placeSet", target.name) : t("speakers.placeRemoved"),
      action: {
        label: t("speakers.undo"),
        onClick: () =>
          void setPlace(before.placeId, before.place).then((undoFailure) => {
            if (undoFailure !== null) showToast({ tone: "error", title: t("speakers.placeFailed"), body: undoFailure });
          }),
      },
    });
  }

  const list = places.result.state === "ready" ? places.result.data : [];
  const current = recording.placeId;
  const foreign = recording.place && !list.some((p) => p.id === recording.place!.id) ? recording.place : null;
  const row = "press flex w-full items-center gap-3 rounded-item px-3 py-2 text-start hover:bg-hover disabled:opacity-50";
  return (
    <>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        {places.result.state === "loading" ? <p className="m-0 text-meta text-soft">…</p> : null}
        {places.result.state === "failed" || places.result.state === "refused" ? (
          <PanelFailure title={t("speakers.loadPlacesFailed")} refusal={places.result.state === "refused" ? places.result.text : null} onRetry={places.reload} />
        ) : null}
        {places.result.state === "ready" ? (
          <ul className="m-0 flex list-none flex-col gap-1 p-0">
            {foreign ? (
              <li>
                <button type="button" className={row} disabled={changing} aria-current="true" onClick={() => rail.dismiss()}>
                  <span className="flex-1">
                    <span className="block text-body">{foreign.name}</span>
                    <span className="block text-meta text-soft">{t("speakers.notNamedYet")}</span>
                  </span>
                  <Check aria-hidden="true" />
                </button>
              </li>
            ) : null}
            {list.map((p) => (
              <li key={p.id}>
                <button type="button" className={row} disabled={changing} aria-current={p.id === current ? "true" : undefined} onClick={() => void pick(p)}>
                  <span className="flex-1">
                    <span className="block text-body">
                      <PlaceChipColors color={p.color}>{p.name}</PlaceChipColors>
                    </span>
                    <span className="block text-meta text-soft">{radiusText(t, p.radiusM)}</span>
                  </span>
                  {p.id === current ? <Check aria-hidden="true" /> : null}
                </button>
              </li>
            ))}
            {recording.placeId !== null || recording.place ? (
              <li>
                <button type="button" className={row} disabled={changing} onClick={() => void pick(null)}>
                  <span className="flex-1 text-body">{t("speakers.noPlace")}</span>
                </button>
              </li>
            ) : null}
          </ul>
        ) : null}
        {places.result.state === "ready" && list.length === 0 ? <p className="m-0 mt-3 text-meta text-soft">{t("speakers.noPlaces")}</p> : null}
        {error !== null ? (
          <p role="alert" className="m-0 mt-3 text-meta text-record">
            {t("speakers.placeFailed")} · {error}
          </p>
        ) : null}
      </div>
      <footer className="flex justify-between gap-2 border-t border-line px-5 py-3">
        <button
          type="button"
          className="press h-9 rounded-pill px-3 text-label text-soft hover:bg-hover"
          onClick={() => {
            rail.dismiss();
            frame?.openSettings("places");
          }}
        >
          {t("speakers.editPlaces")}
        </button>
        <button type="button" className="press h-9 rounded-pill bg-primary px-4 text-label text-on-primary" onClick={rail.dismiss}>
          {t("speakers.done")}
        </button>
      </footer>
    </>
  );
}

export type PlaceKind = "named" | "city" | "here";

/** The header chip: "Recorded at <place>", with a pop-over about the place. */
export function PlaceChip({ recording, here = false }: { recording: Pick<RecordingDetail, "placeId" | "placeName" | "place">; here?: boolean }) {
  const t = useTranslator();
  const frame = useFrame();
  const [open, setOpen] = useState(false);
  const pop = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!pop.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) setOpen(false);
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      setOpen(false);
      button.current?.focus();
    };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", escape, true);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", escape, true);
    };
  }, [open]);
  const kind: PlaceKind | null = recording.place && recording.placeId ? "named" : recording.placeName ? "city" : here ? "here" : null;
  if (kind === null) return null;
  const name = kind === "named" ? recording.place!.name : kind === "city" ? recording.placeName! : t("speakers.here");
  return (
    <span className="relative inline-block" data-place-chip={kind}>
      <button ref={button} type="button" aria-expanded={open} aria-label={t("speakers.recordedAt", name)} className="press text-meta" onClick={() => setOpen(!open)}>
        {kind === "named" ? <PlaceChipColors color={recording.place!.color}>{name}</PlaceChipColors> : <PlaceChipColors color={undefined}>{name}</PlaceChipColors>}
      </button>
      {open ? (
        <div ref={pop} data-zuvo-layer="" role="dialog" aria-label={name} className={cn("absolute start-0 top-full z-50 mt-1 w-64 rounded-dialog bg-card p-3 shadow-card")}>
          <p className="m-0 text-body font-medium">{kind === "here" ? t("speakers.thisPlace") : name}</p>
          <p className="m-0 mt-1 text-meta text-soft">
            {kind === "named" ? t("speakers.aPlaceYouNamed") : kind === "city" ? t("speakers.notNamedYet") : t("speakers.whereRecorded")}
          </p>
          <button
            type="button"
            className="press mt-2 rounded-pill border border-line px-3 py-1 text-label"
            onClick={() => {
              setOpen(false);
              frame?.openSettings("places");
            }}
          >
            {kind === "named" ? t("speakers.editPlace") : t("speakers.nameThisPlace")}
          </button>
        </div>
      ) : null}
    </span>
  );
}
