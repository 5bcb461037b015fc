// The mood panel: how the user seemed in the recording, read from their own words.
import type { RecordingDetail } from "@zuvo/contract";
import { cn } from "@zuvo/ui";
import { useFrame } from "../frame/overlays";
import { useOptionalPlatform } from "../platform";
import { useTranslator } from "../i18n/react";
import { useRailPanel } from "./rail";
import { moodStep } from "./voices";
import { addSpeakersTexts } from "../i18n/catalogs/speakers-en";

addSpeakersTexts();

const STEPS = 5;

export function MoodPanel({ mood }: { mood: RecordingDetail["mood"] }) {
  const t = useTranslator();
  const rail = useRailPanel();
  const frame = useFrame();
  const Link = useOptionalPlatform()?.Link;
  if (!mood) return <p className="m-0 px-5 py-6 text-body text-soft">{t("speakers.noMood")}</p>;
  const step = moodStep(mood.tone);
  const button = "press rounded-pill border border-line px-3 py-1 text-label text-start";
  return (
    <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
      <p data-mood-label="" className="m-0 text-[1.75rem] font-semibold leading-tight">
        {mood.label}
      </p>
      <div className="mt-4">
        <div role="img" aria-label={t("speakers.moodScale", step + 1, STEPS)} data-mood-step={step} className="flex gap-1">
          {Array.from({ length: STEPS }, (_, i) => (
            <span key={i} className={cn("h-2 flex-1 rounded-full", i === step ? "bg-primary" : "bg-chip")} />
          ))}
        </div>
        <div aria-hidden="true" className="mt-1 flex justify-between text-caption text-soft">
          <span>{t("speakers.low")}</span>
          <span>{t("speakers.high")}</span>
        </div>
      </div>
      {mood.why ? <p className="m-0 mt-4 text-body">{mood.why}</p> : null}
      <p className="m-0 mt-4 text-meta text-soft">{t("speakers.moodNote")}</p>
      <div className="mt-4 flex flex-col items-start gap-2">
        <button type="button" className={button} onClick={() => rail.show("speakers")}>
          {t("speakers.notYourVoice")}
        </button>
        {Link ? (
          <Link href="/app/calendar" className={button} onClick={() => rail.dismiss()}>
            {t("speakers.moodCalendar")}
          </Link>
        ) : null}
        <button
          type="button"
          className={button}
          onClick={() => {
            rail.dismiss();
            frame?.openSettings("privacy");
          }}
        >
          {t("speakers.moodSettings")}
        </button>
      </div>
    </div>
  );
}
