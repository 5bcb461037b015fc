// The welcome screen: the avatar, the intro cards, sign-in or sign-up, the profile and the spoken
// languages, then the hand-over to the home screen. The steps draw the flow's state and report
// to it; the flow decides.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { TRANSCRIPTION_LANGUAGES } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { cn, markAfterNextPaint, prefersReducedMotion } from "@zuvo/ui";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type FormEvent, type ReactNode } from "react";
import type { SignInClient, SignInWay } from "../auth/sign-in";
import type { WindowChrome } from "../frame/chrome";
import { UI_LANGUAGES, normaliseLanguage } from "../i18n/languages";
import { ONBOARDING_LANG_KEY, currentLanguage } from "../i18n/translator";
import { usePlatform } from "../platform";
import { idleLine, onboardingCopy, type OnboardingCopy } from "./copy";
import { COUNTRY_CODES, deviceRegion } from "./countries";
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
const REVEAL_MS = 2_400;
const GATHER_MS = 620 + 650;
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
  useEffect(() => {
    if (!leaving) return;
    let gone = false;
    const land = () => {
      if (gone) return;
      gone = true;
      invalidate("");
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
    const quick = state === null || prefersReducedMotion();
    const timer = setTimeout(land, quick ? 0 : GATHER_MS);
    addEventListener("keydown", land, { once: true });
    addEventListener("pointerdown", land, { once: true });
    return () => {
      clearTimeout(timer);
      removeEventListener("keydown", land);
      removeEventListener("pointerdown", land);
    };
    // `awake` is read once, when the flight starts
  }, [leaving]);

  // The first step on screen leaves a mark on the page's timeline, for the launch benchmark.
  const shown = state !== null && !state.busy;
  useEffect(() => {
    if (shown && performance.getEntriesByName(PAINTED_MARK).length === 0) return markAfterNextPaint(PAINTED_MARK);
  }, [shown]);

  const idle = useIdle(state?.step, setAwake);
  const line = state && idle > 0 && idle < 4 ? idleLine(copy, stepKey(state), idle) : null;

  return (
    <div lang={lang} dir={copy.dir} className="relative flex h-full flex-col bg-welcome-bg text-welcome-fg" data-welcome={state?.step.name ?? "home"}>
      <div data-drag-region="" dir="ltr" className="flex h-window-bar items-center justify-between gap-2 px-3">
        <LanguagePicker copy={copy} lang={lang} onChoose={chooseLang} />
        {chrome.controls}
      </div>
      <main className={cn("flex flex-1 flex-col items-center overflow-auto px-6 pb-10", leaving && "transition-opacity duration-700 opacity-0")}>
        <Avatar asleep={idle >= 4} gathering={leaving} />
        <Speech text={idle >= 4 ? copy.asleep : (line ?? greetingOf(copy, state))} />
        {state && flow ? <StepView key={stepId(state)} flow={flow} state={state} copy={copy} lang={lang} ways={signIn} /> : null}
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

function Avatar({ asleep, gathering }: { asleep: boolean; gathering: boolean }) {
  return (
    <div className={cn("welcome-avatar mt-6 mb-2 transition-transform duration-700", gathering && "scale-75")} aria-hidden="true" data-avatar={asleep ? "asleep" : "awake"}>
      <svg viewBox="0 0 120 120" width="96" height="96">
        <defs>
          <radialGradient id="welcome-glow" cx="50%" cy="45%" r="60%">
            <stop offset="0%" stopColor="var(--color-welcome-primary)" stopOpacity="0.9" />
            <stop offset="100%" stopColor="var(--color-welcome-primary)" stopOpacity="0.55" />
          </radialGradient>
        </defs>
        <circle cx="60" cy="60" r="46" fill="url(#welcome-glow)" />
        {asleep ? (
          <>
            <path d="M40 58 q6 5 12 0" stroke="var(--color-welcome-on-primary)" strokeWidth="4" fill="none" strokeLinecap="round" />
            <path d="M68 58 q6 5 12 0" stroke="var(--color-welcome-on-primary)" strokeWidth="4" fill="none" strokeLinecap="round" />
          </>
        ) : (
          <>
            <ellipse cx="46" cy="56" rx="5" ry="7" fill="var(--color-welcome-on-primary)" />
            <ellipse cx="74" cy="56" rx="5" ry="7" fill="var(--color-welcome-on-primary)" />
          </>
        )}
      </svg>
    </div>
  );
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
}

function StepView(props: StepProps) {
  const step = props.state.step;
  const reduced = prefersReducedMotion();
  return (
    <div className={cn("flex w-full max-w-[400px] flex-col", reduced ? "animate-[zuvo-fade-in_200ms_ease-out]" : "animate-[zuvo-rise_650ms_cubic-bezier(0.22,1,0.36,1)_85ms_both]")} data-step={step.name}>
      {step.name === "reveal" ? <Reveal flow={props.flow} /> : null}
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

function Reveal({ flow }: { flow: OnboardingFlow }) {
  useEffect(() => {
    let gone = false;
    const fonts = typeof document !== "undefined" && document.fonts ? document.fonts.ready : Promise.resolve();
    const capped = Promise.race([fonts, new Promise((ok) => setTimeout(ok, FONTS_WAIT_MS))]);
    let timer: ReturnType<typeof setTimeout> | undefined;
    void capped.then(() => {
      if (!gone) timer = setTimeout(() => flow.revealed(), prefersReducedMotion() ? 300 : REVEAL_MS);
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
  const names = useMemo(() => {
    let display: Intl.DisplayNames | null = null;
    try {
      display = new Intl.DisplayNames([lang], { type: "region" });
    } catch {
      display = null;
    }
    return COUNTRY_CODES.map((c) => ({ code: c, name: display?.of(c) ?? c })).sort((a, b) => a.name.localeCompare(b.name));
  }, [lang]);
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
      <label className={fieldLabel}>
        {copy.country}
        <select className={field} value={country} onChange={(e) => setCountry(e.target.value)} name="country">
          <option value="" />
          <CodeOptions items={names} />
        </select>
      </label>
      {tried && country === "" ? <Message>{copy.chooseCountry}</Message> : region && country === region ? <Message tone="note">{copy.countryFromRegion}</Message> : null}
      <ProblemLine state={state} copy={copy} now={0} />
      <button type="submit" className={cn(primary, "mt-2")} disabled={state.busy}>
        {copy.continue}
      </button>
    </form>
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
