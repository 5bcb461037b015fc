// The welcome screen's state machine: which step shows, what each step's report does, and where
// the user goes when the flow ends. The step components only draw a state and report events here;
// the sign-in client and the service are reached through the narrow interfaces below, so the flow
// runs the same over a scripted client in tests.
import type { SignInError, SignInResult, SignInWay } from "../auth/sign-in";
import { FROM_WELCOME_KEY, ONBOARDED_KEY } from "../frame/landing";

export type FlowPlatform = "desktop" | "phone" | "web";

export type Step =
  | { name: "reveal"; short: boolean }
  | { name: "intro"; card: number }
  | { name: "email" }
  | { name: "password" }
  | { name: "create" }
  | { name: "code"; flow: "signup" | "reset" }
  | { name: "newpw" }
  | { name: "about" }
  | { name: "lang" }
  | { name: "done" }
  | { name: "home" };
export type StepName = Step["name"];

export type Problem =
  | "wrong-password"
  | "wrong-code"
  | "expired"
  | "spent"
  | "limited"
  | "limited-password"
  | "offline"
  | "short-password"
  | "server"
  | "cancelled"
  | "social";

export const INTRO_CARDS = 5;
export const PASSWORD_TRIES = 5;
export const CODE_TRIES = 3;
export const PASSWORD_LOCK_MS = 60_000;
export const RESEND_AFTER_MS = 30_000;
export const SOMEONE_NEW_MS = 1_400;
export const MIN_PASSWORD = 8;
export const MAX_NAME = 50;
export const MAX_NEXT = 2_000;
export const REMEMBERED_LOOKS = 4;

export interface FlowState {
  platform: FlowPlatform;
  step: Step;
  email: string;
  withIntro: boolean;
  returning: boolean;
  welcomeBack: boolean;
  /** The greeting the avatar says on the current step, if any. */
  greeting: "hi-again" | "someone-new" | null;
  someoneNew: { account: "none" | "unconfirmed"; checkedAt: number } | null;
  afterIntro: Step | null;
  passwordTriesLeft: number;
  codeTriesLeft: number;
  codeSpent: boolean;
  /** Until this time (ms) the step's form is rate-limited. */
  waitUntil: number;
  /** From this time (ms) a new code may be asked for. */
  resendAt: number;
  problem: Problem | null;
  /** A new code was sent on the user's ask. */
  codeResent: boolean;
  busy: boolean;
  /** "Connect your assistant" instead of the plain welcome. */
  connecting: boolean;
  /** A provider sign-in runs in the browser. */
  socialRunning: boolean;
  firstName: string;
  /** The code that opened the reset, kept for the new password. */
  resetCode: string;
  /** The account's spoken languages, once known. */
  spokenLanguages: string[];
}

export interface FlowSignIn {
  hasSession(): Promise<boolean>;
  remembered(): Promise<{ email: string } | { offline: true } | null>;
  check(email: string): Promise<{ account: "none" | "active" | "unconfirmed" } | { error: SignInError; seconds?: number }>;
  signIn(email: string, password: string): Promise<SignInResult>;
  signUp(email: string, password: string): Promise<SignInResult>;
  sendCode(email: string, purpose: "confirm" | "reset"): Promise<SignInResult>;
  confirm(email: string, code: string): Promise<SignInResult>;
  checkResetCode(email: string, code: string): Promise<SignInResult>;
  resetPassword(email: string, code: string, password: string): Promise<SignInResult>;
  social?(way: SignInWay, signal: AbortSignal): Promise<SignInResult>;
}

export interface FlowProfile {
  name: string;
  email: string;
  country: string | null;
  introOwed: boolean;
}

/** The service calls of the flow; a failure throws or answers null. */
export interface FlowService {
  me(): Promise<FlowProfile | null>;
  spokenLanguages(): Promise<string[] | null>;
  updateProfile(profile: { name: string; country: string; language: string }): Promise<boolean>;
  savePrefs(prefs: { spokenLanguages: string[] }): Promise<boolean>;
  introSeen(): Promise<unknown>;
}

