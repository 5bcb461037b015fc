// The welcome screen: the avatar, the intro cards, sign-in or sign-up, the profile and the spoken
// languages, then the hand-over to the home screen. The steps draw the flow's state and report
// to it; the flow decides.
import { useCacheInvalidate, useCachedData, useClient } from "@zuvo/api-client";
import { TRANSCRIPTION_LANGUAGES } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { cn, markAfterNextPaint, prefersReducedMotion } from "@zuvo/ui";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type FormEvent, type ReactNode, type RefObject } from "react";
import type { SignInClient, SignInWay } from "../auth/sign-in";
import type { WindowChrome } from "../frame/chrome";
import { homeRecordingsInput, homeRecordingsKey } from "../frame/landing";
import { WORKSPACES_KEY, workspaceKey, type WorkspaceRow } from "../frame/workspace";
import { AvatarDrawing } from "./avatar";
import { UI_LANGUAGES, normaliseLanguage } from "../i18n/languages";
import { ONBOARDING_LANG_KEY, currentLanguage } from "../i18n/translator";
import { usePlatform } from "../platform";
import { idleLine, onboardingCopy, type OnboardingCopy } from "./copy";
import { countryList, countryMatches, deviceRegion } from "./countries";
import {
  INTRO_CARDS,
  MAX_NAME,
  MIN_PASSWORD,
  OnboardingFlow,
  codeDigits,
  emailOk,
  idleStage,
  leaveTarget,
  nameOk,
  type FlowService,
  type FlowState,
  type KeyValue,
} from "./flow";

const WAYS: Record<SignInWay, string> = { google: "Google", apple: "Apple", microsoft: "Microsoft" };
const EXAMPLE_EMAIL = "ada@example.com";
const STILL_CHECKING_MS = 4_000;
const LOOK_AGAIN_MS = 5_000;
const FONTS_WAIT_MS = 2_500;
// The reveal's times (ms from its start): quiet, then the glow (2.4 s) and the fade-in (1 s) while
// it grows (1.4 s); it wakes 620 ms into the fade, looks 420 ms later, squeezes and rises (1 s).
const REVEAL_TIMES = { quiet: 350, fadeFor: 1_000, growFor: 1_400, glowFor: 2_400, wake: 350 + 620, squeeze: 350 + 620 + 420, rise: 350 + 1_400 + 200, riseFor: 1_000 };
const REVEAL_MS = REVEAL_TIMES.rise + REVEAL_TIMES.riseFor;
const GATHER_MS = 620;
const HOLD_MS = 650;
const HOME_WAIT_MS = 1_500;
const PAINTED_MARK = "zuvo:welcome-painted";

function storageOf(kind: "localStorage" | "sessionStorage"): KeyValue | null {
  try {
    return typeof window === "undefined" ? null : window[kind];
  } catch {
    return null;
  }
}

/** The welcome screen (the shell puts it in the `onboarding` boundary, with the window's controls). */
export function WelcomeScreen({ chrome }: { chrome: WindowChrome }) {
  return <Onboarding chrome={chrome} />;
}

function useOnboardingLanguage(): [string, (code: string) => void] {
  const [lang, setLang] = useState(() => {
    const chosen = storageOf("localStorage")?.getItem(ONBOARDING_LANG_KEY) ?? null;
    return chosen ? normaliseLanguage(chosen) : currentLanguage();
  });
  const choose = (code: string) => {
    const next = normaliseLanguage(code);
    try {
      storageOf("localStorage")?.setItem(ONBOARDING_LANG_KEY, next);
    } catch {
      // the choice then lasts for this page only
    }
    setLang(next);
  };
  return [lang, choose];
}

function serviceOf(client: ReturnType<typeof useClient>): FlowService {
  const ok = (r: unknown) => !isRefusal(r);
  return {
    async me() {
      const r = await client.me.get({});
      return isRefusal(r) ? null : { name: r.name, email: r.email, country: r.country, introOwed: r.introOwed };
    },
    async spokenLanguages() {
      const r = await client.me.prefs({});
      return isRefusal(r) ? null : r.spokenLanguages;
    },
    updateProfile: async (p) => ok(await client.me.updateProfile(p)),
    savePrefs: async (p) => ok(await client.me.savePrefs(p)),
    introSeen: () => client.me.introSeen({}),
  };
}

