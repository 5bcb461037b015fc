// The transcript's "who said what": each line's speaker can be changed, lines can be ticked and
// moved together, and unnamed speakers named from a line. Moves stay a draft per recording until
// saved or discarded.
import { useClient } from "@zuvo/api-client";
import { isRefusal, type RecordingDetail } from "@zuvo/contract";
import { Check } from "@zuvo/icons";
import { cn, showToast } from "@zuvo/ui";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { describeRefusal } from "../i18n/translator";
import { useTranslator } from "../i18n/react";
import { applyMoves, lineKey, lineMovesStore, moveCount, moveLines, movesPayload, withoutSaved, type LineMoves, type MoveTarget, type VoiceContext } from "./moves";
import { subscribeLineSelection, takeLineSelection } from "./selection";
import { clockText, cutName, NAME_MAX, speakerNumbers, voiceLabel, voiceResolver, type VoiceLabel } from "./voices";
import { addSpeakersTexts } from "../i18n/catalogs/speakers-en";

addSpeakersTexts();

export interface WhoSaidWhatProps {
  recording: RecordingDetail;
  reload: () => void;
  /** A translation is shown instead of the transcript's own words. */
  translated?: boolean;
  /** Plays the recording from a time (the line's time button). */
  onPlayFrom?: (ms: number) => void;
}

function useLineMoves(id: string): LineMoves {
  return useSyncExternalStore(lineMovesStore.subscribe, () => lineMovesStore.get(id));
}