export interface KeyValue {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface FlowDeps {
  signIn: FlowSignIn;
  service: FlowService;
  now(): number;
  wait(ms: number): Promise<void>;
  /** The page's query (`sig` starts at the email step without cards). */
  query?: URLSearchParams;
  /** The UI language, for the profile. */
  language(): string;
}

// the frame reads both when it lands the hand-over
export { FROM_WELCOME_KEY, ONBOARDED_KEY } from "../frame/landing";
export const AFTER_SIGN_IN_KEY = "zuvo:after-sign-in";

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@.]{2,}$/u;

/** Whether the email step accepts the address: local part, "@", domain, a dot and a top-level part of 2 or more. */
export function emailOk(email: string): boolean {
  return EMAIL.test(email);
}

// The zero of each run of decimal digits outside ASCII that a keyboard may type.
const DIGIT_ZEROS = [
  0x660, 0x6f0, 0x7c0, 0x966, 0x9e6, 0xa66, 0xae6, 0xb66, 0xbe6, 0xc66, 0xce6, 0xd66, 0xde6, 0xe50, 0xed0, 0xf20, 0x1040, 0x1090, 0x17e0,
  0x1810, 0x1946, 0x19d0, 0x1a80, 0x1a90, 0x1b50, 0x1bb0, 0x1c40, 0x1c50, 0xa620, 0xa8d0, 0xa900, 0xa9d0, 0xa9f0, 0xaa50, 0xabf0, 0xff10,
];

/** The digits of a typed code in ASCII, other characters dropped, at most six. */
export function codeDigits(input: string): string {
  let out = "";
  for (const ch of input) {
    if (out.length === 6) break;
    if (ch >= "0" && ch <= "9") {
      out += ch;
      continue;
    }
    const cp = ch.codePointAt(0)!;
    const zero = DIGIT_ZEROS.find((z) => cp >= z && cp <= z + 9);
    if (zero !== undefined) out += String(cp - zero);
  }
  return out;
}

const EAST_ASIAN = /^[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]+$/u;

/** A name trimmed, its runs of spaces made one. */
export function tidyName(name: string): string {
  return name.trim().replace(/\s+/gu, " ");
}

/** Whether a name is given in full: 2 characters, or 1 of Han, Hiragana, Katakana or Hangul; at most 50. */
export function nameOk(name: string): boolean {
  const tidy = [...tidyName(name)];
  if (tidy.length > MAX_NAME) return false;
  return tidy.length >= 2 || (tidy.length === 1 && EAST_ASIAN.test(tidy[0]!));
}

/** The full name: last name then first without a space when both are in East Asian scripts. */
export function fullName(first: string, last: string): string {
  const f = tidyName(first);
  const l = tidyName(last);
  if (EAST_ASIAN.test(f.replace(/ /g, "")) && EAST_ASIAN.test(l.replace(/ /g, ""))) return l + f;
  return `${f} ${l}`;
}

/**
 * The `next` parameter when it is safe to open: "/app" or a path under "/app/", at most 2,000
 * characters, not the welcome screen, without "//", backslashes or control characters.
 */