function Onboarding({ chrome }: { chrome: WindowChrome }) {
  const platform = usePlatform();
  const router = platform.useRouter();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const signIn = platform.signIn as SignInClient | undefined;
  const [lang, chooseLang] = useOnboardingLanguage();
  const copy = onboardingCopy(lang);
  const langRef = useRef(lang);
  langRef.current = lang;
  const query = useMemo(() => new URLSearchParams(typeof location === "undefined" ? "" : location.search), []);

  const flow = useMemo(() => {
    if (!signIn) return null;
    return new OnboardingFlow(
      {
        signIn,
        service: serviceOf(client),
        now: () => Date.now(),
        wait: (ms) => new Promise((ok) => setTimeout(ok, ms)),
        query,
        language: () => langRef.current,
      },
      storageOf("localStorage"),
    );
  }, [signIn, client, query]);
  const subscribe = useCallback((l: () => void) => flow?.subscribe(l) ?? (() => {}), [flow]);
  const state = useSyncExternalStore(subscribe, () => flow?.state ?? null);
  useEffect(() => void flow?.start(), [flow]);

  const [awake, setAwake] = useState(true);
  const leaving = state === null || state.step.name === "home";
  // whether a step was ever on screen: a flow that starts at home fades out and finishes at once
  const shownAStep = useRef(false);
  if (state && state.step.name !== "home" && !state.busy) shownAStep.current = true;
  const avatar = useRef<HTMLDivElement>(null);
  const [held, setHeld] = useState(false);
  const landRef = useRef<() => void>(() => undefined);
  useEffect(() => {
    if (!leaving) return;
    let gone = false;
    const land = () => {
      if (gone) return;
      gone = true;
      const target = leaveTarget(storageOf("sessionStorage"), query, awake);
      if (target.to === "share") {
        if (platform.websiteUrl) platform.openExternal?.(platform.websiteUrl.replace(/\/+$/, "") + target.path);
        router.replace("/app");
      } else if (target.to === "next") {
        // the window's router keeps paths; the page's own query stays where it is
        router.replace(target.path.split(/[?#]/, 1)[0]!);
      }
      else router.replace("/app");
    };
    landRef.current = land;
    invalidate("");
    const quick = state === null || !shownAStep.current || prefersReducedMotion();
    // the avatar gathers to the window's centre, where the frame's landing takes it over, and holds
    const gather = quick ? null : gatherToCentre(avatar.current);
    const timer = quick ? setTimeout(land, 0) : setTimeout(() => setHeld(true), GATHER_MS + HOLD_MS);
    addEventListener("keydown", land, { once: true });
    addEventListener("pointerdown", land, { once: true });
    return () => {
      gone = true;
      clearTimeout(timer);
      gather?.cancel();
      removeEventListener("keydown", land);
      removeEventListener("pointerdown", land);
    };
    // `awake` is read once, when the flight starts
  }, [leaving]);
  // then waits a little for the home screen's recordings, so that they are there when it lands
  const homeReady = useHomeReady(leaving && state !== null);
  useEffect(() => {
    if (!held) return;
    if (homeReady) return landRef.current();
    const t = setTimeout(() => landRef.current(), HOME_WAIT_MS);
    return () => clearTimeout(t);
  }, [held, homeReady]);

  // The first step on screen leaves a mark on the page's timeline, for the launch benchmark.
  const shown = state !== null && !state.busy;
  useEffect(() => {
    if (shown && performance.getEntriesByName(PAINTED_MARK).length === 0) return markAfterNextPaint(PAINTED_MARK);
  }, [shown]);

  const idle = useIdle(state?.step, setAwake);
  const [woke, setWoke] = useState(false);
  // the reveal: the avatar waits unseen for the fonts, then makes its entrance
  const revealing = state?.step.name === "reveal";
  const [playing, setPlaying] = useState(false);
  const line = state && idle > 0 && idle < 4 ? idleLine(copy, stepKey(state), idle) : null;

  return (
    <div lang={lang} dir={copy.dir} className="relative flex h-full flex-col bg-welcome-bg text-welcome-fg" data-welcome={state?.step.name ?? "home"}>
      <div data-drag-region="" dir="ltr" className="flex h-window-bar items-center justify-between gap-2 px-3">
        <LanguagePicker copy={copy} lang={lang} onChoose={chooseLang} />
        {chrome.controls}
      </div>
      <main className="flex flex-1 flex-col items-center overflow-auto px-6 pb-10">
        <Avatar box={avatar} asleep={idle >= 4 || (revealing && !woke)} revealing={revealing} playing={revealing && playing} onWake={() => setWoke(true)} />
        <div className={cn("contents", leaving && "[&>*]:transition-opacity [&>*]:duration-300 [&>*]:opacity-0")}>
          <Speech text={idle >= 4 ? copy.asleep : (line ?? greetingOf(copy, state))} />
        </div>
        {state && flow ? <StepView key={stepId(state)} flow={flow} state={state} copy={copy} lang={lang} ways={signIn} onRevealPlay={() => setPlaying(true)} /> : null}
      </main>
    </div>
  );
}

const stepKey = (s: FlowState) => ({ name: s.step.name, card: s.step.name === "intro" ? s.step.card : undefined });
const stepId = (s: FlowState) => (s.step.name === "intro" ? `intro:${s.step.card}` : s.step.name);

function greetingOf(copy: OnboardingCopy, state: FlowState | null): string | null {
  if (state?.greeting === "hi-again") return copy.hiAgain;
  if (state?.greeting === "someone-new") return copy.someoneNew;
  return null;
}

/** The idle stage of the current step: any pointer, key, input or wheel event starts it over. */
function useIdle(step: FlowState["step"] | undefined, setAwake: (awake: boolean) => void): number {
  const [stage, setStage] = useState(0);
  useEffect(() => {
    let since = Date.now();
    let lastMove = 0;
    setStage(0);
    setAwake(true);
    const tick = setInterval(() => {
      const s = idleStage(Date.now() - since);
      setStage(s);
      setAwake(s < 4);
    }, 1_000);
    const reset = (e: Event) => {
      if (e.type === "pointermove") {
        if (Date.now() - lastMove < 1_000) return;
        lastMove = Date.now();
      }
      since = Date.now();
      setStage(0);
      setAwake(true);
    };
    const kinds = ["pointerdown", "pointermove", "keydown", "input", "wheel"];
    for (const k of kinds) addEventListener(k, reset, { passive: true, capture: true });
    return () => {
      clearInterval(tick);
      for (const k of kinds) removeEventListener(k, reset, { capture: true });
    };
  }, [step, setAwake]);
  return stage;
}

function LanguagePicker({ copy, lang, onChoose }: { copy: OnboardingCopy; lang: string; onChoose(code: string): void }) {
  return (
    <label className="flex items-center gap-2 text-meta text-welcome-muted" data-no-drag="">
      <span className="sr-only">{copy.pickLanguage}</span>
      <select value={lang} onChange={(e) => onChoose(e.target.value)} className="rounded-item bg-transparent px-2 py-1 text-meta text-welcome-soft hover:bg-hover" data-welcome-language="">
        <CodeOptions items={UI_LANGUAGES} />
      </select>
    </label>
  );
}

/** The options of a select over coded items, each shown by its name. */
function CodeOptions({ items }: { items: readonly { code: string; name: string }[] }) {
  return items.map((i) => (
    <option key={i.code} value={i.code}>
      {i.name}
    </option>
  ));
}

/**
 * The avatar. On the reveal it makes its entrance: after a quiet moment a glow comes up, it fades
 * in while growing from 0.9, wakes, looks, squeezes and rises into its place; leaving the reveal
 * finishes whatever of that still runs.
 */
function Avatar({ box, asleep, revealing, playing, onWake }: { box: RefObject<HTMLDivElement | null>; asleep: boolean; revealing: boolean; playing: boolean; onWake: () => void }) {
  const glow = useRef<HTMLDivElement>(null);
  const runs = useRef<Animation[]>([]);
  const wake = useRef(onWake);
  wake.current = onWake;
  useLayoutEffect(() => {
    const el = box.current;
    if (!playing || !el || !glow.current || typeof el.animate !== "function") return;
    if (prefersReducedMotion()) {
      runs.current = [el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 300, easing: "ease-out", fill: "backwards" })];
      wake.current();
      return;
    }
    // it starts at the middle of the window and rises into its place at the end
    const r = el.getBoundingClientRect();
    const low = Math.max(0, innerHeight / 2 - (r.top + r.height / 2));
    const t = REVEAL_TIMES;
    const total = t.rise + t.riseFor;
    const at = (ms: number) => ms / total;
    runs.current = [
      el.animate(
        [
          { opacity: 0, transform: `translateY(${low}px) scale(0.9)`, offset: 0 },
          { opacity: 0, transform: `translateY(${low}px) scale(0.9)`, offset: at(t.quiet) },
          { opacity: 1, transform: `translateY(${low}px) scale(0.96)`, offset: at(t.quiet + t.fadeFor) },
          { opacity: 1, transform: `translateY(${low}px) scale(1)`, offset: at(t.squeeze) },
          { opacity: 1, transform: `translateY(${low}px) scale(1.08, 0.9)`, offset: at(t.squeeze + 120) },
          { opacity: 1, transform: `translateY(${low}px) scale(1)`, offset: at(t.rise) },
          { opacity: 1, transform: "none", offset: 1 },
        ],
        { duration: total, easing: "cubic-bezier(0.22, 1, 0.36, 1)", fill: "backwards" },
      ),
      // (the glow sits in the avatar's box and moves with it)
      glow.current.animate(
        [
          { opacity: 0, transform: "scale(0.6)" },
          { opacity: 0.6, transform: "scale(1.2)", offset: 0.45 },
          { opacity: 0, transform: "scale(1.5)" },
        ],
        { duration: t.glowFor, delay: t.quiet, easing: "ease-out", fill: "both" },
      ),
    ];
    const woke = setTimeout(() => wake.current(), t.wake);
    return () => {
      clearTimeout(woke);
      for (const a of runs.current) a.cancel();
      runs.current = [];
    };
  }, [playing, box]);
  useEffect(() => {
    if (!revealing) {
      for (const a of runs.current) a.finish();
      runs.current = [];
      wake.current();
    }
  }, [revealing]);
  return (
    <div className="mt-6 mb-2" aria-hidden="true">
      <div ref={box} className={cn("welcome-avatar relative", revealing && !playing && "opacity-0")} data-avatar={asleep ? "asleep" : "awake"}>
        <div ref={glow} className="pointer-events-none absolute -inset-4 rounded-full bg-welcome-primary opacity-0 blur-xl" />
        <div className="relative">
          <AvatarDrawing asleep={asleep} id="welcome-avatar" />
        </div>
      </div>
    </div>
  );
}

/** The avatar's gather to the window's centre when the flow ends (the frame's landing takes it from there). */
function gatherToCentre(el: HTMLElement | null): Animation | null {
  if (!el || typeof el.animate !== "function") return null;
  const r = el.getBoundingClientRect();
  const dx = innerWidth / 2 - (r.left + r.width / 2);
  const dy = innerHeight / 2 - (r.top + r.height / 2);
  return el.animate([{ transform: "none" }, { transform: `translate(${dx}px, ${dy}px)` }], {
    duration: GATHER_MS,
    easing: "cubic-bezier(0.45, 0, 0.55, 1)",
    fill: "forwards",
  });
}

/** Whether the home screen can show at once: its code is loaded, the profile and its recordings list read. */
function useHomeReady(on: boolean): boolean {
  const [code, setCode] = useState(false);
  useEffect(() => {
    if (!on) return;
    let live = true;
    const done = () => live && setCode(true);
    import("../home/home-screen").then(done, done);
    return () => {
      live = false;
    };
  }, [on]);
  const me = useCachedData(on ? "me.get" : null, (c) => c.me.get({}));
  const spaces = useCachedData<WorkspaceRow[]>(on ? WORKSPACES_KEY : null, (c) => c.workspaces.list({}) as Promise<WorkspaceRow[]>);
  const rows = spaces.result.state === "ready" ? spaces.result.data : null;
  const workspace = rows ? workspaceKey(rows.find((w) => w.active)?.organizationId ?? null) : null;
  const list = useCachedData(workspace ? homeRecordingsKey(workspace) : null, (c) => c.recordings.list(homeRecordingsInput(workspace!)));
  const listDone = spaces.result.state === "failed" || spaces.result.state === "refused" || (workspace !== null && list.result.state !== "loading");
  return on && code && listDone && me.result.state !== "loading";
}

function Speech({ text }: { text: string | null }) {
  return (
    <p className="m-0 mb-4 min-h-6 text-body text-welcome-soft" role="status" aria-live="polite" data-avatar-says="">
      {text ?? ""}
    </p>
  );
}

function useNow(until: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (Date.now() >= until) return;
    const t = setInterval(() => {
      const now = Date.now();
      setNow(now);
      if (now >= until) clearInterval(t);
    }, 250);
    return () => clearInterval(t);
  }, [until]);
  return Math.max(now, Date.now());
}

