// The cards beside the transcript (or below it on narrower windows): key points, the user's
// notes, who is speaking, and where the recording is kept.
import { LockSimple } from "@zuvo/icons";
import type { Insights } from "@zuvo/recorder";
import { showToast } from "@zuvo/ui";
import type { ReactNode } from "react";
import { formatNumber } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import type { LiveAdapter, LiveRecordingInfo } from "../platform";

const NO_NOTES: readonly string[] = [];
const NONE = () => null;
const NOTES = () => NO_NOTES;

function Card({ title, aside, children, name }: { title: string; aside?: ReactNode; children?: ReactNode; name: string }) {
  return (
    <section aria-label={title} data-card={name} className="rounded-card bg-card p-4 shadow-quiet">
      <header className="mb-2 flex items-baseline gap-2">
        <h3 className="m-0 min-w-0 flex-1 text-label font-medium text-fg">{title}</h3>
        {aside ? <span className="shrink-0 font-mono text-caption text-muted">{aside}</span> : null}
      </header>
      {children}
    </section>
  );
}

/** The note lines the key points add, each "<updated time> <point>". */
export function keyPointNotes(insights: Insights): string[] {
  return insights.keyPoints.items.map((point) => `${insights.keyPoints.updated} ${point}`);
}

function KeyPoints({ live, insights, notes }: { live: LiveAdapter; insights: Insights; notes: readonly string[] }) {
  const t = useTranslator();
  const { items, updated } = insights.keyPoints;
  if (items.length === 0) return null;
  const lines = keyPointNotes(insights);
  const missing = lines.filter((line) => !notes.includes(line));
  const add = () => {
    if (!live.addNote) {
      showToast({ title: t("live.notesNotHere"), lang: t.lang });
      return;
    }
    for (const line of missing) live.addNote(line);
    showToast({ tone: "success", title: missing.length === 1 ? t("live.addedOne") : t("live.addedMany", missing.length), lang: t.lang });
  };
  return (
    <Card title={t("live.keyPoints")} aside={updated} name="key-points">
      <ul className="m-0 flex list-disc flex-col gap-1 ps-5 text-body text-soft">
        {items.map((item, i) => (
          <li key={i}>{item}</li>
        ))}
      </ul>
      <button
        type="button"
        onClick={add}
        disabled={missing.length === 0}
        className="press mt-3 h-8 rounded-pill border border-line px-3 text-meta text-soft hover:bg-hover hover:text-fg disabled:opacity-60 disabled:hover:bg-transparent"
      >
        {missing.length === 0 ? t("live.inYourNotes") : t("live.addToMyNotes")}
      </button>
    </Card>
  );
}

function splitNote(note: string): [string, string] {
  const space = note.indexOf(" ");
  return space < 0 ? ["", note] : [note.slice(0, space), note.slice(space + 1)];
}

function YourNotes({ notes }: { notes: readonly string[] }) {
  const t = useTranslator();
  if (notes.length === 0) return null;
  return (
    <Card title={t("live.yourNotes")} aside={formatNumber(t.lang, notes.length)} name="notes">
      <ul className="m-0 flex max-h-64 list-none flex-col gap-1.5 overflow-auto p-0">
        {notes.map((note, i) => {
          const [time, text] = splitNote(note);
          return (
            <li key={i} className="flex gap-3 text-body">
              <span className="w-14 shrink-0 font-mono text-caption leading-6 text-muted">{time}</span>
              <span className="min-w-0 flex-1 select-text text-fg" dir="auto">
                {text}
              </span>
            </li>
          );
        })}
      </ul>
    </Card>
  );
}

function WhoIsSpeaking({ insights }: { insights: Insights }) {
  const t = useTranslator();
  if (insights.talkShare.length === 0) return null;
  return (
    <Card title={t("live.whoSpeaking")} name="speakers">
      <ul className="m-0 flex list-none flex-col gap-2 p-0">
        {insights.talkShare.map((s, i) => {
          const percent = Math.round(Math.max(0, Math.min(1, s.share)) * 100);
          return (
            <li key={s.speaker}>
              <div className="flex text-meta">
                <span className="min-w-0 flex-1 truncate text-fg">{s.name || t("live.speakerN", i + 1)}</span>
                <span className="text-muted">{formatNumber(t.lang, percent / 100, { style: "percent" })}</span>
              </div>
              <div className="mt-1 h-1.5 overflow-hidden rounded-pill bg-chip">
                <div className="h-full rounded-pill bg-fg/60" style={{ width: `${percent}%` }} />
              </div>
            </li>
          );
        })}
      </ul>
    </Card>
  );
}

const NO_UPLOAD = () => null;

function KeptHere({ live, info }: { live: LiveAdapter; info: LiveRecordingInfo | null }) {
  const t = useTranslator();
  const upload = (live.useUpload ?? NO_UPLOAD)();
  return (
    <section data-card="kept" className="rounded-card bg-card p-4 text-meta shadow-quiet">
      <p className="m-0 flex items-center gap-2 font-medium text-fg">
        <LockSimple weight="fill" aria-hidden="true" />
        {t("live.savedHere")}
      </p>
      <p className="m-0 mt-1 text-soft">{t("live.encrypted")}</p>
      {info?.place ? <p className="m-0 mt-1 text-soft">{info.place}</p> : null}
      {upload ? (
        <p className="m-0 mt-1 text-soft">{t("live.uploading", formatNumber(t.lang, upload.done), formatNumber(t.lang, upload.total))}</p>
      ) : null}
    </section>
  );
}

export function LiveCards({ live, info }: { live: LiveAdapter; info: LiveRecordingInfo | null }) {
  const insights = ((live.useInsights as ((watch?: boolean) => Insights | null) | undefined) ?? NONE)(true);
  const notes = (live.useNotes ?? NOTES)();
  return (
    <div className="flex flex-col gap-3" data-live-cards="">
      {insights ? <KeyPoints live={live} insights={insights} notes={notes} /> : null}
      <YourNotes notes={notes} />
      {insights ? <WhoIsSpeaking insights={insights} /> : null}
      <KeptHere live={live} info={info} />
    </div>
  );
}
