// The speakers panel: voices by talk time, named, marked as the user's own, joined or separated,
// with a clip of each, and the service asked to find names or the user's voice.
import { useClient } from "@zuvo/api-client";
import { isRefusal, type RecordingDetail } from "@zuvo/contract";
import { ConfirmDialog, cn, showToast } from "@zuvo/ui";
import { useEffect, useMemo, useRef, useState } from "react";
import { describeRefusal } from "../i18n/translator";
import { useTranslator } from "../i18n/react";
import type { Translator } from "../i18n/translator";
import { startLineSelection } from "./selection";
import { useRailPanel } from "./rail";
import {
  clockText,
  cutAtWord,
  cutName,
  joinVoices,
  JOINED_LINE_MAX,
  NAME_MAX,
  resolveVoice,
  separateVoice,
  speakerNumbers,
  speakersChanges,
  talkTimes,
  voiceClips,
  voiceResolver,
  type Clip,
  type SpeakersDraft,
} from "./voices";
import { addSpeakersTexts } from "../i18n/catalogs/speakers-en";

addSpeakersTexts();

/** The recording page's audio player, as the panels use it. */
export interface ClipPlayer {
  /** Plays a clip from its start. */
  play(clip: Clip): void;
  /** Pauses or goes on. */
  toggle(): void;
  /** The clip last played and how it goes. */
  clip: Clip | null;
  status: "idle" | "loading" | "playing" | "paused" | "failed";
}

/** How long a search counts as running before the service says it is finding. */
export const SEARCH_START_MS = 10_000;
/** A search shown as running this long no longer counts as running. */
export const SEARCH_GIVE_UP_MS = 180_000;
export const SEARCH_RELOAD_MS = 3_000;

export interface SearchMark {
  kind: "names" | "me";
  pressedAt: number;
  /** Whether the service has reported `finding` since the press. */
  seenFinding: boolean;
}

/** Whether a search pressed at `mark.pressedAt` still counts as running at `now`. */
export function searchRunning(mark: SearchMark | null, finding: boolean, now: number): boolean {
  if (!mark) return false;
  if (now - mark.pressedAt >= SEARCH_GIVE_UP_MS) return false;
  if (finding) return true;
  return !mark.seenFinding && now - mark.pressedAt < SEARCH_START_MS;
}

const draftOf = (r: RecordingDetail): SpeakersDraft => ({ names: { ...r.speakerNames }, merges: r.merges.map((m) => ({ ...m })), me: r.me });

function label(t: Translator, voice: number, me: number | null, numbers: Map<number, number>): string {
  if (me === voice) return t("speakers.you");
  return t("speakers.speaker", numbers.get(voice) ?? 0);
}