function waitText(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

function useFocusFirst(delay: number) {
  const root = useRef<HTMLFormElement>(null);
  useEffect(() => {
    if (typeof matchMedia === "function" && matchMedia("(pointer: coarse)").matches) return;
    const t = setTimeout(() => root.current?.querySelector<HTMLElement>("input, select, button[type=submit]")?.focus(), delay);
    return () => clearTimeout(t);
  }, [delay]);
  return root;
}

interface StepProps {
  flow: OnboardingFlow;
  state: FlowState;
  copy: OnboardingCopy;
  lang: string;
  ways: SignInClient | undefined;
  onRevealPlay(): void;
}

function StepView(props: StepProps) {
  const step = props.state.step;
  const reduced = prefersReducedMotion();
  return (
    <div className={cn("flex w-full max-w-[400px] flex-col", reduced ? "animate-[zuvo-fade-in_200ms_ease-out]" : "animate-[zuvo-rise_650ms_cubic-bezier(0.22,1,0.36,1)_85ms_both]")} data-step={step.name}>
      {step.name === "reveal" ? <Reveal flow={props.flow} onPlay={props.onRevealPlay} /> : null}
      {step.name === "intro" ? <Intro {...props} card={step.card} /> : null}
      {step.name === "email" ? <EmailStep {...props} /> : null}
      {step.name === "password" ? <PasswordStep {...props} /> : null}
      {step.name === "create" || step.name === "newpw" ? <NewPasswordStep {...props} /> : null}
      {step.name === "code" ? <CodeStep {...props} /> : null}
      {step.name === "about" ? <AboutStep {...props} /> : null}
      {step.name === "lang" ? <LangStep {...props} /> : null}
      {step.name === "done" ? <DoneStep {...props} /> : null}
    </div>
  );
}

function Reveal({ flow, onPlay }: { flow: OnboardingFlow; onPlay(): void }) {
  useEffect(() => {
    let gone = false;
    const fonts = typeof document !== "undefined" && document.fonts ? document.fonts.ready : Promise.resolve();
    const capped = Promise.race([fonts, new Promise((ok) => setTimeout(ok, FONTS_WAIT_MS))]);
    let timer: ReturnType<typeof setTimeout> | undefined;
    void capped.then(() => {
      if (gone) return;
      onPlay();
      timer = setTimeout(() => flow.revealed(), prefersReducedMotion() ? 300 : REVEAL_MS);
    });
    const skip = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== "Escape" && e.key !== " ") return;
      flow.revealed();
    };
    addEventListener("keydown", skip);
    addEventListener("click", skip);
    return () => {
      gone = true;
      clearTimeout(timer);
      removeEventListener("keydown", skip);
      removeEventListener("click", skip);
    };
  }, [flow]);
  return null;
}

