// A place's colour: the eight named colours (each marked when another place has it) and, under
// "More colours", any colour by hue, shade and brightness or by its code. A pick is saved at once
// and shows once the service has taken it.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { Check } from "@zuvo/icons";
import { ErrorLine, PLACE_COLORS, cn } from "@zuvo/ui";
import { useEffect, useState } from "react";
import { useTranslator } from "../i18n/react";
import { attempt } from "../i18n/translator";
import { PLACES_KEY, type PlaceRow } from "./editor";
import { COLOUR_NAMES, colourCode, colourTaken, hexToHsv, hsvToHex } from "./model";
import { addCalendarTexts } from "../i18n/catalogs/calendar-en";

addCalendarTexts();

/** The colour code of a place's colour (a name or a code), or null without one. */
export function colourHex(colour: string | null | undefined): string | null {
  if (!colour) return null;
  return (PLACE_COLORS as Record<string, string>)[colour] ?? colourCode(colour);
}

export function ColourButton({ place, places }: { place: PlaceRow; places: readonly PlaceRow[] }) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const hex = colourHex(place.color);
  const label = t("places.colourOf", place.name);
  return (
    <div className="relative">
      <button
        type="button"
        aria-label={label}
        title={label}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="press flex h-8 w-8 items-center justify-center rounded-full hover:bg-hover"
        data-place-colour={place.color ?? ""}
      >
        <span aria-hidden="true" className={cn("h-4 w-4 rounded-full border border-line", !hex && "bg-card")} style={hex ? { backgroundColor: hex } : undefined} />
      </button>
      {open ? <ColourPanel place={place} places={places} label={label} onClose={() => setOpen(false)} /> : null}
    </div>
  );
}

function ColourPanel({ place, places, label, onClose }: { place: PlaceRow; places: readonly PlaceRow[]; label: string; onClose: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [more, setMore] = useState(false);
  useEffect(() => {
    const escape = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("keydown", escape);
    return () => document.removeEventListener("keydown", escape);
  }, [onClose]);

  const pick = async (colour: string) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const failure = await attempt(() => client.me.savePlace({ ...place, color: colour }));
    setBusy(false);
    if (failure !== null) return setError(`${t("places.colourFailed")}: ${failure}`);
    invalidate(PLACES_KEY);
    onClose();
  };

  return (
    <div role="group" aria-label={label} className="absolute end-0 top-9 z-20 flex w-64 flex-col gap-3 rounded-card border border-line bg-card p-3 shadow-lg" data-colour-panel="">
      <div className="grid grid-cols-4 gap-2">
        {COLOUR_NAMES.map((name) => {
          const taken = colourTaken(places, place.id, name);
          const named = t("places.colours", name);
          return (
            <button
              key={name}
              type="button"
              disabled={busy}
              aria-label={taken ? t("places.colourTaken", named) : named}
              title={taken ? t("places.colourTaken", named) : named}
              aria-pressed={place.color === name}
              onClick={() => void pick(name)}
              className={cn("press relative flex h-9 items-center justify-center rounded-control border-2", place.color === name ? "border-fg" : "border-transparent")}
              style={{ backgroundColor: PLACE_COLORS[name] }}
              data-colour={name}
              data-taken={taken ? "" : undefined}
            >
              {place.color === name ? <Check size={14} className="text-white" aria-hidden="true" /> : null}
              {taken ? <span aria-hidden="true" className="absolute end-0.5 top-0.5 h-1.5 w-1.5 rounded-full bg-white/90" /> : null}
            </button>
          );
        })}
      </div>
      <button type="button" aria-expanded={more} className="press self-start text-meta text-primary underline-offset-2 hover:underline" onClick={() => setMore(!more)}>
        {t("places.moreColours")}
      </button>
      {more ? <CustomColour start={colourHex(place.color) ?? PLACE_COLORS.blue} busy={busy} onUse={(hex) => void pick(hex)} /> : null}
      <ErrorLine text={error} />
    </div>
  );
}

function CustomColour({ start, busy, onUse }: { start: string; busy: boolean; onUse: (hex: string) => void }) {
  const t = useTranslator();
  const [hsv, setHsv] = useState(() => hexToHsv(start));
  const [typed, setTyped] = useState(start);
  const code = colourCode(typed);
  const slide = (key: keyof typeof hsv, value: number) => {
    const next = { ...hsv, [key]: value };
    setHsv(next);
    setTyped(hsvToHex(next.hue, next.shade, next.brightness));
  };
  const slider = (key: keyof typeof hsv, name: string, max: number) => (
    <label className="flex flex-col text-caption text-soft">
      {name}
      <input type="range" min={0} max={max} value={hsv[key]} onChange={(e) => slide(key, Number(e.target.value))} />
    </label>
  );
  return (
    <div className="flex flex-col gap-2" data-custom-colour="">
      {slider("hue", t("places.hue"), 359)}
      {slider("shade", t("places.shade"), 100)}
      {slider("brightness", t("places.brightness"), 100)}
      <div className="flex items-end gap-2">
        <span aria-hidden="true" className="h-8 w-8 shrink-0 rounded-control border border-line" style={code ? { backgroundColor: code } : undefined} />
        <label className="flex min-w-0 flex-1 flex-col text-caption text-soft">
          {t("places.colourCode")}
          <input
            className="h-8 rounded-control border border-line bg-card px-2 text-body text-fg"
            value={typed}
            spellCheck={false}
            aria-invalid={code === null}
            onChange={(e) => {
              setTyped(e.target.value);
              const c = colourCode(e.target.value);
              if (c) setHsv(hexToHsv(c));
            }}
          />
        </label>
      </div>
      <button
        type="button"
        disabled={busy || code === null}
        className="press h-8 rounded-pill bg-primary px-3 text-meta text-on-primary disabled:opacity-50"
        onClick={() => code && onUse(code)}
      >
        {t("places.useColour")}
      </button>
    </div>
  );
}
