// The home screen at /app: the greeting, recordings being made on other devices, the connectors
// intro, suggestions and the ask box (scope, recipes, dictation, the record control).
import { dataOr, useCacheInvalidate, useCachePoll, useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { uuidv7 } from "@zuvo/contract";
import { CalendarBlank, Check, ListChecks, Microphone, Plus, Sparkle, X } from "@zuvo/icons";
import { Chip, Skeleton, SteadyText, arrangeWords, cn, prefersReducedMotion, showToast } from "@zuvo/ui";
import { Fragment, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { useFailureToast } from "../failure/window-errors";
import { describeRefusal } from "../i18n/translator";
import { useFrame } from "../frame/overlays";
import { homeRecordingsInput, homeRecordingsKey } from "../frame/landing";
import { WORKSPACES_KEY } from "../frame/workspace";
import { useTranslator } from "../i18n/react";
import { clockText } from "../live/clock";
import { usePlatform, useRecordingActive, type LiveAdapter } from "../platform";
import { overallPercent, setImportOpen, underWay } from "../import/job";
import { importLabel, useImport } from "../import/react";
import { lazyScreen } from "../shell/lazy-screen";
import { RecipesMenu } from "../assistant/recipes-menu";
import { AskSendButton, sendOnEnter } from "./ask-controls";
import { rememberAskHeight, useAssistantStore } from "./assistant-port";
import { DictationButton, useDictation } from "./dictation-control";
import type { DictationSdk } from "./dictation";
import {
  ARRIVAL_WORD_STAGGER_MS,
  arrivalMotion,
  askScope,
  dayAfter,
  elsewhereItems,
  elsewhereSeconds,
  firstName,
  localDay,
  suggestionsFor,
  type ArrivingBlock,
  type HomeSuggestion,
  type LiveElsewhereItem,
  type LiveItemIn,
  type Recipe,
  type SuggestionEvent,
  type SuggestionTodo,
} from "./logic";
import { addImportTexts } from "../i18n/catalogs/import-en";

addImportTexts();

export const ELSEWHERE_POLL_MS = 5_000;
export const RECORDINGS_POLL_MS = 15_000;
export const QUESTIONS_POLL_MS = 300_000;
const BUSY = new Set(["transcribing", "speakers", "writing"]);

/** The adapter's `dictation` key: present where voice typing is available. */
export interface DictationAdapter {
  /** The real-time endpoint when it isn't the SDK's default (test builds). */
  speechUrl?: string;
  loadSdk?: () => Promise<DictationSdk>;
}

// the current time, re-read every `ms` while `running`
function useNow(ms: number, running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms, running]);
  return now;
}

const ImportDialog = lazyScreen(() => import("../import/dialog").then((m) => m.ImportDialog));

/** The import dialog, loaded the first time it opens. */
function ImportDialogHost() {
  const { open } = useImport();
  const frame = useFrame();
  const workspace = frame?.workspaceId ?? "personal";
  return open ? <ImportDialog organizationId={workspace === "personal" ? null : workspace} /> : null;
}

export function HomeScreen() {
  const t = useTranslator();
  return (
    <div data-home-screen="" className="flex min-h-full flex-col items-center overflow-auto px-4">
      <div className="min-h-[120px] flex-1" />
      <div data-zuvo-home="" role="img" aria-label={t("home.productName")} className="mb-4 size-24 rounded-full bg-primary/15 shadow-quiet">
        <div className="m-6 size-12 rounded-full bg-primary/70" />
      </div>
      <ErrorBoundary name="home.greeting">
        <Greeting />
      </ErrorBoundary>
      <ErrorBoundary name="home.elsewhere">
        <Elsewhere />
      </ErrorBoundary>
      <ErrorBoundary name="home.connectors">
        <ConnectorsIntro />
      </ErrorBoundary>
      <div className="min-h-[140px] flex-1" />
      <Arriving block="askBox" className="flex w-full justify-center">
        <ErrorBoundary name="home.composer">
          <AskBox />
        </ErrorBoundary>
      </Arriving>
      <ErrorBoundary name="home.import" fallback="quiet">
        <ImportDialogHost />
      </ErrorBoundary>
    </div>
  );
}