const primary =
  "press inline-flex h-10 items-center justify-center rounded-pill bg-welcome-primary px-5 text-label font-medium text-welcome-on-primary disabled:opacity-50";
const fieldLabel = "flex flex-col gap-1 text-label text-welcome-soft";
const quiet = "press inline-flex h-10 items-center justify-center rounded-pill px-4 text-label text-welcome-soft hover:bg-hover hover:text-welcome-fg disabled:opacity-50";
const field = "h-10 w-full rounded-item border border-welcome-line bg-welcome-field px-3 text-body text-welcome-fg outline-none focus:border-welcome-primary";

function Heading({ title, line }: { title: string; line?: string }) {
  return (
    <header className="mb-5 text-center">
      <h1 className="m-0 text-title">{title}</h1>
      {line ? (
        <p className="m-0 mt-2 text-body text-welcome-soft" dir="auto">
          {line}
        </p>
      ) : null}
    </header>
  );
}

function Message({ children, tone = "error" }: { children: ReactNode; tone?: "error" | "note" }) {
  return (
    <p className={cn("m-0 mt-2 text-meta", tone === "error" ? "text-record" : "text-welcome-muted")} role={tone === "error" ? "alert" : "status"} data-problem="">
      {children}
    </p>
  );
}

function ProblemLine({ state, copy, now }: { state: FlowState; copy: OnboardingCopy; now: number }) {
  const left = state.waitUntil - now;
  switch (state.problem) {
    case "limited":
      return left > 0 ? <Message>{copy.limited(waitText(left))}</Message> : null;
    case "limited-password":
      return left > 0 ? <Message>{copy.limitedPassword(waitText(left))}</Message> : null;
    case "offline":
      return <Message>{copy.offline}</Message>;
    case "server":
      return <Message>{copy.serverFailed}</Message>;
    case "cancelled":
      return <Message>{copy.signInCancelled}</Message>;
    case "social":
      return <Message>{copy.socialFailed}</Message>;
    case "wrong-password":
      return <Message>{copy.wrongPassword}</Message>;
    case "short-password":
      return <Message>{copy.use8}</Message>;
    case "wrong-code":
      return <Message>{copy.wrongCode(state.codeTriesLeft)}</Message>;
    case "spent":
      return <Message>{copy.spentCode}</Message>;
    case "expired":
      return <Message>{copy.expiredCode}</Message>;
    default:
      return null;
  }
}

