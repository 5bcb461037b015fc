// The places settings section: the user's places as rows, with the places page's editor.
import { Plus } from "@zuvo/icons";
import { useState } from "react";
import { useTranslator } from "../../i18n/react";
import { PlaceDialogs, usePlaces, withinText, type Editing } from "../../places/editor";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "./rows";
import { addCalendarTexts } from "../../i18n/catalogs/calendar-en";

addCalendarTexts();

export function PlacesSection() {
  const t = useTranslator();
  const { result, reload } = usePlaces();
  const [editing, setEditing] = useState<Editing>({ kind: "none" });
  return (
    <>
      <Group title={t("places.sectionTitle")} description={t("places.sectionIntro")}>
        {result.state === "loading" ? (
          <RowSkeleton />
        ) : result.state !== "ready" ? (
          <LoadFailure refused={result.state === "refused" ? result.text : undefined} onRetry={reload} />
        ) : result.data.length === 0 ? (
          <Row id="places" label={t("places.sectionEmptyTitle")} hint={t("places.sectionEmptyBody")} />
        ) : (
          result.data.map((place, i) => (
            <Row
              key={place.id}
              id={i === 0 ? "places" : undefined}
              label={<span dir="auto">{place.name}</span>}
              hint={[withinText(t, place.radiusM), ...place.tags].join(" · ")}
            >
              <Button onClick={() => setEditing({ kind: "edit", place })}>{t("places.edit")}</Button>
              <Button tone="danger" aria-label={t("places.deleteNamed", place.name)} onClick={() => setEditing({ kind: "delete", place })}>
                {t("places.delete")}
              </Button>
            </Row>
          ))
        )}
        <Row id="add" label={t("places.add")}>
          <Button onClick={() => setEditing({ kind: "add" })}>
            <Plus size={14} aria-hidden="true" className="me-1" />
            {t("places.add")}
          </Button>
        </Row>
      </Group>
      <PlaceDialogs editing={editing} onClose={() => setEditing({ kind: "none" })} />
    </>
  );
}