export function safeNext(next: string | null | undefined): string | null {
  if (typeof next !== "string" || next.length === 0 || next.length > MAX_NEXT) return null;
  if (next.includes("//") || next.includes("\\") || /\p{Cc}/u.test(next)) return null;
  const path = next.split(/[?#]/, 1)[0]!;
  if (path !== "/app" && !path.startsWith("/app/")) return null;
  if (path === "/app/welcome" || path === "/app/welcome/") return null;
  return next;
}

const SHARE_LINK = /^\/s\/[A-Za-z0-9]{22}(?:\?(?:in=[A-Za-z]{2,3}(?:-[A-Za-z0-9]{1,8})*|listen))?$/;

/** A pending share link when it has the shape of one: "/s/" and 22 letters and digits, optionally `?in=<tag>` or `?listen`. */
export function safeShareLink(link: string | null | undefined): string | null {
  return typeof link === "string" && SHARE_LINK.test(link) ? link : null;
}

export type Leave = { to: "share"; path: string } | { to: "next"; path: string } | { to: "app"; arrival: "awake" | "asleep" };

/** Where the flow goes when it ends: a pending share link, a safe `next`, else the home screen. */
export function leaveTarget(session: KeyValue | null, query: URLSearchParams, awake: boolean): Leave {
  let pending: string | null = null;
  try {
    pending = session?.getItem(AFTER_SIGN_IN_KEY) ?? null;
    session?.removeItem(AFTER_SIGN_IN_KEY);
  } catch {
    pending = null;
  }
  const share = safeShareLink(pending);
  if (share) return { to: "share", path: share };
  const next = safeNext(query.get("next"));
  if (next) return { to: "next", path: next };
  const arrival = awake ? "awake" : "asleep";
  try {
    session?.setItem(FROM_WELCOME_KEY, arrival);
  } catch {
    // the home screen then simply shows without the arrival
  }
  return { to: "app", arrival };
}

/** Idle prompts: lines at 30, 45 and 60 s, asleep from 90 s. */
export const IDLE_LINE_MS = [30_000, 45_000, 60_000] as const;
export const IDLE_SLEEP_MS = 90_000;

/** How far the avatar's idle talk is after `ms` without a user event: 0 quiet, 1..3 the lines, 4 asleep. */
export function idleStage(ms: number): number {
  if (ms >= IDLE_SLEEP_MS) return 4;
  let stage = 0;
  for (const at of IDLE_LINE_MS) if (ms >= at) stage++;
  return stage;
}

const SIGNED_IN_STEPS: ReadonlySet<StepName> = new Set(["about", "lang", "done", "home"]);

type Listener = (state: FlowState) => void;

export class OnboardingFlow {
  private s: FlowState;
  private readonly listeners = new Set<Listener>();
  private introSeenCalled = false;
  private profile: FlowProfile | null = null;
  private socialAbort: AbortController | null = null;
  private remembered: string | null = null;
  private looks = 0;
  private started = false;

  constructor(
    private readonly deps: FlowDeps,
    private readonly local: KeyValue | null = null,
  ) {
    this.s = {
      platform: "web",
      step: { name: "reveal", short: false },
      email: "",
      withIntro: false,
      returning: false,
      welcomeBack: false,
      greeting: null,
      someoneNew: null,
      afterIntro: null,
      passwordTriesLeft: PASSWORD_TRIES,
      codeTriesLeft: CODE_TRIES,
      codeSpent: false,
      waitUntil: 0,
      resendAt: 0,
      problem: null,
      codeResent: false,
      busy: true,
      connecting: false,
      socialRunning: false,
      firstName: "",
      resetCode: "",
      spokenLanguages: [],
    };
  }

  get state(): FlowState {
    return this.s;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(change: Partial<FlowState>): void {
    const before = this.s.step;
    this.s = { ...this.s, ...change };
    if (change.step && change.step !== before) this.entered(change.step);
    for (const l of this.listeners) l(this.s);
  }

  private entered(step: Step): void {
    if (step.name === "done") {
      try {
        this.local?.setItem(ONBOARDED_KEY, "1");
      } catch {
        // a storage that refuses only means the flow asks again next time
      }
    }
    if (SIGNED_IN_STEPS.has(step.name) && !this.introSeenCalled) {
      this.introSeenCalled = true;
      void this.deps.service.introSeen().catch(() => undefined);
    }
  }

  private go(step: Step, more: Partial<FlowState> = {}): void {
    this.set({ problem: null, codeResent: false, busy: false, greeting: null, ...more, step });
  }

  private limited(): boolean {
    return this.deps.now() < this.s.waitUntil;
  }

  /** A failure of a call the user started: rate limits set the wait, the rest are the step's message. */
  private failed(error: SignInError, seconds?: number): void {
    if (error === "rate") {
      this.set({ busy: false, problem: "limited", waitUntil: this.deps.now() + (seconds ?? 60) * 1000 });
      return;
    }
    this.set({ busy: false, problem: error === "offline" ? "offline" : error === "cancelled" ? "cancelled" : "server" });
  }

  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    const connecting = this.deps.query?.has("sig") ?? false;
    let session = false;
    try {
      session = await this.deps.signIn.hasSession();
    } catch {
      session = false;
    }
    if (session && (await this.learnAccount())) {
      const next = this.afterSignInStep(true);
      const owed = this.profile?.introOwed ?? false;
      const onboarded = this.read(ONBOARDED_KEY) === "1";
      if (next.name === "done" && onboarded && !owed) return this.go({ name: "home" });
      if (owed) return this.go({ name: "reveal", short: false }, { withIntro: true, afterIntro: next });
      return this.go(next);
    }
    if (connecting) return this.go({ name: "email" }, { connecting: true });
    let remembered: Awaited<ReturnType<FlowSignIn["remembered"]>> = null;
    try {
      remembered = await this.deps.signIn.remembered();
    } catch {
      remembered = null;
    }
    if (remembered && "email" in remembered) {
      this.remembered = remembered.email;
      return this.go({ name: "email" }, { email: remembered.email, welcomeBack: true, greeting: "hi-again" });
    }
    this.go({ name: "reveal", short: false }, { withIntro: true });
  }

  /** While the email step has no address: asks for the remembered email again (at most 4 times). */
  async lookAgain(): Promise<void> {
    if (this.s.step.name !== "email" || this.s.email !== "" || this.s.welcomeBack || this.looks >= REMEMBERED_LOOKS) return;
    this.looks++;
    const found = await this.deps.signIn.remembered().catch(() => null);
    if (found && "email" in found && this.s.step.name === "email" && this.s.email === "") {
      this.remembered = found.email;
      this.set({ email: found.email, welcomeBack: true, greeting: "hi-again" });
    }
  }

  private read(key: string): string | null {
    try {
      return this.local?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  /** Reads the profile and the spoken languages; false when the service can't be reached. */
  private async learnAccount(): Promise<boolean> {
    try {
      const [me, langs] = await Promise.all([this.deps.service.me(), this.deps.service.spokenLanguages()]);
      if (!me) return false;
      this.profile = me;
      const first = tidyName(me.name).split(" ")[0] ?? "";
      this.s = { ...this.s, firstName: first, spokenLanguages: langs ?? [], email: this.s.email || me.email };
      return true;
    } catch {
      return false;
    }
  }

  private afterSignInStep(skipIntro: boolean): Step {
    const p = this.profile;
    if (!skipIntro && p?.introOwed && !this.s.withIntro) return { name: "reveal", short: false };
    if (!p || tidyName(p.name) === "" || !p.country) return { name: "about" };
    if (this.s.spokenLanguages.length === 0) return { name: "lang" };
    return { name: "done" };
  }

  /** The reveal played (or was skipped). */
  revealed(): void {
    if (this.s.step.name !== "reveal") return;
    if (this.s.step.short) return this.go({ name: "email" });
    this.go({ name: "intro", card: 0 }, { withIntro: true });
  }

  next(): void {
    const step = this.s.step;
    if (step.name !== "intro") return;
    if (step.card < INTRO_CARDS - 1) return this.go({ name: "intro", card: step.card + 1 });
    if (this.s.afterIntro) return this.go(this.s.afterIntro, { afterIntro: null });
    const someone = this.s.someoneNew;
    if (someone?.account === "none") return this.go({ name: "create" });
    if (someone?.account === "unconfirmed") return this.go({ name: "code", flow: "signup" }, { resendAt: someone.checkedAt + RESEND_AFTER_MS });
    this.go({ name: "email" });
  }

  back(): void {
    const step = this.s.step;
    if (step.name === "intro") {
      if (step.card > 0) return this.go({ name: "intro", card: step.card - 1 });
      if (this.s.someoneNew) return this.go({ name: "email" }, { someoneNew: null, withIntro: false });
      return;
    }
    if (step.name === "password" || step.name === "create" || step.name === "code") this.changeEmail();
  }

  changeEmail(): void {
    this.go({ name: "email" }, { passwordTriesLeft: PASSWORD_TRIES, codeTriesLeft: CODE_TRIES, codeSpent: false });
  }

  async submitEmail(typed: string): Promise<void> {
    const email = typed.trim();
    if (this.s.busy || this.s.step.name !== "email" || !emailOk(email) || this.limited()) return;
    this.set({ email, busy: true, problem: null });
    const answer = await this.deps.signIn.check(email);
    if ("error" in answer) return this.failed(answer.error, answer.seconds);
    const someoneNew = this.s.welcomeBack && email.toLowerCase() !== (this.remembered ?? "").toLowerCase() && answer.account !== "active";
    if (answer.account === "unconfirmed") {
      const sent = await this.deps.signIn.sendCode(email, "confirm");
      if ("error" in sent) return this.failed(sent.error, sent.seconds);
    }
    if (someoneNew && answer.account !== "active") {
      const checkedAt = this.deps.now();
      this.set({ greeting: "someone-new", someoneNew: { account: answer.account, checkedAt } });
      await this.deps.wait(SOMEONE_NEW_MS);
      return this.go({ name: "reveal", short: false }, { withIntro: true, someoneNew: { account: answer.account, checkedAt } });
    }
    if (answer.account === "active") return this.go({ name: "password" }, { returning: true, passwordTriesLeft: PASSWORD_TRIES });
    if (answer.account === "none") return this.go({ name: "create" });
    this.go({ name: "code", flow: "signup" }, { resendAt: this.deps.now() + RESEND_AFTER_MS, codeTriesLeft: CODE_TRIES, codeSpent: false });
  }

  async submitPassword(password: string): Promise<void> {
    if (this.s.busy || this.s.step.name !== "password" || password === "" || this.limited()) return;
    this.set({ busy: true, problem: null });
    const r = await this.deps.signIn.signIn(this.s.email, password);
    if ("ok" in r) return this.signedIn();
    if (r.error === "unconfirmed") {
      const sent = await this.deps.signIn.sendCode(this.s.email, "confirm");
      if ("error" in sent) return this.failed(sent.error, sent.seconds);
      return this.go({ name: "code", flow: "signup" }, { resendAt: this.deps.now() + RESEND_AFTER_MS, codeTriesLeft: CODE_TRIES, codeSpent: false });
    }
    if (r.error === "wrong") {
      const left = this.s.passwordTriesLeft - 1;
      if (left > 0) return this.set({ busy: false, problem: "wrong-password", passwordTriesLeft: left });
      return this.set({ busy: false, problem: "limited-password", passwordTriesLeft: PASSWORD_TRIES, waitUntil: this.deps.now() + PASSWORD_LOCK_MS });
    }
    this.failed(r.error, r.seconds);
  }

  async forgotPassword(): Promise<void> {
    if (this.s.busy || this.s.step.name !== "password") return;
    this.set({ busy: true, problem: null });
    const sent = await this.deps.signIn.sendCode(this.s.email, "reset");
    if ("error" in sent) return this.failed(sent.error, sent.seconds);
    this.go({ name: "code", flow: "reset" }, { resendAt: this.deps.now() + RESEND_AFTER_MS, codeTriesLeft: CODE_TRIES, codeSpent: false });
  }

  async submitCreate(password: string): Promise<void> {
    if (this.s.busy || this.s.step.name !== "create") return;
    if ([...password].length < MIN_PASSWORD) return this.set({ problem: "short-password" });
    this.set({ busy: true, problem: null });
    const r = await this.deps.signIn.signUp(this.s.email, password);
    if ("ok" in r) return this.go({ name: "code", flow: "signup" }, { resendAt: this.deps.now() + RESEND_AFTER_MS, codeTriesLeft: CODE_TRIES, codeSpent: false });
    if (r.error === "exists") return this.go({ name: "password" }, { returning: true });
    if (r.error === "weak") return this.set({ busy: false, problem: "short-password" });
    this.failed(r.error, r.seconds);
  }

  /** A code typed or pasted: kept as ASCII digits; six of them are submitted. Answers the digits kept. */
  async submitCode(typed: string): Promise<string> {
    const digits = codeDigits(typed);
    const step = this.s.step;
    if (digits.length < 6 || this.s.busy || step.name !== "code" || this.s.codeSpent || this.limited()) return digits;
    this.set({ busy: true, problem: null, codeResent: false });
    const r = step.flow === "signup" ? await this.deps.signIn.confirm(this.s.email, digits) : await this.deps.signIn.checkResetCode(this.s.email, digits);
    if ("ok" in r) {
      if (step.flow === "reset") this.go({ name: "newpw" }, { resetCode: digits });
      else await this.signedIn();
      return digits;
    }
    if (r.error === "wrong") {
      const left = this.s.codeTriesLeft - 1;
      this.set(left > 0 ? { busy: false, problem: "wrong-code", codeTriesLeft: left } : { busy: false, problem: "spent", codeTriesLeft: 0, codeSpent: true });
    } else if (r.error === "spent") this.set({ busy: false, problem: "spent", codeTriesLeft: 0, codeSpent: true });
    else if (r.error === "expired") this.set({ busy: false, problem: "expired", codeSpent: true });
    else this.failed(r.error, r.seconds);
    return digits;
  }

  /** Asks for a new code; only 30 s after the last one. */
  async resendCode(): Promise<void> {
    const step = this.s.step;
    if (this.s.busy || step.name !== "code" || this.deps.now() < this.s.resendAt) return;
    this.set({ busy: true, problem: null });
    const sent = await this.deps.signIn.sendCode(this.s.email, step.flow === "signup" ? "confirm" : "reset");
    if ("error" in sent) return this.failed(sent.error, sent.seconds);
    this.set({ busy: false, codeResent: true, resendAt: this.deps.now() + RESEND_AFTER_MS, codeTriesLeft: CODE_TRIES, codeSpent: false });
  }

  async submitNewPassword(password: string): Promise<void> {
    if (this.s.busy || this.s.step.name !== "newpw") return;
    if ([...password].length < MIN_PASSWORD) return this.set({ problem: "short-password" });
    this.set({ busy: true, problem: null });
    const r = await this.deps.signIn.resetPassword(this.s.email, this.s.resetCode, password);
    if ("ok" in r) return this.signedIn();
    if (r.error === "expired" || r.error === "spent" || r.error === "wrong") {
      return this.go({ name: "code", flow: "reset" }, { problem: r.error === "wrong" ? "spent" : r.error, codeSpent: true, resendAt: 0 });
    }
    this.failed(r.error, r.seconds);
  }

  async social(way: SignInWay): Promise<void> {
    const run = this.deps.signIn.social;
    if (!run || this.s.busy || this.s.step.name !== "email") return;
    const abort = new AbortController();
    this.socialAbort = abort;
    this.set({ busy: true, socialRunning: true, problem: null });
    const r = await run.call(this.deps.signIn, way, abort.signal);
    this.socialAbort = null;
    this.set({ socialRunning: false });
    if ("ok" in r) return this.signedIn();
    if (r.error === "cancelled") return this.set({ busy: false, problem: abort.signal.aborted ? null : "cancelled" });
    if (r.error === "offline" || r.error === "rate") return this.failed(r.error, r.seconds);
    this.set({ busy: false, problem: "social" });
  }

  cancelSocial(): void {
    this.socialAbort?.abort();
  }

  private async signedIn(): Promise<void> {
    this.set({ busy: true, problem: null });
    if (!(await this.learnAccount())) {
      // signed in, but the profile couldn't be read: the profile step asks for it
      this.profile = null;
    }
    const next = this.afterSignInStep(false);
    if (next.name === "reveal") return this.go(next, { withIntro: true, afterIntro: this.afterSignInStep(true) });
    this.go(next);
  }

  async submitAbout(first: string, last: string, country: string): Promise<void> {
    if (this.s.busy || this.s.step.name !== "about" || !nameOk(first) || !nameOk(last) || !/^[A-Z]{2}$/.test(country)) return;
    this.set({ busy: true, problem: null });
    const name = fullName(first, last);
    const saved = await this.deps.service.updateProfile({ name, country, language: this.deps.language() }).catch(() => false);
    if (!saved) return this.set({ busy: false, problem: "server" });
    this.profile = { ...(this.profile ?? { email: this.s.email, introOwed: false }), name, country };
    this.s = { ...this.s, firstName: tidyName(first) };
    this.go(this.afterSignInStep(true));
  }

  async submitLang(languages: string[]): Promise<void> {
    if (this.s.busy || this.s.step.name !== "lang" || languages.length === 0 || languages.length > 6) return;
    this.set({ busy: true, problem: null });
    const saved = await this.deps.service.savePrefs({ spokenLanguages: languages }).catch(() => false);
    if (!saved) return this.set({ busy: false, problem: "server" });
    this.s = { ...this.s, spokenLanguages: languages };
    this.go(this.afterSignInStep(true));
  }

  finish(): void {
    if (this.s.step.name === "done") this.go({ name: "home" });
  }
}
