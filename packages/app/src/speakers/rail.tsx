// The recording page's rail rows "Speakers", "Place" and "Your mood", each opening its side panel.
import type { RecordingDetail } from "@zuvo/contract";
import { MapPin, Smiley, UsersThree } from "@zuvo/icons";
import { cn, useModal } from "@zuvo/ui";
import { createContext, useCallback, useContext, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useTranslator } from "../i18n/react";
import { MoodPanel } from "./mood-panel";
import { PlaceChipColors, PlacePanel } from "./place";
import { SpeakersPanel, type ClipPlayer } from "./speakers-panel";
import { talkTimes } from "./voices";
import { addSpeakersTexts } from "../i18n/catalogs/speakers-en";

addSpeakersTexts();

export type RailPanelName = "speakers" | "place" | "mood";

/** A guard asks before the panel closes; it calls `proceed` when closing may go on. */
export type PanelGuard = (proceed: () => void) => void;

export interface RailPanelContext {
  /** Switches the open panel (and focuses its title). */
  show(panel: RailPanelName): void;
  /** Closes, asking the panel's guard first. */
  close(): void;
  /** Closes at once. */
  dismiss(): void;
  guard(guard: PanelGuard | null): void;
}

const PanelContext = createContext<RailPanelContext | null>(null);
export function useRailPanel(): RailPanelContext {
  const value = useContext(PanelContext);
  if (!value) throw new Error("useRailPanel outside a recording rail");
  return value;
}

export interface RecordingRailProps {
  recording: RecordingDetail;
  /** Reloads the recording through the data cache. */
  reload: () => void;
  /** The recording page's audio player. */
  player: ClipPlayer;
  /** "Change who spoke": the page switches to its Transcript tab (line selection starts there). */
  onChangeWhoSpoke?: () => void;
  /** A panel to open at once. */
  initialPanel?: RailPanelName | null;
}

export function RecordingRail(props: RecordingRailProps) {
  const { recording } = props;
  const t = useTranslator();
  const [open, setOpen] = useState<RailPanelName | null>(props.initialPanel ?? null);
  const guardRef = useRef<PanelGuard | null>(null);
  const dismiss = useCallback(() => {
    guardRef.current = null;
    setOpen(null);
  }, []);
  const context = useMemo<RailPanelContext>(
    () => ({
      show: (panel) => {
        guardRef.current = null;
        setOpen(panel);
      },
      close: () => {
        const guard = guardRef.current;
        if (guard) guard(dismiss);
        else dismiss();
      },
      dismiss,
      guard: (guard) => {
        guardRef.current = guard;
      },
    }),
    [dismiss],
  );
  const voices = useMemo(() => talkTimes(recording.transcript, recording.merges).length, [recording.transcript, recording.merges]);
  const rows: { panel: RailPanelName; icon: ReactNode; title: string; value: ReactNode }[] = [
    { panel: "speakers", icon: <UsersThree />, title: t("speakers.railSpeakers"), value: voices > 0 ? String(voices) : t("speakers.none") },
    {
      panel: "place",
      icon: <MapPin />,
      title: t("speakers.railPlace"),
      value: recording.place ? <PlaceChipColors color={recording.place.color}>{recording.place.name}</PlaceChipColors> : recording.placeName ?? t("speakers.none"),
    },
  ];
  if (recording.mood) rows.push({ panel: "mood", icon: <Smiley />, title: t("speakers.railMood"), value: recording.mood.label });
  return (
    <PanelContext.Provider value={context}>
      <div data-recording-rail="" className="flex flex-col gap-1">
        {rows.map((row) => (
          <button
            key={row.panel}
            type="button"
            data-rail-row={row.panel}
            aria-haspopup="dialog"
            onClick={() => context.show(row.panel)}
            className="press flex items-center gap-3 rounded-item px-3 py-2 text-start hover:bg-hover"
          >
            <span aria-hidden="true" className="text-[18px] text-soft">
              {row.icon}
            </span>
            <span className="flex-1 text-meta text-soft">{row.title}</span>
            <span className="truncate text-body">{row.value}</span>
          </button>
        ))}
      </div>
      {open === "speakers" ? (
        <SidePanel icon={<UsersThree />} title={t("speakers.railSpeakers")} hint={t("speakers.speakersHint")}>
          <SpeakersPanel recording={recording} reload={props.reload} player={props.player} onChangeWhoSpoke={props.onChangeWhoSpoke} />
        </SidePanel>
      ) : open === "place" ? (
        <SidePanel icon={<MapPin />} title={t("speakers.railPlace")} hint={t("speakers.placeHint")}>
          <PlacePanel recording={recording} />
        </SidePanel>
      ) : open === "mood" ? (
        <SidePanel icon={<Smiley />} title={t("speakers.railMood")} hint={t("speakers.moodHint")}>
          <MoodPanel mood={recording.mood} />
        </SidePanel>
      ) : null}
    </PanelContext.Provider>
  );
}

function SidePanel({ icon, title, hint, children }: { icon: ReactNode; title: string; hint: string; children: ReactNode }) {
  const t = useTranslator();
  const panel = useRef<HTMLDivElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const { close } = useRailPanel();
  const titleId = useId();
  useModal(true, panel, close);
  // a switch to another panel focuses its title again
  useEffect(() => heading.current?.focus(), [title]);
  return createPortal(
    <div data-zuvo-layer="" className="fixed inset-0 z-[2147481000] bg-scrim" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-side-panel=""
        className={cn(
          "absolute end-3 top-3 flex w-[calc(100vw-1.5rem)] max-w-[32rem] flex-col overflow-hidden rounded-dialog bg-card text-fg shadow-card",
          "h-[min(46rem,calc(100vh-1.5rem))]",
        )}
      >
        <header className="flex items-start gap-3 border-b border-line px-5 py-4">
          <span aria-hidden="true" className="mt-0.5 text-[20px] text-soft">
            {icon}
          </span>
          <div className="min-w-0 flex-1">
            <h2 id={titleId} ref={heading} tabIndex={-1} className="m-0 text-ui font-semibold outline-none">
              {title}
            </h2>
            <p className="m-0 mt-1 text-meta text-soft">{hint}</p>
          </div>
          <button type="button" onClick={close} className="press rounded-pill px-3 py-1 text-label text-soft hover:bg-hover hover:text-fg">
            {t("speakers.close")}
          </button>
        </header>
        <div className="flex min-h-0 flex-1 flex-col">{children}</div>
      </div>
    </div>,
    document.body,
  );
}

/** A panel's failure: its title, the refusal text or the connection hint, and "Try again" (not for a refusal). */
export function PanelFailure({ title, refusal, onRetry }: { title: string; refusal: string | null; onRetry: () => void }) {
  const t = useTranslator();
  return (
    <div role="alert" className="px-5 py-6">
      <p className="m-0 text-body font-medium">{title}</p>
      <p className="m-0 mt-1 text-meta text-soft">{refusal ?? t("speakers.checkConnection")}</p>
      {refusal === null ? (
        <button type="button" onClick={onRetry} className="press mt-3 rounded-pill border border-line px-3 py-1 text-label">
          {t("speakers.tryAgain")}
        </button>
      ) : null}
    </div>
  );
}