export function WhoSaidWhat({ recording, reload, translated = false, onPlayFrom }: WhoSaidWhatProps) {
  const t = useTranslator();
  const client = useClient();
  const id = recording.id;
  const draft = useLineMoves(id);
  const [saving, setSaving] = useState(false);
  const [selecting, setSelecting] = useState<Set<string> | null>(null);
  const lastClicked = useRef<number | null>(null);
  const [menu, setMenu] = useState<{ lines: string[]; at: string; select: boolean } | null>(null);
  const [naming, setNaming] = useState<number | null>(null);

  const editable = (recording.status === "ready" || recording.status === "failed") && recording.transcript.length > 0 && !translated && !saving;
  const context: VoiceContext = { transcript: recording.transcript, merges: recording.merges, speakerNames: recording.speakerNames, me: recording.me };
  const { segments, missing } = useMemo(() => applyMoves(recording.transcript, draft), [recording.transcript, draft]);
  const count = moveCount(draft);
  const naming0 = useMemo(() => ({ names: { ...draft.added, ...recording.speakerNames }, merges: recording.merges, me: recording.me ?? draft.me ?? null }), [recording, draft]);
  // numbered as the recording shows them (moving a line renumbers no one); new voices after
  const numbers = useMemo(() => {
    const out = speakerNumbers(recording.transcript, naming0);
    let next = out.size;
    for (const v of Object.keys(draft.added).map(Number)) {
      if (!out.has(v) && (naming0.names[String(v)] ?? "").trim() === "" && v !== naming0.me) out.set(v, ++next);
    }
    return out;
  }, [recording.transcript, naming0, draft.added]);
  const resolve = useMemo(() => voiceResolver(recording.merges), [recording.merges]);
  const text = (label: VoiceLabel) =>
    label.kind === "name" ? label.name : label.kind === "you" ? t("speakers.you") : label.kind === "someone" ? t("speakers.someone") : t("speakers.speaker", label.n);

  // "Change who spoke" from elsewhere starts selection with nothing ticked
  useEffect(() => {
    const check = () => {
      if (takeLineSelection(id)) setSelecting(new Set());
    };
    check();
    return subscribeLineSelection(check);
  }, [id]);

  const voices = useMemo(() => {
    const out: number[] = [];
    for (const seg of segments) {
      const v = resolve(seg.sp);
      if (v !== null && !out.includes(v)) out.push(v);
    }
    for (const v of Object.keys(draft.added).map(Number)) if (!out.includes(v)) out.push(v);
    return out;
  }, [segments, resolve, draft.added]);
  const userVoice = recording.me !== null ? resolve(recording.me) : (draft.me ?? null);

  function move(lines: string[], target: MoveTarget) {
    const chosen = recording.transcript.filter((seg) => lines.includes(lineKey(seg)));
    lineMovesStore.set(id, (d) => moveLines(d, chosen, target, context));
    setMenu(null);
    setSelecting(null);
  }

  async function save() {
    if (saving || count === 0 || missing > 0) return;
    const sent = draft;
    setSaving(true);
    const hadNotes = !!recording.notesMarkdown;
    try {
      const answer = await client.recordings.setSpeakers({ id, ...movesPayload(sent) });
      if (isRefusal(answer)) {
        if (answer.error === "invalid") {
          reload();
          showToast({ tone: "error", title: t("speakers.saveWhoFailed"), body: t("speakers.wordsChanged") });
        } else showToast({ tone: "error", title: t("speakers.saveWhoFailed"), body: describeRefusal(answer) });
        return;
      }
      lineMovesStore.set(id, (d) => withoutSaved(d, sent));
      reload();
      showToast({ tone: "success", title: t("speakers.savedWhoSaidWhat"), body: hadNotes ? t("speakers.notesWrittenAgain") : undefined });
    } catch {
      showToast({ tone: "error", title: t("speakers.saveWhoFailed"), body: t("speakers.checkConnection") });
    } finally {
      setSaving(false);
    }
  }

  async function sendName(voice: number, name: string) {
    setNaming(null);
    try {
      const answer = await client.recordings.setSpeakers({ id, names: { [String(voice)]: name } });
      if (isRefusal(answer)) throw new Error(answer.error);
      reload();
    } catch {
      showToast({ tone: "error", title: t("speakers.nameFailed") });
    }
  }

  function tick(index: number, shift: boolean) {
    if (!selecting) return;
    const key = lineKey(recording.transcript[index]!);
    const next = new Set(selecting);
    const on = !selecting.has(key);
    if (shift && lastClicked.current !== null) {
      const [from, to] = [Math.min(lastClicked.current, index), Math.max(lastClicked.current, index)];
      for (let i = from; i <= to; i++) {
        const k = lineKey(recording.transcript[i]!);
        if (on) next.add(k);
        else next.delete(k);
      }
    } else if (on) next.add(key);
    else next.delete(key);
    lastClicked.current = index;
    setSelecting(next);
  }

  const bar = "sticky top-0 z-10 flex flex-wrap items-center gap-2 rounded-item bg-card px-3 py-2 shadow-card";
  const pill = "press rounded-pill border border-line px-3 py-1 text-label disabled:opacity-50";
  return (
    <div data-who-said-what="" className="flex flex-col gap-2">
      {selecting ? (
        <div role="toolbar" aria-label={t("speakers.changeWhoSpoke")} data-selection-bar="" className={bar}>
          <span className="flex-1 text-meta">{selecting.size > 0 ? t("speakers.linesSelected", selecting.size) : t("speakers.tickLines")}</span>
          <button type="button" className={pill} onClick={() => setSelecting(null)}>
            {t("speakers.cancel")}
          </button>
          <button type="button" className={pill} disabled={selecting.size === 0} onClick={() => setMenu({ lines: [...selecting], at: "bar", select: false })}>
            {t("speakers.moveTo")}
          </button>
          {menu?.at === "bar" ? whoMenu(menu) : null}
        </div>
      ) : count > 0 ? (
        <div role="status" data-moves-bar="" className={bar}>
          {missing > 0 ? (
            <span className="flex-1 text-meta">{t("speakers.wordsChanged")}</span>
          ) : (
            <span className="flex-1 text-meta">
              {t("speakers.linesChanged", count)}
              {recording.status === "ready" && recording.notesMarkdown ? ` ${t("speakers.savingWritesNotes")}` : ""}
            </span>
          )}
          <button type="button" className={pill} disabled={saving} onClick={() => lineMovesStore.discard(id)}>
            {t("speakers.discard")}
          </button>
          {missing === 0 ? (
            <button type="button" className={cn(pill, "bg-primary text-on-primary")} disabled={saving} onClick={() => void save()}>
              {t("speakers.save")}
            </button>
          ) : null}
        </div>
      ) : editable ? (
        <div>
          <button type="button" className={pill} onClick={() => setSelecting(new Set())}>
            {t("speakers.changeWhoSpoke")}
          </button>
        </div>
      ) : null}
      <ol className="m-0 flex list-none flex-col gap-3 p-0">
        {segments.map((seg, index) => {
          const original = recording.transcript[index]!;
          const key = lineKey(original);
          const moved = draft.moves[key] !== undefined;
          const voice = resolve(seg.sp);
          const who = text(voiceLabel(seg.sp, naming0, numbers));
          const time = clockText(seg.s);
          const canName = !translated && !selecting && count === 0 && voice !== null && voice !== userVoice && (naming0.names[String(voice)] ?? "").trim() === "";
          return (
            <li key={`${key}:${index}`} data-line={key} data-moved={moved ? "" : undefined} className={cn("relative flex gap-2 ps-3", moved && "border-s-4 border-primary")}>
              {moved ? <span className="sr-only">{t("speakers.movedNotSaved")}</span> : null}
              {selecting ? (
                <input
                  type="checkbox"
                  aria-label={t("speakers.lineAt", time)}
                  checked={selecting.has(key)}
                  onChange={() => undefined}
                  onClick={(e) => tick(index, e.shiftKey)}
                  className="mt-1"
                />
              ) : null}
              <div className="min-w-0 flex-1">
                <div className="relative flex items-center gap-2 text-meta">
                  {editable && !selecting ? (
                    <button type="button" aria-haspopup="menu" className="press font-medium hover:underline" aria-label={t("speakers.whoSaidThisOf", who)} onClick={() => setMenu({ lines: [key], at: key, select: true })}>
                      {who}
                    </button>
                  ) : (
                    <span className="font-medium">{who}</span>
                  )}
                  <button type="button" className="text-soft hover:text-fg" onClick={() => onPlayFrom?.(seg.s)}>
                    {time}
                  </button>
                  {canName && naming !== voice ? (
                    <button type="button" className="text-soft hover:text-fg" aria-label={t("speakers.nameSpeaker", who)} onClick={() => setNaming(voice)}>
                      {t("speakers.name")}
                    </button>
                  ) : null}
                  {canName && naming === voice ? <NameField onDone={(name) => (name === null ? setNaming(null) : void sendName(voice, name))} /> : null}
                  {menu?.at === key ? whoMenu(menu) : null}
                </div>
                <p dir="auto" className="m-0 mt-0.5 text-start text-body">
                  {seg.t}
                </p>
              </div>
            </li>
          );
        })}
      </ol>
    </div>
  );

  function whoMenu(menu: { lines: string[]; select: boolean; at: string }) {
    return (
      <WhoSaidThisMenu
        atEnd={menu.at === "bar"}
        voices={voices}
        current={menu.lines.length === 1 ? resolve(segments[recording.transcript.findIndex((s) => lineKey(s) === menu.lines[0])]?.sp ?? null) : null}
        userVoice={userVoice}
        label={(v) => text(voiceLabel(v, naming0, numbers))}
        onPick={(target) => move(menu.lines, target)}
        onSelect={
          menu.select
            ? () => {
                setMenu(null);
                setSelecting(new Set(menu.lines));
              }
            : null
        }
        onClose={() => setMenu(null)}
      />
    );
  }
}

