// The places page at /app/places: the user's named places as cards, each with its radius and tags,
// to edit or delete, and "Add place" where the computer is now.
import { MapPin, PencilSimple, Plus, Trash } from "@zuvo/icons";
import { dataOr, useCachedData } from "@zuvo/api-client";
import { Chip, PillButton, Skeleton } from "@zuvo/ui";
import { useState } from "react";
import { WORKSPACES_KEY, type WorkspaceRow } from "../frame/workspace";
import { useTranslator } from "../i18n/react";
import { ColourButton, colourHex } from "./colour";
import { PlaceDialogs, usePlaces, withinText, type Editing } from "./editor";
import { addCalendarTexts } from "../i18n/catalogs/calendar-en";

addCalendarTexts();

export function PlacesScreen() {
  const t = useTranslator();
  const { result, reload } = usePlaces();
  const [editing, setEditing] = useState<Editing>({ kind: "none" });
  const workspaces = dataOr(useCachedData<WorkspaceRow[]>(WORKSPACES_KEY, (c) => c.workspaces.list({}) as Promise<WorkspaceRow[]>).result, [] as WorkspaceRow[]);
  const workspaceOf = (id: string | null) => (id === null ? null : (workspaces.find((w) => w.organizationId === id)?.name ?? null));
  return (
    <div className="mx-auto flex w-full max-w-content flex-col gap-6 px-6 py-6" data-places-screen="">
      <header className="flex flex-wrap items-center gap-3">
        <div className="min-w-0 flex-1">
          <h1 className="m-0 text-title">{t("places.title")}</h1>
          <p className="m-0 text-meta text-muted">{t("places.intro")}</p>
        </div>
        <PillButton onClick={() => setEditing({ kind: "add" })} data-add-place="">
          <Plus size={16} aria-hidden="true" />
          {t("places.add")}
        </PillButton>
      </header>
      {result.state === "loading" ? (
        <div aria-hidden="true" className="grid gap-3 sm:grid-cols-2">
          <Skeleton height={88} />
          <Skeleton height={88} />
        </div>
      ) : result.state === "failed" || result.state === "refused" ? (
        <div role="alert" className="rounded-card border border-line p-6 text-center">
          <p className="m-0 text-body font-medium">{t("places.loadFailed")}</p>
          {result.state === "refused" ? <p className="m-0 mt-1 text-meta text-soft">{result.text}</p> : null}
          {result.state === "failed" ? (
            <PillButton className="mt-3" onClick={reload}>
              {t("calendar.tryAgain")}
            </PillButton>
          ) : null}
        </div>
      ) : result.data.length === 0 ? (
        <div className="rounded-card border border-dashed border-line p-8 text-center" data-places-empty="">
          <p className="m-0 text-body font-medium">{t("places.emptyTitle")}</p>
          <p className="m-0 mt-1 text-meta text-soft">{t("places.emptyBody")}</p>
        </div>
      ) : (
        <ul className="m-0 grid list-none gap-3 p-0 sm:grid-cols-2" data-places-list="">
          {[...result.data]
            .sort((a, b) => a.name.localeCompare(b.name))
            .map((place) => (
              <li key={place.id} className="flex gap-3 rounded-card border border-line p-4" data-place={place.id}>
                <RadiusMark radiusM={place.radiusM} colour={colourHex(place.color)} />
                <div className="min-w-0 flex-1">
                  <p className="m-0 truncate text-body font-medium" dir="auto">
                    {place.name}
                  </p>
                  <p className="m-0 text-meta text-soft" data-place-within="">
                    {withinText(t, place.radiusM)}
                    {workspaceOf(place.organizationId) ? (
                      <>
                        {" · "}
                        <span dir="auto">{workspaceOf(place.organizationId)}</span>
                      </>
                    ) : null}
                  </p>
                  {place.tags.length > 0 ? (
                    <div className="mt-2 flex flex-wrap gap-1">
                      {place.tags.map((tag) => (
                        <Chip key={tag}>{tag}</Chip>
                      ))}
                    </div>
                  ) : null}
                </div>
                <div className="flex shrink-0 items-start gap-1">
                  <ColourButton place={place} places={result.data} />
                  <IconButton label={t("places.edit")} onClick={() => setEditing({ kind: "edit", place })}>
                    <PencilSimple size={16} aria-hidden="true" />
                  </IconButton>
                  <IconButton label={t("places.deleteNamed", place.name)} onClick={() => setEditing({ kind: "delete", place })}>
                    <Trash size={16} aria-hidden="true" />
                  </IconButton>
                </div>
              </li>
            ))}
        </ul>
      )}
      <PlaceDialogs editing={editing} onClose={() => setEditing({ kind: "none" })} />
    </div>
  );
}

/** A pin in a circle, in the place's colour, whose size grows with the radius (50 m smallest, 5 km largest). */
function RadiusMark({ radiusM, colour }: { radiusM: number; colour: string | null }) {
  const size = 28 + Math.round(12 * (Math.log10(Math.max(50, Math.min(5000, radiusM))) - Math.log10(50)) / 2);
  return (
    <span className="flex h-10 w-10 shrink-0 items-center justify-center" aria-hidden="true">
      <span
        className={colour ? "flex items-center justify-center rounded-full" : "flex items-center justify-center rounded-full bg-primary/15 text-primary"}
        style={{ width: size, height: size, ...(colour ? { backgroundColor: `${colour}26`, color: colour } : {}) }}
      >
        <MapPin size={16} />
      </span>
    </span>
  );
}

export function IconButton({ label, onClick, children }: { label: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button type="button" aria-label={label} title={label} onClick={onClick} className="press flex h-8 w-8 items-center justify-center rounded-full text-soft hover:bg-hover hover:text-fg">
      {children}
    </button>
  );
}