export function SpeakersPanel({
  recording,
  reload,
  player,
  onChangeWhoSpoke,
}: {
  recording: RecordingDetail;
  reload: () => void;
  player: ClipPlayer;
  onChangeWhoSpoke?: () => void;
}) {
  const t = useTranslator();
  const client = useClient();
  const rail = useRailPanel();
  const saved = useMemo(() => draftOf(recording), [recording]);
  const [draft, setDraft] = useState<SpeakersDraft>(saved);
  const changes = speakersChanges(saved, draft);
  const changed = changes !== null;
  // an untouched draft follows the recording as it reloads
  const lastSaved = useRef(saved);
  useEffect(() => {
    if (lastSaved.current !== saved) {
      if (speakersChanges(lastSaved.current, draft) === null) setDraft(saved);
      lastSaved.current = saved;
    }
  }, [saved, draft]);

  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [leaving, setLeaving] = useState<(() => void) | null>(null);
  const [joining, setJoining] = useState<number | null>(null);

  // Searches: running from the press until the service reports finding (10 s at most if it never
  // does), then while it does; reloads every 3 s meanwhile; 180 s and it no longer counts.
  // a search the service reports as running when the panel opens counts from then
  const [search, setSearch] = useState<SearchMark | null>(() =>
    recording.speakerFound?.finding ? { kind: "names", pressedAt: Date.now(), seenFinding: true } : null,
  );
  const [searchError, setSearchError] = useState<{ kind: "names" | "me"; text: string } | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const finding = recording.speakerFound?.finding === true;
  useEffect(() => {
    if (search && finding && !search.seenFinding) setSearch({ ...search, seenFinding: true });
  }, [search, finding]);
  const running = searchRunning(search, finding, now);
  useEffect(() => {
    if (!search) return;
    const timer = setInterval(() => {
      setNow(Date.now());
      reload();
    }, SEARCH_RELOAD_MS);
    return () => clearInterval(timer);
  }, [search, reload]);
  useEffect(() => {
    if (!search || running) return;
    setSearch(null);
    // the service looked for the user's voice and did not tell it apart
    if (search.kind === "me" && recording.me === null) setSearchError({ kind: "me", text: "" });
  }, [search, running, recording.me]);
  const busy = running || saving;

  useEffect(() => {
    rail.guard(changed ? (proceed) => setLeaving(() => proceed) : null);
  }, [rail, changed]);

  const transcript = recording.transcript;
  const rows = useMemo(() => talkTimes(transcript, draft.merges), [transcript, draft.merges]);
  const clips = useMemo(() => voiceClips(transcript, draft.merges), [transcript, draft.merges]);
  // Unnamed voices keep the recording view's numbers; a voice separated here comes after them.
  const numbers = useMemo(() => {
    const out = speakerNumbers(transcript, { names: recording.speakerNames, merges: recording.merges, me: recording.me });
    let next = out.size;
    for (const v of speakerNumbers(transcript, { names: {}, merges: [], me: null }).keys()) if (!out.has(v)) out.set(v, ++next);
    return out;
  }, [transcript, recording.merges, recording.me, recording.speakerNames]);
  const resolve = useMemo(() => voiceResolver(draft.merges), [draft.merges]);
  const me = draft.me === null ? null : resolve(draft.me);
  const labelOf = (v: number) => label(t, v, me, numbers);
  const longestLine = useMemo(() => {
    const out = new Map<number, string>();
    for (const seg of transcript) if (seg.sp !== null && seg.t.length > (out.get(seg.sp)?.length ?? -1)) out.set(seg.sp, seg.t);
    return out;
  }, [transcript]);

  const ready = recording.status === "ready";
  const found = recording.speakerFound;
  const showFindNames = ready && rows.length >= 2 && (!found || found.failed || (running && search?.kind === "names"));
  const showFindMe = ready && recording.source === "mic_and_system" && (recording.me === null || (running && search?.kind === "me"));

  async function find(kind: "names" | "me") {
    setSearchError(null);
    setSearch({ kind, pressedAt: Date.now(), seenFinding: false });
    setNow(Date.now());
    try {
      const answer = await client.recordings.findSpeakers(kind === "me" ? { id: recording.id, me: true } : { id: recording.id });
      if (isRefusal(answer)) {
        setSearch(null);
        setSearchError({ kind, text: describeRefusal(answer) });
        return;
      }
      reload();
    } catch {
      setSearch(null);
      setSearchError({ kind, text: t("speakers.checkConnection") });
    }
  }

  async function save() {
    if (!changes || busy) return;
    setSaving(true);
    setSaveError(null);
    try {
      const answer = await client.recordings.setSpeakers({ id: recording.id, ...changes });
      if (isRefusal(answer)) {
        setSaveError(describeRefusal(answer));
        return;
      }
      rail.guard(null);
      reload();
      rail.dismiss();
      showToast({ tone: "success", title: t("speakers.speakersSaved") });
    } catch {
      setSaveError(t("speakers.checkConnection"));
    } finally {
      setSaving(false);
    }
  }

  const playing = (clip: Clip | undefined) =>
    !!clip && player.clip?.fromMs === clip.fromMs && player.clip.toMs === clip.toMs && (player.status === "playing" || player.status === "loading");

  return (
    <>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        {rows.length === 0 ? <p className="m-0 text-body text-soft">{t("speakers.noVoices")}</p> : null}
        <ul className="m-0 flex list-none flex-col gap-4 p-0">
          {rows.map((row) => {
            const v = row.voice;
            const typed = draft.names[String(v)] ?? "";
            const rowLabel = labelOf(v);
            const initial = (typed.trim() || (me === v ? t("speakers.you") : String(numbers.get(v) ?? ""))).charAt(0).toUpperCase();
            const joined = draft.merges.filter((m) => m.into === v && m.from !== v);
            const clip = clips.get(v);
            const clue = found?.names[String(v)];
            const others = rows.filter((r) => r.voice !== v);
            return (
              <li key={v} data-voice={v} className="rounded-item border border-line p-3">
                <div className="flex items-center gap-2">
                  <span aria-hidden="true" className="flex size-8 shrink-0 items-center justify-center rounded-full bg-chip text-label font-semibold">
                    {initial}
                  </span>
                  <input
                    type="text"
                    aria-label={t("speakers.nameFor", rowLabel)}
                    placeholder={rowLabel}
                    maxLength={NAME_MAX}
                    value={typed}
                    disabled={busy}
                    onChange={(e) => setDraft((d) => ({ ...d, names: { ...d.names, [String(v)]: e.target.value.slice(0, NAME_MAX) } }))}
                    className="h-8 min-w-0 flex-1 rounded-item border border-line bg-transparent px-2 text-body"
                  />
                  {clip && recording.runs.length > 0 ? (
                    <button
                      type="button"
                      className="press rounded-pill border border-line px-2 py-1 text-meta"
                      onClick={() => (playing(clip) ? player.toggle() : player.play(clip))}
                    >
                      {playing(clip) ? t("speakers.stop") : t("speakers.play", rowLabel)}
                    </button>
                  ) : null}
                </div>
                <p className="m-0 mt-2 text-meta text-soft">
                  {t("speakers.ofTheTalk", Math.round(row.share * 100))}
                  {joined.length > 0 ? ` ${t("speakers.voicesJoined", joined.length)}` : ""}
                </p>
                {clue && cutName(typed) !== "" && cutName(typed) === cutName(clue.name) ? (
                  <p className="m-0 mt-1 text-meta text-soft">{t("speakers.foundFrom", clue.quote, clockText(clue.atMs))}</p>
                ) : null}
                {row.samples.map((sample, i) => (
                  <p key={i} dir="auto" className="m-0 mt-1 text-start text-meta italic">
                    “{sample}”
                  </p>
                ))}
                {joined.map((m) => {
                  const name = cutName(draft.names[String(m.from)] ?? "");
                  const who = name || labelOf(m.from);
                  return (
                    <div key={m.from} data-joined={m.from} className="mt-2 flex items-center gap-2 text-meta">
                      <span className="flex-1 text-soft">
                        {name ? t("speakers.alsoHeardAs", name) : t("speakers.alsoHeardSaying", cutAtWord(longestLine.get(m.from) ?? "", JOINED_LINE_MAX))}
                      </span>
                      <button
                        type="button"
                        disabled={busy}
                        aria-label={t("speakers.separateWho", who)}
                        className="press rounded-pill border border-line px-2 py-0.5"
                        onClick={() => setDraft((d) => separateVoice(d, m.from))}
                      >
                        {t("speakers.separate")}
                      </button>
                    </div>
                  );
                })}
                <div className="mt-2 flex flex-wrap items-center gap-2">
                  <button
                    type="button"
                    aria-pressed={me === v}
                    disabled={busy}
                    className={cn("press rounded-pill border border-line px-2 py-0.5 text-meta", me === v && "bg-chip font-medium")}
                    onClick={() => setDraft((d) => ({ ...d, me: d.me !== null && resolveVoice(d.merges, d.me) === v ? null : v }))}
                  >
                    {t("speakers.thisIsMe")}
                  </button>
                  {others.length > 0 ? (
                    <button
                      type="button"
                      aria-expanded={joining === v}
                      disabled={busy}
                      className="press rounded-pill border border-line px-2 py-0.5 text-meta"
                      onClick={() => setJoining(joining === v ? null : v)}
                    >
                      {t("speakers.samePerson")}
                    </button>
                  ) : null}
                </div>
                {joining === v ? (
                  <div role="group" aria-label={t("speakers.samePersonAs", rowLabel)} className="mt-2">
                    <p className="m-0 text-meta text-soft">{t("speakers.samePersonAs", rowLabel)}</p>
                    <div className="mt-1 flex flex-wrap gap-2">
                      {others.map((o) => (
                        <button
                          key={o.voice}
                          type="button"
                          className="press rounded-pill border border-line px-2 py-0.5 text-meta"
                          onClick={() => {
                            setDraft((d) => joinVoices(d, v, o.voice));
                            setJoining(null);
                          }}
                        >
                          {cutName(draft.names[String(o.voice)] ?? "") || labelOf(o.voice)}
                        </button>
                      ))}
                    </div>
                  </div>
                ) : null}
              </li>
            );
          })}
        </ul>

        {showFindNames ? (
          <FindSection
            kind="names"
            margin="mt-5"
            text={t("speakers.findNamesText")}
            running={running && search?.kind === "names"}
            runningText={t("speakers.findingNames")}
            failure={
              found?.failed || searchError?.kind === "names"
                ? `${t("speakers.findNamesFailed")} ${searchError?.kind === "names" ? searchError.text : found?.failed ? t("speakers.checkConnection") : ""}`
                : null
            }
            action={found?.failed || searchError?.kind === "names" ? t("speakers.tryAgain") : t("speakers.findNames")}
            busy={busy}
            onFind={() => void find("names")}
          />
        ) : null}

        {showFindMe ? (
          <FindSection
            kind="me"
            margin="mt-3"
            text={t("speakers.findMeText")}
            running={running && search?.kind === "me"}
            runningText={t("speakers.findingMe")}
            failure={searchError?.kind === "me" ? t("speakers.findMeFailed") : null}
            action={t("speakers.findMe")}
            busy={busy}
            onFind={() => void find("me")}
          />
        ) : draft.me === null && rows.length > 0 ? (
          <p className="m-0 mt-4 text-meta text-soft">{t("speakers.markYours")}</p>
        ) : null}

        {recording.status === "ready" || recording.status === "failed" ? (
          <section className="mt-5">
            <p className="m-0 text-meta text-soft">{t("speakers.someoneMissing")}</p>
            <button
              type="button"
              className="press mt-2 rounded-pill border border-line px-3 py-1 text-label"
              onClick={() => {
                rail.dismiss();
                onChangeWhoSpoke?.();
                startLineSelection(recording.id);
              }}
            >
              {t("speakers.changeWhoSpoke")}
            </button>
          </section>
        ) : null}

        {saveError !== null ? (
          <p role="alert" className="m-0 mt-4 text-meta text-record">
            {t("speakers.saveSpeakersFailed")} · {saveError}
          </p>
        ) : null}
      </div>
      <footer className="flex flex-col gap-2 border-t border-line px-5 py-3">
        {ready && recording.notesMarkdown ? <p className="m-0 text-caption text-soft">{t("speakers.savingNotes")}</p> : null}
        <div className="flex justify-end gap-2">
          <button type="button" className="press h-9 rounded-pill border border-line px-4 text-label" onClick={rail.close}>
            {t("speakers.cancel")}
          </button>
          <button
            type="button"
            disabled={!changed || busy}
            className="press h-9 rounded-pill bg-primary px-4 text-label text-on-primary disabled:opacity-50"
            onClick={() => void save()}
          >
            {t("speakers.save")}
          </button>
        </div>
      </footer>
      <ConfirmDialog
        open={leaving !== null}
        title={t("speakers.leaveTitle")}
        description={t("speakers.leaveText")}
        confirmLabel={t("speakers.discard")}
        cancelLabel={t("speakers.keepEditing")}
        tone="destructive"
        initialFocus="cancel"
        onConfirm={() => {
          const proceed = leaving;
          setLeaving(null);
          proceed?.();
        }}
        onCancel={() => setLeaving(null)}
      />
    </>
  );
}

/** A search the service runs for the panel: what it does, then its progress, or why the last one
 * failed and the button that starts it. */
function FindSection(props: {
  kind: "names" | "me";
  margin: string;
  text: string;
  running: boolean;
  runningText: string;
  failure: string | null;
  action: string;
  busy: boolean;
  onFind: () => void;
}) {
  return (
    <section data-find={props.kind} className={`${props.margin} rounded-item bg-chip p-3`}>
      <p className="m-0 text-meta">{props.text}</p>
      {props.running ? (
        <p role="status" className="m-0 mt-2 text-meta text-soft">
          {props.runningText}
        </p>
      ) : (
        <>
          {props.failure !== null ? (
            <p role="alert" className="m-0 mt-2 text-meta">
              {props.failure}
            </p>
          ) : null}
          <button type="button" disabled={props.busy} className="press mt-2 rounded-pill border border-line px-3 py-1 text-label" onClick={props.onFind}>
            {props.action}
          </button>
        </>
      )}
    </section>
  );
}