function Intro({ flow, copy, card }: StepProps & { card: number }) {
  const [title, line] = copy.cards[card]!;
  const last = card === INTRO_CARDS - 1;
  const touch = useRef<number | null>(null);
  return (
    <section
      className="flex flex-col items-center"
      data-card={card}
      onTouchStart={(e) => (touch.current = e.touches[0]?.clientX ?? null)}
      onTouchEnd={(e) => {
        const from = touch.current;
        const to = e.changedTouches[0]?.clientX;
        touch.current = null;
        if (from === null || to === undefined || Math.abs(to - from) < 40) return;
        const forward = copy.dir === "rtl" ? to > from : to < from;
        if (forward) flow.next();
        else flow.back();
      }}
    >
      <Heading title={title} line={line} />
      <div className="mb-5 flex gap-2" aria-hidden="true">
        {Array.from({ length: INTRO_CARDS }, (_, i) => (
          <span key={i} className={cn("size-2 rounded-full", i === card ? "bg-welcome-primary" : "bg-welcome-line")} />
        ))}
      </div>
      <div className="flex w-full items-center justify-between">
        <button type="button" className={cn(quiet, card === 0 && "invisible")} onClick={() => flow.back()}>
          {copy.back}
        </button>
        <button type="button" className={primary} onClick={() => flow.next()} data-next="">
          {last ? copy.getStarted : copy.next}
        </button>
      </div>
    </section>
  );
}

function Terms({ copy }: { copy: OnboardingCopy }) {
  const platform = usePlatform();
  const site = (platform.websiteUrl ?? "").replace(/\/+$/, "");
  const parts = copy.terms.split(/<a>|<\/a>/);
  const links = [`${site}/docs/terms`, `${site}/docs/privacy`];
  return (
    <p className="m-0 mt-6 text-center text-caption text-welcome-muted">
      {parts.map((part, i) =>
        i % 2 === 1 ? (
          <a
            key={i}
            href={links[(i - 1) / 2]}
            className="underline"
            onClick={(e) => {
              e.preventDefault();
              if (site) platform.openExternal?.(links[(i - 1) / 2]!);
            }}
          >
            {part}
          </a>
        ) : (
          part
        ),
      )}
    </p>
  );
}