/** A field for a voice's name, focused as it opens, its label shown inside it until typed over. */
function VoiceNameInput(props: {
  label: string;
  /** Its height and how it takes the row's width. */
  size: string;
  value: string;
  onChange: (value: string) => void;
  onKeyDown?: (e: ReactKeyboardEvent<HTMLInputElement>) => void;
}) {
  return (
    <input
      type="text"
      autoFocus
      aria-label={props.label}
      placeholder={props.label}
      maxLength={NAME_MAX}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value)}
      onKeyDown={props.onKeyDown}
      className={`${props.size} rounded-item border border-line bg-transparent px-2 text-meta`}
    />
  );
}

function NameField({ onDone }: { onDone: (name: string | null) => void }) {
  const t = useTranslator();
  const [value, setValue] = useState("");
  const onKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      const name = cutName(value);
      onDone(name === "" ? null : name);
    } else if (e.key === "Escape") {
      e.preventDefault();
      onDone(null);
    }
  };
  return <VoiceNameInput label={t("speakers.theirName")} size="h-7" value={value} onChange={setValue} onKeyDown={onKey} />;
}

function WhoSaidThisMenu(props: {
  /** Opens under the end of its anchor (the selection bar's "Move to…"). */
  atEnd: boolean;
  voices: number[];
  current: number | null;
  userVoice: number | null;
  label: (voice: number) => string;
  onPick: (target: MoveTarget) => void;
  onSelect: (() => void) | null;
  onClose: () => void;
}) {
  const t = useTranslator();
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  useEffect(() => {
    (panel.current?.querySelector("button") as HTMLElement | null)?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        close.current();
      }
    };
    const away = (e: MouseEvent) => {
      if (!panel.current?.contains(e.target as Node)) close.current();
    };
    document.addEventListener("keydown", key, true);
    document.addEventListener("mousedown", away);
    return () => {
      document.removeEventListener("keydown", key, true);
      document.removeEventListener("mousedown", away);
    };
  }, []);
  const item = "press flex w-full items-center gap-2 rounded-item px-3 py-1.5 text-start text-body hover:bg-hover";
  return (
    <div ref={panel} role="menu" aria-label={t("speakers.whoSaidThis")} className={cn("absolute top-full z-20 mt-1 w-64 rounded-[14px] bg-card p-1 text-fg shadow-card", props.atEnd ? "end-0" : "start-0")}>
      {props.userVoice === null ? (
        <button type="button" role="menuitem" className={item} onClick={() => props.onPick({ you: true })}>
          {t("speakers.you")}
        </button>
      ) : null}
      {props.voices.map((v) => (
        <button key={v} type="button" role="menuitemradio" aria-checked={v === props.current} className={item} onClick={() => props.onPick({ voice: v })}>
          <span className="flex-1">{props.label(v)}</span>
          {v === props.current ? <Check aria-hidden="true" /> : null}
        </button>
      ))}
      {adding ? (
        <form
          className="flex gap-1 px-2 py-1"
          onSubmit={(e) => {
            e.preventDefault();
            props.onPick({ newVoice: true, name });
          }}
        >
          <VoiceNameInput label={t("speakers.theirNameOptional")} size="h-8 min-w-0 flex-1" value={name} onChange={setName} />
          <button type="submit" className="press rounded-pill border border-line px-2 text-label">
            {t("speakers.add")}
          </button>
        </form>
      ) : (
        <button type="button" role="menuitem" className={item} onClick={() => setAdding(true)}>
          {t("speakers.someoneNew")}
        </button>
      )}
      {props.onSelect ? (
        <button type="button" role="menuitem" className={item} onClick={props.onSelect}>
          {t("speakers.selectLines")}
        </button>
      ) : null}
    </div>
  );
}