// ---- arrival from the welcome screen -------------------------------------------------------------

/**
 * A block of the page that the welcome screen's hand-over brings in: unseen while the hand-over
 * runs, then in from its offset at its time after the flight took off.
 */
function Arriving({ block, className, children }: { block: ArrivingBlock; className?: string; children: ReactNode }) {
  const frame = useFrame();
  const arrival = frame?.arrival ?? null;
  const hidden = Boolean(frame?.welcoming) && !arrival;
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    const motion = arrivalMotion(block, arrival, performance.now(), prefersReducedMotion());
    if (!el || !motion || typeof el.animate !== "function") return;
    const from: Keyframe = { opacity: 0, transform: motion.from, ...(motion.blur ? { filter: "blur(10px)" } : {}) };
    const to: Keyframe = { opacity: 1, transform: "none", ...(motion.blur ? { filter: "blur(0px)" } : {}) };
    const timing = { duration: motion.duration, delay: motion.delay, easing: motion.easing, fill: "backwards" as const };
    // the greeting's words come in one after another; transforms don't reach inline words, so
    // each drops in by its offset and the block alone scales
    const words = block === "greeting" && motion.blur ? [...el.querySelectorAll<HTMLElement>("[data-arrival-word]")] : [];
    const runs =
      words.length > 0
        ? [
            el.animate([{ transform: "scale(0.96)" }, { transform: "none" }], timing),
            ...words.map((w, i) =>
              w.animate(
                [
                  { opacity: 0, top: "-16px", filter: "blur(10px)" },
                  { opacity: 1, top: "0px", filter: "blur(0px)" },
                ],
                { ...timing, delay: motion.delay + i * ARRIVAL_WORD_STAGGER_MS },
              ),
            ),
          ]
        : [el.animate([from, to], timing)];
    return () =>
      runs.forEach((r) => {
        r.finished.catch(() => undefined);
        r.cancel();
      });
  }, [block, arrival]);
  // a landing at once ends what is still running
  useEffect(() => {
    if (arrival?.now) for (const a of box.current?.getAnimations?.({ subtree: true }) ?? []) a.finish();
  }, [arrival?.now]);
  return (
    <div ref={box} className={className} data-arriving={block} style={hidden ? { opacity: 0 } : undefined} aria-hidden={hidden || undefined}>
      {children}
    </div>
  );
}

/** A text whose words the arrival brings in one by one. */
function ArrivalWords({ text }: { text: string }) {
  const { words } = arrangeWords(text);
  return words.map((w, i) => (
    <Fragment key={i}>
      {w.before}
      {w.text ? (
        <span data-arrival-word="" dir={w.dir ?? undefined} className="relative">
          {w.text}
        </span>
      ) : null}
    </Fragment>
  ));
}

// ---- greeting ----------------------------------------------------------------------------------

function Greeting() {
  const t = useTranslator();
  const client = useClient();
  const frame = useFrame();
  const workspace = frame?.workspaceId ?? "personal";
  const me = useCachedData("me.get", (c) => c.me.get({}));
  const profile = dataOr(me.result, null) as { name?: string | null } | null;
  const hour = new Date(useNow(60_000, true)).getHours();
  const listKey = frame?.workspaceLoading ? null : homeRecordingsKey(workspace);
  const list = useCachedData(listKey, () => client.recordings.list(homeRecordingsInput(workspace)));
  const items = (dataOr(list.result, null) as { items?: Array<{ status: string }> } | null)?.items ?? null;
  useCachePoll(listKey, items !== null && items.some((r) => BUSY.has(r.status)), RECORDINGS_POLL_MS);
  const name = profile ? firstName(profile.name) : null;
  const heading = t("home.greeting", hour, name);
  return (
    <div className="flex flex-col items-center gap-2 text-center">
      <Arriving block="greeting">
        <h1 data-home-greeting="" className="m-0 text-title font-medium">
          {me.result.state === "loading" ? <Skeleton width="9em" height="0.7em" /> : <ArrivalWords text={heading} />}
        </h1>
      </Arriving>
      <Arriving block="firstRun">
        <p data-home-first-run="" className={cn("m-0 text-body text-soft", items !== null && items.length === 0 ? "" : "invisible")} aria-hidden={items === null || items.length > 0 ? true : undefined}>
          {items === null || items.length === 0 ? t("home.firstRun") : null}
        </p>
      </Arriving>
    </div>
  );
}