function EmailStep({ flow, state, copy, ways: client }: StepProps) {
  const [email, setEmail] = useState(state.email);
  const [shown, setShown] = useState(false);
  const [slow, setSlow] = useState(false);
  const [ways, setWays] = useState<SignInWay[]>([]);
  const now = useNow(state.waitUntil);
  const root = useFocusFirst(560);
  useEffect(() => setEmail((e) => (e === "" ? state.email : e)), [state.email]);
  useEffect(() => {
    let live = true;
    client?.ways().then((w) => live && setWays(w), () => undefined);
    return () => {
      live = false;
    };
  }, [client]);
  useEffect(() => {
    if (!state.busy) return setSlow(false);
    const t = setTimeout(() => setSlow(true), STILL_CHECKING_MS);
    return () => clearTimeout(t);
  }, [state.busy]);
  useEffect(() => {
    const look = () => void flow.lookAgain();
    const t = setInterval(look, LOOK_AGAIN_MS);
    addEventListener("focus", look);
    return () => {
      clearInterval(t);
      removeEventListener("focus", look);
    };
  }, [flow]);
  const title = state.connecting ? copy.connectTitle : state.welcomeBack ? copy.welcomeBackTitle : copy.welcomeTitle;
  const line = state.connecting ? copy.connectLine : state.welcomeBack ? copy.welcomeBackLine : copy.welcomeLine;
  const bad = shown && !emailOk(email.trim());
  const submit = (e: FormEvent) => {
    e.preventDefault();
    setShown(true);
    void flow.submitEmail(email);
  };
  return (
    <form ref={root} onSubmit={submit} noValidate className="flex flex-col">
      <Heading title={title} line={line} />
      {state.socialRunning ? (
        <div className="flex flex-col items-center gap-3">
          <p className="m-0 text-center text-body text-welcome-soft">{copy.finishInBrowser}</p>
          <button type="button" className={quiet} onClick={() => flow.cancelSocial()}>
            {copy.cancel}
          </button>
        </div>
      ) : (
        <>
          <label className={fieldLabel}>
            {copy.emailLabel}
            <input
              type="email"
              dir="ltr"
              autoComplete="email"
              className={field}
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              aria-invalid={bad}
              name="email"
            />
          </label>
          {bad ? <Message>{copy.emailExample(EXAMPLE_EMAIL)}</Message> : <ProblemLine state={state} copy={copy} now={now} />}
          {slow ? <Message tone="note">{copy.stillChecking}</Message> : null}
          <button type="submit" className={cn(primary, "mt-4")} disabled={state.busy || now < state.waitUntil}>
            {state.problem === "offline" ? copy.tryAgain : copy.continue}
          </button>
          {ways.length > 0 && client?.social ? (
            <>
              <div className="my-4 flex items-center gap-3 text-caption text-welcome-muted" aria-hidden="true">
                <span className="h-px flex-1 bg-welcome-line" />
                {copy.or}
                <span className="h-px flex-1 bg-welcome-line" />
              </div>
              {ways.map((w) => (
                <button key={w} type="button" className={cn(quiet, "mb-2 border border-welcome-line")} disabled={state.busy} onClick={() => void flow.social(w)}>
                  {copy.continueWith(WAYS[w])}
                </button>
              ))}
            </>
          ) : null}
          <Terms copy={copy} />
        </>
      )}
    </form>
  );
}

function PasswordStep({ flow, state, copy }: StepProps) {
  const [password, setPassword] = useState("");
  const now = useNow(state.waitUntil);
  const root = useFocusFirst(560);
  const locked = now < state.waitUntil;
  return (
    <form
      ref={root}
      noValidate
      className="flex flex-col"
      onSubmit={(e) => {
        e.preventDefault();
        void flow.submitPassword(password);
      }}
    >
      <Heading title={copy.passwordTitle} line={copy.passwordLine(state.email)} />
      <label className={fieldLabel}>
        {copy.passwordLabel}
        <input type="password" autoComplete="current-password" className={field} value={password} onChange={(e) => setPassword(e.target.value)} disabled={locked} name="password" />
      </label>
      <ProblemLine state={state} copy={copy} now={now} />
      <button type="submit" className={cn(primary, "mt-4")} disabled={state.busy || locked || password === ""}>
        {copy.signIn}
      </button>
      <div className="mt-3 flex justify-between">
        <button type="button" className={quiet} onClick={() => flow.changeEmail()}>
          {copy.notYou}
        </button>
        <button type="button" className={quiet} onClick={() => void flow.forgotPassword()} disabled={state.busy}>
          {copy.forgot}
        </button>
      </div>
    </form>
  );
}

function NewPasswordStep({ flow, state, copy }: StepProps) {
  const creating = state.step.name === "create";
  const [password, setPassword] = useState("");
  const now = useNow(state.waitUntil);
  const root = useFocusFirst(560);
  return (
    <form
      ref={root}
      noValidate
      className="flex flex-col"
      onSubmit={(e) => {
        e.preventDefault();
        void (creating ? flow.submitCreate(password) : flow.submitNewPassword(password));
      }}
    >
      <Heading title={creating ? copy.createTitle : copy.newPasswordTitle} line={creating ? copy.createLine(state.email) : copy.newPasswordLine(state.email)} />
      <label className={fieldLabel}>
        {copy.passwordLabel}
        <input type="password" autoComplete="new-password" minLength={MIN_PASSWORD} className={field} value={password} onChange={(e) => setPassword(e.target.value)} name="new-password" />
      </label>
      {state.problem ? <ProblemLine state={state} copy={copy} now={now} /> : <Message tone="note">{copy.atLeast8}</Message>}
      <button type="submit" className={cn(primary, "mt-4")} disabled={state.busy || now < state.waitUntil}>
        {creating ? copy.createAccount : copy.savePassword}
      </button>
      {creating ? (
        <button type="button" className={cn(quiet, "mt-3")} onClick={() => flow.changeEmail()}>
          {copy.notYou}
        </button>
      ) : null}
    </form>
  );
}

function CodeStep({ flow, state, copy }: StepProps) {
  const [digits, setDigits] = useState("");
  const now = useNow(Math.max(state.resendAt, state.waitUntil));
  const root = useFocusFirst(680);
  const flowName = state.step.name === "code" ? state.step.flow : "signup";
  const take = (typed: string) => {
    const kept = codeDigits(typed);
    setDigits(kept);
    if (kept.length === 6) void flow.submitCode(kept);
  };
  useEffect(() => {
    if (state.problem === "wrong-code" || state.codeSpent) setDigits("");
  }, [state.problem, state.codeSpent, state.codeTriesLeft]);
  const wait = state.resendAt - now;
  return (
    <form ref={root} noValidate className="flex flex-col" onSubmit={(e) => e.preventDefault()}>
      <Heading title={copy.codeTitle} line={flowName === "signup" ? copy.codeConfirmLine(state.email) : copy.codeResetLine(state.email)} />
      <label className="relative flex flex-col gap-1 text-label text-welcome-soft">
        <span className="sr-only">{copy.codeLabel}</span>
        <input
          inputMode="numeric"
          autoComplete="one-time-code"
          dir="ltr"
          className="absolute inset-0 opacity-0"
          value={digits}
          onChange={(e) => take(e.target.value)}
          disabled={state.busy || state.codeSpent}
          name="code"
          data-code-input=""
        />
        <span className="flex justify-center gap-2" dir="ltr" aria-hidden="true">
          {Array.from({ length: 6 }, (_, i) => (
            <span key={i} className="flex h-12 w-10 items-center justify-center rounded-item border border-welcome-line bg-welcome-field text-title text-welcome-fg">
              {digits[i] ?? ""}
            </span>
          ))}
        </span>
      </label>
      <ProblemLine state={state} copy={copy} now={now} />
      {state.codeResent ? <Message tone="note">{copy.resent}</Message> : null}
      <div className="mt-4 flex flex-wrap justify-between gap-2">
        <button type="button" className={quiet} onClick={() => flow.changeEmail()}>
          {copy.notYou}
        </button>
        <button type="button" className={quiet} disabled={state.busy || wait > 0} onClick={() => void flow.resendCode()} data-resend="">
          {wait > 0 ? copy.resendIn(waitText(wait)) : copy.resend}
        </button>
      </div>
    </form>
  );
}

function AboutStep({ flow, state, copy, lang }: StepProps) {
  const region = useMemo(() => deviceRegion(), []);
  const [first, setFirst] = useState("");
  const [last, setLast] = useState("");
  const [country, setCountry] = useState(region ?? "");
  const [tried, setTried] = useState(false);
  const root = useFocusFirst(600);
  return (
    <form
      ref={root}
      noValidate
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        setTried(true);
        void flow.submitAbout(first, last, country);
      }}
    >
      <Heading title={copy.aboutTitle} line={copy.aboutLine} />
      <label className={fieldLabel}>
        {copy.firstName}
        <input className={field} dir="auto" maxLength={MAX_NAME} autoComplete="given-name" value={first} onChange={(e) => setFirst(e.target.value)} name="first-name" />
      </label>
      {tried && !nameOk(first) ? <Message>{copy.firstNameFull}</Message> : null}
      <label className={fieldLabel}>
        {copy.lastName}
        <input className={field} dir="auto" maxLength={MAX_NAME} autoComplete="family-name" value={last} onChange={(e) => setLast(e.target.value)} name="last-name" />
      </label>
      {tried && !nameOk(last) ? <Message>{copy.lastNameFull}</Message> : null}
      <CountryField copy={copy} lang={lang} value={country} onPick={setCountry} />
      {tried && country === "" ? <Message>{copy.chooseCountry}</Message> : region && country === region ? <Message tone="note">{copy.countryFromRegion}</Message> : null}
      <ProblemLine state={state} copy={copy} now={0} />
      <button type="submit" className={cn(primary, "mt-2")} disabled={state.busy}>
        {copy.continue}
      </button>
    </form>
  );
}

/**
 * The country as a searchable list: the field shows the chosen country and, while it has the
 * focus, what is typed, with the countries that match it below; arrows move, Enter or a click
 * picks, Escape or leaving puts the chosen name back.
 */