// ---- recordings being made elsewhere -----------------------------------------------------------

const NONE = () => null;

function Elsewhere() {
  const t = useTranslator();
  const { Link, live } = usePlatform();
  const ownRecording = (live?.useRecordingId ?? NONE)();
  const deviceId = useDeviceId(live);
  const answer = useCachedData("recordings.live", (c) => c.recordings.live({}));
  useCachePoll("recordings.live", true, ELSEWHERE_POLL_MS);
  const invalidate = useCacheInvalidate();
  const previous = useRef<LiveElsewhereItem[]>([]);
  const rows = dataOr(answer.result, null) as LiveItemIn[] | null;
  const items = useMemo(() => {
    if (!Array.isArray(rows)) return [];
    const next = elsewhereItems(rows, previous.current, { recordingId: ownRecording, deviceId });
    previous.current = next;
    return next;
  }, [rows, ownRecording, deviceId]);
  // the recordings list is read again when a recording starts or stops elsewhere
  const seen = useRef<Set<string> | null>(null);
  useEffect(() => {
    if (!Array.isArray(rows)) return;
    const ids = new Set(rows.map((r) => r.id));
    const before = seen.current;
    seen.current = ids;
    if (before === null) return;
    const left = [...before].filter((id) => !ids.has(id));
    const joined = [...ids].some((id) => !before.has(id));
    if (left.length === 0 && !joined) return;
    invalidate("recordings.list");
    for (const id of left) invalidate(`recordings.get:${id}`);
  }, [rows, invalidate]);
  const now = useNow(1_000, items.some((i) => !i.paused));
  if (items.length === 0) return null;
  return (
    <ul data-home-elsewhere="" className="m-0 mt-6 flex w-full max-w-[480px] list-none flex-col gap-2 p-0">
      {items.map((item) => {
        const time = clockText(elsewhereSeconds(item, now), t.lang);
        const title = item.title || t("shared.untitled");
        const device = item.device;
        return (
          <li key={item.id}>
            <Link
              href={`/app/recordings/${item.id}`}
              aria-label={t("recordings.recordingOnLabel", device ?? t("home.anotherDevice"), title, time)}
              data-paused={item.paused ? "" : undefined}
              className="flex items-center gap-3 rounded-card bg-card px-4 py-3 text-fg shadow-quiet hover:bg-hover"
            >
              <span aria-hidden="true" className={cn("size-2.5 shrink-0 rounded-full bg-record", item.paused && "opacity-40")} />
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="text-caption text-soft">{device ? t("recordings.statusRecordingOn", device) : t("recordings.statusRecordingElsewhere")}</span>
                <span dir="auto" className="truncate text-body">
                  {title}
                </span>
              </span>
              <span data-elsewhere-time="" className="tabular-nums text-soft">
                {time}
              </span>
            </Link>
          </li>
        );
      })}
    </ul>
  );
}

function useDeviceId(live: LiveAdapter | undefined): string | null {
  const [id, setId] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    live?.deviceId?.().then(
      (value) => !gone && setId(value),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [live]);
  return id;
}

// ---- connectors intro --------------------------------------------------------------------------

const SERVICES = ["google", "microsoft", "slack", "notion", "hubspot"] as const;