function CountryField({ copy, lang, value, onPick }: { copy: OnboardingCopy; lang: string; value: string; onPick(code: string): void }) {
  const countries = useMemo(() => countryList(lang), [lang]);
  const chosen = countries.find((c) => c.code === value)?.name ?? "";
  const [query, setQuery] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  const open = query !== null;
  const shown = useMemo(() => (open ? countries.filter((c) => countryMatches(query, c)) : []), [countries, open, query]);
  const at = Math.min(active, shown.length - 1);
  useEffect(() => {
    list.current?.querySelector(`[data-index="${at}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [at]);
  const pick = (code: string) => {
    onPick(code);
    setQuery(null);
  };
  const listId = "welcome-countries";
  return (
    <div className="relative">
      <label className={fieldLabel}>
        {copy.country}
        <input
          className={field}
          dir="auto"
          role="combobox"
          aria-expanded={open}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={open && at >= 0 ? `${listId}-${shown[at]!.code}` : undefined}
          autoComplete="off"
          placeholder={open && chosen ? chosen : copy.searchCountries}
          value={open ? query : chosen}
          onFocus={() => {
            setQuery("");
            setActive(Math.max(0, countries.findIndex((c) => c.code === value)));
          }}
          onBlur={() => setQuery(null)}
          onChange={(e) => {
            setQuery(e.target.value);
            setActive(0);
          }}
          onKeyDown={(e) => {
            if (!open) return;
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              const step = e.key === "ArrowDown" ? 1 : -1;
              setActive(Math.max(0, Math.min(shown.length - 1, at + step)));
            } else if (e.key === "Enter") {
              if (at < 0) return;
              e.preventDefault();
              pick(shown[at]!.code);
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              setQuery(null);
            }
          }}
          name="country"
          data-country-search=""
        />
      </label>
      {open ? (
        shown.length === 0 ? (
          <p className="m-0 mt-2 text-meta text-welcome-muted" role="status" data-no-country="">
            {copy.noCountry(query.trim())}
          </p>
        ) : (
          <ul
            ref={list}
            id={listId}
            role="listbox"
            aria-label={copy.countries}
            className="absolute inset-x-0 top-full z-10 m-0 mt-1 max-h-56 list-none overflow-y-auto rounded-item border border-welcome-line bg-welcome-field p-1 shadow-card"
          >
            {shown.map((c, i) => (
              <li
                key={c.code}
                id={`${listId}-${c.code}`}
                role="option"
                aria-selected={i === at}
                data-index={i}
                data-country={c.code}
                className={cn("cursor-default rounded-item px-2 py-1 text-body", i === at && "bg-hover")}
                // picked before the field loses the focus
                onMouseDown={(e) => {
                  e.preventDefault();
                  pick(c.code);
                }}
                onMouseMove={() => i !== at && setActive(i)}
              >
                {c.name}
              </li>
            ))}
          </ul>
        )
      ) : null}
    </div>
  );
}

/** Spoken languages suggested by the interface language. */
function suggested(lang: string): string[] {
  const base = lang.split("-")[0]!;
  const own = TRANSCRIPTION_LANGUAGES.some((l) => l.code === base) ? [base] : [];
  return base === "en" ? own : [...own, "en"];
}

function LangStep({ flow, state, copy, lang }: StepProps) {
  const [picked, setPicked] = useState<string[]>(() => (state.spokenLanguages.length ? state.spokenLanguages : suggested(lang)));
  const [note, setNote] = useState<string | null>(null);
  const root = useFocusFirst(560);
  const nameOf = (code: string) => TRANSCRIPTION_LANGUAGES.find((l) => l.code === code)?.name ?? code;
  return (
    <form
      ref={root}
      noValidate
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (picked.length === 0) return setNote(copy.atLeastOne);
        void flow.submitLang(picked);
      }}
    >
      <Heading title={copy.langTitle} line={copy.langLine} />
      <ul className="m-0 flex list-none flex-wrap gap-2 p-0" data-picked-languages="">
        {picked.map((code) => (
          <li key={code}>
            <button type="button" className="press rounded-pill bg-welcome-glass px-3 py-1 text-label" aria-label={copy.remove(nameOf(code))} onClick={() => setPicked((p) => p.filter((c) => c !== code))}>
              {nameOf(code)} ×
            </button>
          </li>
        ))}
      </ul>
      <label className={fieldLabel}>
        {copy.addLanguage}
        <select
          className={field}
          value=""
          onChange={(e) => {
            const code = e.target.value;
            if (!code) return;
            if (picked.length >= 6) return setNote(copy.sixAlready);
            setNote(null);
            setPicked((p) => (p.includes(code) ? p : [...p, code]));
          }}
          name="language"
        >
          <option value="" />
          <CodeOptions items={TRANSCRIPTION_LANGUAGES.filter((l) => !picked.includes(l.code))} />
        </select>
      </label>
      {note ? <Message>{note}</Message> : <Message tone="note">{copy.upTo6}</Message>}
      <ProblemLine state={state} copy={copy} now={0} />
      <button type="submit" className={cn(primary, "mt-2")} disabled={state.busy}>
        {copy.continue}
      </button>
    </form>
  );
}

function DoneStep({ flow, state, copy }: StepProps) {
  const root = useFocusFirst(560);
  return (
    <form
      ref={root}
      className="flex flex-col items-center"
      onSubmit={(e) => {
        e.preventDefault();
        flow.finish();
      }}
    >
      <Heading title={state.returning ? copy.welcomeBackName(state.firstName) : copy.thanks(state.firstName)} line={copy.letsRecord} />
      <button type="submit" className={primary} data-finish="">
        {copy.getStarted}
      </button>
    </form>
  );
}