function ConnectorsIntro() {
  const t = useTranslator();
  const client = useClient();
  const frame = useFrame();
  const [overview, setOverview] = useState<{ intro: boolean; services: Array<{ id: string; available: boolean }> } | null>(null);
  const [closed, setClosed] = useState(false);
  useEffect(() => {
    let gone = false;
    client.connectors.overview({}).then(
      (answer) => !gone && !isRefusal(answer) && setOverview(answer),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [client]);
  if (!overview?.intro || closed) return null;
  const available = new Map(overview.services.map((s) => [s.id, s.available]));
  return (
    <FadeIn className="mt-6 w-full max-w-[480px]">
      <section data-home-connectors="" aria-label={t("home.connectorsTitle")} className="flex flex-col gap-3 rounded-card bg-card p-4 shadow-quiet">
        <div className="flex items-start gap-3">
          <div className="flex min-w-0 flex-1 flex-col gap-0.5">
            <span className="text-label font-medium">{t("home.connectorsTitle")}</span>
            <span className="text-caption text-soft">{t("home.connectorsLine")}</span>
          </div>
          <button
            type="button"
            aria-label={t("common.close")}
            title={t("common.close")}
            onClick={() => {
              setClosed(true);
              client.connectors.introSeen({}).catch(() => undefined);
            }}
            className="press flex size-7 shrink-0 items-center justify-center rounded-control text-soft hover:bg-hover"
          >
            <X />
          </button>
        </div>
        <ul className="m-0 flex list-none flex-wrap gap-1.5 p-0" aria-label={t("home.connectorsServices")}>
          {SERVICES.map((id) => (
            <li key={id}>
              <Chip className="py-0.5 text-soft">
                {t(`home.service_${id}`)}
                {available.get(id) === false ? ` · ${t("home.comingSoon")}` : null}
              </Chip>
            </li>
          ))}
        </ul>
        <div>
          <button type="button" onClick={() => frame?.openSettings("connectors")} className="press h-8 rounded-pill bg-primary px-4 text-label font-medium text-on-primary">
            {t("home.connect")}
          </button>
        </div>
      </section>
    </FadeIn>
  );
}

/** Fades its content in, rising 8 px (no movement when the user prefers reduced motion). */
function FadeIn({ className, children }: { className: string; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof el.animate !== "function") return;
    const still = prefersReducedMotion();
    el.animate(
      [
        { opacity: 0, transform: still ? "none" : "translateY(8px)" },
        { opacity: 1, transform: "none" },
      ],
      { duration: 300, easing: "cubic-bezier(0.22, 1, 0.36, 1)" },
    );
  }, []);
  return (
    <div ref={box} className={className}>
      {children}
    </div>
  );
}

// ---- suggestions -------------------------------------------------------------------------------

function Suggestions({ onAsk }: { onAsk: (text: string) => void }) {
  const t = useTranslator();
  const { Link } = usePlatform();
  const frame = useFrame();
  const client = useClient();
  const nowMs = useNow(60_000, true);
  const now = new Date(nowMs);
  const from = localDay(now);
  const to = dayAfter(now, 7);
  const events = useCachedData(`calendar.list:${from}:${to}`, () => client.calendar.list({ from, to, organizationId: "all" }));
  const todos = useCachedData("todos.list:all", () => client.todos.list({ organizationId: "all" }));
  if (events.result.state === "loading" || todos.result.state === "loading") {
    return (
      <div data-home-suggestions-loading="" className="flex flex-col gap-2 px-2 pb-2">
        <Skeleton width="58%" height="1em" />
        <Skeleton width="44%" height="1em" />
      </div>
    );
  }
  const list = (value: unknown) => (Array.isArray(value) ? value : []);
  const suggestions = suggestionsFor(
    list(dataOr(events.result, [])) as SuggestionEvent[],
    list(dataOr(todos.result, [])) as SuggestionTodo[],
    now,
    t,
  );
  if (suggestions.length === 0) return null;
  const row = "press flex w-full items-center gap-2 rounded-item px-3 py-2 text-start text-body text-soft hover:bg-hover hover:text-fg";
  const icon = (s: HomeSuggestion) => (s.icon === "calendar" ? <CalendarBlank aria-hidden="true" /> : s.icon === "todo" ? <ListChecks aria-hidden="true" /> : <Sparkle aria-hidden="true" />);
  return (
    <ul data-home-suggestions="" className="m-0 flex list-none flex-col p-0 pb-1">
      {suggestions.map((s) => (
        <li key={s.kind} data-suggestion={s.kind}>
          {s.kind === "open" ? (
            <Link href={`/app/recordings/${s.recordingId}`} className={row}>
              {icon(s)}
              <span dir="auto">{s.text}</span>
            </Link>
          ) : (
            <button type="button" className={row} onClick={() => (s.kind === "record" ? frame?.confirmStart() : onAsk(s.prompt ?? s.text))}>
              {icon(s)}
              <span dir="auto">{s.text}</span>
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}

// ---- the ask box -------------------------------------------------------------------------------

// A recipe's question leaves the typed text in the ask box: it is kept for the box's next showing.
let heldText = "";

function AskBox() {
  const t = useTranslator();
  const platform = usePlatform();
  const router = platform.useRouter();
  const frame = useFrame();
  const store = useAssistantStore();
  const [text, setText] = useState(() => heldText);
  useEffect(() => {
    heldText = "";
  }, []);
  const [about, setAbout] = useState("all");
  const [place, setPlace] = useState("any");
  const dictated = useRef(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const box = useRef<HTMLFormElement>(null);
  const dictation = useDictation(setText, () => (dictated.current = true), field);

  useEffect(() => {
    if (frame?.welcoming) return;
    if (new URLSearchParams(typeof location === "undefined" ? "" : location.search).has("ask")) field.current?.focus();
  }, [frame]);

  const submit = (value: string, recipe?: Recipe) => {
    if (value.trim() === "" || !store) return;
    void dictation.stop();
    const id = uuidv7();
    store.askIn(id, value, {
      scope: askScope(about, place),
      ...(recipe ? { recipe: { name: recipe.name, over: recipe.over } } : {}),
      dictated: dictated.current,
    });
    if (box.current) rememberAskHeight(box.current.getBoundingClientRect().height);
    router.push(`/app/chats/${id}`);
    if (recipe) heldText = text;
    else {
      setText("");
      dictated.current = false;
    }
  };

  const blank = text.trim() === "";
  return (
    <div className="flex w-full max-w-[800px] flex-col gap-2 pb-6">
      <ErrorBoundary name="home.suggestions" fallback="quiet">
        <Suggestions
          onAsk={(value) => {
            setText(value);
            field.current?.focus();
          }}
        />
      </ErrorBoundary>
      <form
        ref={box}
        data-home-ask=""
        onSubmit={(e) => {
          e.preventDefault();
          submit(text);
        }}
        className="flex flex-col gap-2 rounded-card bg-card p-3 shadow-card"
      >
        <textarea
          ref={field}
          aria-label={t("home.askLabel")}
          placeholder={dictation.state === "listening" ? t("home.listening") : t("home.askPlaceholder")}
          value={text}
          rows={2}
          onChange={(e) => {
            setText(e.target.value);
            if (e.target.value === "") dictated.current = false;
          }}
          onKeyDown={sendOnEnter(() => submit(text))}
          className="w-full resize-none bg-transparent text-body outline-none placeholder:text-muted"
        />
        <div className="flex flex-wrap items-center gap-2">
          <ScopePickers about={about} place={place} onAbout={setAbout} onPlace={setPlace} />
          <div className="flex-1" />
          <ErrorBoundary name="home.record" fallback="compact">
            <RecordControl />
          </ErrorBoundary>
        </div>
        <div className="flex items-center gap-2">
          <MoreButton />
          <RecipesMenu aboutRecording={false} onRun={(recipe) => submit(recipe.prompt, recipe)} />
          <div className="flex-1" />
          {platform.dictation ? <DictationButton dictation={dictation} /> : null}
          <AskSendButton blank={blank} />
        </div>
      </form>
      <ErrorBoundary name="home.questions" fallback="quiet">
        <QuestionsLeft />
      </ErrorBoundary>
    </div>
  );
}

function QuestionsLeft() {
  const t = useTranslator();
  const today = useCachedData("assistant.today", (c) => c.assistant.today({}));
  const value = dataOr(today.result, null) as { questionsLeft?: number | null } | null;
  const left = value && typeof value.questionsLeft === "number" ? value.questionsLeft : null;
  useCachePoll("assistant.today", left !== null, QUESTIONS_POLL_MS);
  if (left === null) return null;
  return (
    <p data-home-questions-left="" className="m-0 text-center text-caption text-soft">
      {t("home.questionsLeft", left)}
    </p>
  );
}

interface Choice {
  value: string;
  label: string;
  color?: string;
}

function Picker({ title, value, choices, onPick }: { title: string; value: string; choices: Choice[]; onPick: (value: string) => void }) {
  const t = useTranslator();
  const [open, setOpen] = useState(false);
  const current = choices.find((c) => c.value === value) ?? choices[0]!;
  return (
    <div className="relative">
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={t("home.scopeButton", title, current.label)}
        onClick={() => setOpen((o) => !o)}
        className="press inline-flex h-8 items-center gap-1.5 rounded-full border border-line px-3 text-meta text-soft hover:bg-hover hover:text-fg"
      >
        {current.color ? <span aria-hidden="true" className="size-2 rounded-full" style={{ background: current.color }} /> : null}
        <span dir="auto">{current.label}</span>
      </button>
      {open ? (
        <ul role="listbox" aria-label={title} className="absolute bottom-10 start-0 z-10 m-0 min-w-[200px] list-none rounded-dialog bg-card p-1 shadow-card">
          {choices.map((c) => (
            <li
              key={c.value}
              role="option"
              aria-selected={c.value === value}
              tabIndex={0}
              onClick={() => {
                onPick(c.value);
                setOpen(false);
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  onPick(c.value);
                  setOpen(false);
                } else if (e.key === "Escape") setOpen(false);
              }}
              className="flex cursor-pointer items-center gap-2 rounded-item px-3 py-1.5 text-body hover:bg-hover"
            >
              {c.color ? <span aria-hidden="true" className="size-2 rounded-full" style={{ background: c.color }} /> : null}
              <span dir="auto" className="flex-1">
                {c.label}
              </span>
              {c.value === value ? <Check aria-hidden="true" /> : null}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

function ScopePickers({ about, place, onAbout, onPlace }: { about: string; place: string; onAbout: (v: string) => void; onPlace: (v: string) => void }) {
  const t = useTranslator();
  const workspaces = useCachedData(WORKSPACES_KEY, (c) => c.workspaces.list({}));
  const places = useCachedData("me.places", (c) => c.me.places({}));
  const rows = (dataOr(workspaces.result, []) as Array<{ organizationId: string | null; name: string }> | unknown) ?? [];
  const placeRows = dataOr(places.result, []) as Array<{ id: string; name: string; color?: string }> | unknown;
  const aboutChoices: Choice[] = [
    { value: "all", label: t("home.allRecordings") },
    ...(Array.isArray(rows) ? rows : []).map((w: { organizationId: string | null; name: string }) => ({
      value: w.organizationId ?? "personal",
      label: w.organizationId === null ? t("shared.personal") : w.name,
    })),
  ];
  if (!aboutChoices.some((c) => c.value === "personal")) aboutChoices.splice(1, 0, { value: "personal", label: t("shared.personal") });
  const placeChoices: Choice[] = [
    { value: "any", label: t("home.anyPlace") },
    ...(Array.isArray(placeRows) ? placeRows : []).map((p: { id: string; name: string; color?: string }) => ({
      value: p.id,
      label: p.name,
      ...(p.color ? { color: p.color.startsWith("#") ? p.color : `var(--color-place-${p.color}, ${p.color})` } : {}),
    })),
  ];
  return (
    <div className="flex items-center gap-2">
      <Picker title={t("home.askAbout")} value={about} choices={aboutChoices} onPick={onAbout} />
      <Picker title={t("home.recordedAt")} value={place} choices={placeChoices} onPick={onPlace} />
    </div>
  );
}

/** A round icon button that opens its menu above or below it; `menu` is given the way to close it. */
function MenuButton({ label, icon, menu, ring }: { label: string; icon: ReactNode; menu: (close: () => void) => ReactNode; ring?: number | null }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={label}
        title={label}
        onClick={() => setOpen((o) => !o)}
        className="press relative flex size-9 items-center justify-center rounded-full text-soft hover:bg-hover hover:text-fg"
      >
        {icon}
        {ring !== undefined && ring !== null ? <ProgressRing percent={ring} /> : null}
      </button>
      {open ? menu(() => setOpen(false)) : null}
    </div>
  );
}

// ---- the "More" menu: connectors --------------------------------------------------------------

type ServiceId = (typeof SERVICES)[number];
interface ServiceState {
  id: ServiceId;
  available: boolean;
  connected: number;
  broken: boolean;
}

const inDesktop = () => typeof window !== "undefined" && Boolean((window as { isZuvo?: boolean }).isZuvo);

/** The import's progress around the "More" button: radius 16.5 px, stroke 2 px. */
function ProgressRing({ percent }: { percent: number }) {
  const around = 2 * Math.PI * 16.5;
  return (
    <svg aria-hidden="true" data-import-ring={percent} viewBox="0 0 36 36" className="pointer-events-none absolute inset-0 size-9 -rotate-90">
      <circle cx="18" cy="18" r="16.5" fill="none" strokeWidth="2" className="stroke-line" />
      <circle cx="18" cy="18" r="16.5" fill="none" strokeWidth="2" strokeDasharray={around} strokeDashoffset={around * (1 - percent / 100)} className="stroke-primary" />
    </svg>
  );
}

function MoreButton() {
  const t = useTranslator();
  const { job } = useImport();
  const going = underWay(job);
  return (
    <MenuButton
      label={going ? importLabel(job, t) : t("home.more")}
      icon={<Plus />}
      ring={going ? overallPercent(job!.files) : null}
      menu={(close) => <MoreMenu onClose={close} />}
    />
  );
}

function MoreMenu({ onClose }: { onClose: () => void }) {
  const t = useTranslator();
  const client = useClient();
  const frame = useFrame();
  const platform = usePlatform();
  const showFailure = useFailureToast();
  const { job: importJob } = useImport();
  const [page, setPage] = useState<"main" | "connectors">("main");
  const [services, setServices] = useState<ServiceState[] | null>(null);
  useEffect(() => {
    if (page !== "connectors") return;
    let gone = false;
    client.connectors.overview({}).then(
      (answer) => !gone && !isRefusal(answer) && setServices(answer.services as ServiceState[]),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [client, page]);
  const settings = () => {
    onClose();
    frame?.openSettings("connectors");
  };
  const connect = async (id: ServiceId) => {
    const from = inDesktop() ? "app" : "web";
    const name = t(`home.service_${id}`);
    try {
      const answer = id === "google" || id === "microsoft" ? await client.calendar.connect({ provider: id, from }) : await client.connectors.connect({ provider: id, from });
      if (isRefusal(answer)) {
        showToast({ id: "connect", tone: "error", title: answer.error === "unavailable" ? t("home.notAvailableYet", name) : describeRefusal(answer) });
        return;
      }
      platform.openExternal?.(answer.url);
      if (inDesktop()) showToast({ id: "connect", title: t("home.finishInBrowser") });
    } catch {
      showFailure();
    }
  };
  const item = "flex w-full items-center gap-2 rounded-item px-3 py-1.5 text-start text-body hover:bg-hover disabled:opacity-50 disabled:hover:bg-transparent";
  return (
    <div role="menu" aria-label={t("home.more")} className="absolute bottom-11 start-0 z-10 min-w-[280px] rounded-dialog bg-card p-1 shadow-card">
      {page === "main" ? (
        <>
          <button
            type="button"
            role="menuitem"
            data-import-entry=""
            className={item}
            onClick={() => {
              onClose();
              setImportOpen(true);
            }}
          >
            <span className="flex-1">{t("importing.menuEntry")}</span>
            {underWay(importJob) ? <span className="text-caption text-soft">{t("importing.menuPercent", overallPercent(importJob!.files))}</span> : null}
          </button>
          <button type="button" role="menuitem" className={item} onClick={() => setPage("connectors")}>
            {t("home.connectorsTitle")}
          </button>
        </>
      ) : (
        <>
          {(services ?? []).filter((s) => (SERVICES as readonly string[]).includes(s.id)).map((s) => {
            const name = t(`home.service_${s.id}`);
            const tag = !s.available ? t("home.comingSoon") : s.broken ? t("home.reconnect") : s.connected > 0 ? t("home.connected") : t("home.connect");
            return (
              <button
                key={s.id}
                type="button"
                role="menuitem"
                data-service={s.id}
                disabled={!s.available}
                className={item}
                onClick={() => (s.broken || s.connected > 0 ? settings() : void connect(s.id))}
              >
                <span className="flex-1">{name}</span>
                <span className="text-caption text-soft">{tag}</span>
              </button>
            );
          })}
          <div className="my-1 border-t border-line" />
          <button type="button" role="menuitem" className={cn(item, "text-soft")} onClick={settings}>
            {t("home.manageConnectors")}
          </button>
        </>
      )}
    </div>
  );
}

// ---- the record control ------------------------------------------------------------------------

const BAR_HEIGHTS = [0.55, 0.9, 1, 0.75, 0.5];
const ZERO = () => 0;
const NOT_PAUSED = () => false;

function RecordControl() {
  const t = useTranslator();
  const { live, useRouter } = usePlatform();
  const router = useRouter();
  const frame = useFrame();
  const active = useRecordingActive();
  if (!live || !active) {
    return (
      <button
        type="button"
        onClick={() => frame?.confirmStart()}
        className="press inline-flex h-8 items-center gap-1.5 rounded-full bg-primary px-3 text-meta font-medium text-on-primary shadow-primary"
      >
        <Microphone weight="fill" aria-hidden="true" />
        {t("home.record")}
      </button>
    );
  }
  return <RecordingPill live={live} onOpen={() => router.push("/app/record")} label={t} />;
}

function RecordingPill({ live, onOpen, label: t }: { live: LiveAdapter; onOpen: () => void; label: ReturnType<typeof useTranslator> }) {
  const seconds = (live.useSeconds ?? ZERO)();
  const paused = (live.usePaused ?? NOT_PAUSED)();
  const time = clockText(seconds, t.lang);
  const bars = useRef<Array<HTMLSpanElement | null>>([]);
  useLevelBars(bars, live, paused);
  return (
    <button
      type="button"
      data-home-recording=""
      onClick={onOpen}
      aria-label={t(paused ? "home.pausedPill" : "home.recordingPill", time)}
      className="press inline-flex h-8 items-center gap-2 rounded-full border border-line px-3 text-meta"
    >
      <span aria-hidden="true" className={cn("size-2 rounded-full bg-record", paused && "opacity-40")} />
      {/* Sized and contained: a bar's new height each frame is laid out within this box alone,
          not through the whole page. */}
      <span aria-hidden="true" className="flex h-4 w-[23px] items-end gap-[2px] [contain:strict]">
        {BAR_HEIGHTS.map((_, i) => (
          <span key={i} ref={(el) => void (bars.current[i] = el)} className="w-[3px] rounded-full bg-current" style={{ height: 4 }} />
        ))}
      </span>
      {/* The clock changes every second: in a box of its own, so that a change repaints the clock
          alone and not the page around the pill. */}
      <SteadyText className="tabular-nums" data-home-recording-time="">
        {time}
      </SteadyText>
    </button>
  );
}

/** Bar i is 4 + 12 × min(1, s × h × w) px: s the smoothed level, h its height, w a slow wave. */
function useLevelBars(bars: { current: Array<HTMLSpanElement | null> }, live: LiveAdapter, paused: boolean): void {
  useEffect(() => {
    const put = (heights: number[]) => heights.forEach((h, i) => bars.current[i] && (bars.current[i]!.style.height = `${h}px`));
    if (paused) return put(BAR_HEIGHTS.map(() => 4));
    if (prefersReducedMotion()) return put(BAR_HEIGHTS.map(() => 4 + 12 * 0.35));
    let s = 0;
    let last = performance.now();
    let frame = requestAnimationFrame(function step(at) {
      const dt = Math.min(100, Math.max(0, at - last));
      last = at;
      const target = Math.sqrt(Math.max(0, Math.min(1, live.voiceLevel?.() ?? 0)));
      const tau = target > s ? 60 : 300;
      s += (target - s) * (1 - Math.exp(-dt / tau));
      put(BAR_HEIGHTS.map((h, i) => 4 + 12 * Math.min(1, s * h * (0.75 + 0.25 * Math.sin(at / (140 + 37 * i) + 1.7 * i)))));
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [bars, live, paused]);
}
