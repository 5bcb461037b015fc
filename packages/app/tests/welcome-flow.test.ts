// The welcome screen's flow over a scripted sign-in client and service, on a clock of the test's.
import { describe, expect, it } from "vitest";
import type { SignInResult } from "../src/auth/sign-in";
import { idleLine, onboardingCopy } from "../src/welcome/copy";
import {
  FROM_WELCOME_KEY,
  ONBOARDED_KEY,
  OnboardingFlow,
  codeDigits,
  emailOk,
  fullName,
  idleStage,
  leaveTarget,
  nameOk,
  safeNext,
  safeShareLink,
  type FlowProfile,
  type FlowSignIn,
  type KeyValue,
} from "../src/welcome/flow";

class MemoryStore implements KeyValue {
  readonly map = new Map<string, string>();
  getItem = (k: string) => this.map.get(k) ?? null;
  setItem = (k: string, v: string) => void this.map.set(k, v);
  removeItem = (k: string) => void this.map.delete(k);
}

const OK: SignInResult = { ok: true };

/** A scripted client: each method answers from its queue (else its default) and logs the call. */
function rig(o: { session?: boolean; remembered?: string | null; accounts?: Record<string, "none" | "active" | "unconfirmed">; profile?: Partial<FlowProfile>; langs?: string[]; rate?: number } = {}) {
  const calls: string[] = [];
  const queues = new Map<string, SignInResult[]>();
  let clock = 1_000_000;
  const answer = (name: string, fallback: SignInResult) => queues.get(name)?.shift() ?? fallback;
  const signIn: FlowSignIn = {
    hasSession: async () => o.session ?? false,
    remembered: async () => (o.remembered ? { email: o.remembered } : null),
    check: async (email) => {
      calls.push(`check ${email}`);
      if (o.rate) return { error: "rate", seconds: o.rate };
      return { account: o.accounts?.[email] ?? "none" };
    },
    signIn: async (email, password) => (calls.push(`signIn ${email} ${password}`), answer("signIn", OK)),
    signUp: async (email, password) => (calls.push(`signUp ${email} ${password}`), answer("signUp", OK)),
    sendCode: async (email, purpose) => (calls.push(`sendCode ${email} ${purpose}`), answer("sendCode", OK)),
    confirm: async (email, code) => (calls.push(`confirm ${email} ${code}`), answer("confirm", OK)),
    checkResetCode: async (email, code) => (calls.push(`checkResetCode ${email} ${code}`), answer("checkResetCode", OK)),
    resetPassword: async (email, code, pw) => (calls.push(`resetPassword ${email} ${code} ${pw}`), answer("resetPassword", OK)),
  };
  const profile: FlowProfile = { name: "", email: "new@example.com", country: null, introOwed: true, ...o.profile };
  const service = {
    me: async () => (calls.push("me.get"), profile),
    spokenLanguages: async () => o.langs ?? [],
    updateProfile: async (p: unknown) => (calls.push(`me.updateProfile ${JSON.stringify(p)}`), true),
    savePrefs: async (p: unknown) => (calls.push(`me.savePrefs ${JSON.stringify(p)}`), true),
    introSeen: async () => (calls.push("me.introSeen"), { ok: true }),
  };
  const waits: number[] = [];
  const local = new MemoryStore();
  const flow = new OnboardingFlow(
    { signIn, service, now: () => clock, wait: async (ms) => void waits.push(ms), language: () => "en" },
    local,
  );
  return {
    flow,
    calls,
    waits,
    local,
    script: (name: string, ...steps: SignInResult[]) => queues.set(name, [...(queues.get(name) ?? []), ...steps]),
    advance: (ms: number) => void (clock += ms),
    step: () => {
      const s = flow.state.step;
      return s.name === "intro" ? `intro ${s.card}` : s.name === "code" ? `code ${s.flow}` : s.name;
    },
  };
}

describe("the flow's steps", () => {
  it("a remembered email that now belongs to nobody: Someone new!, the five cards, then create", async () => {
    const r = rig({ remembered: "old@example.com", accounts: { "old@example.com": "active" } });
    await r.flow.start();
    expect([r.step(), r.flow.state.welcomeBack, r.flow.state.greeting, r.flow.state.email]).toEqual(["email", true, "hi-again", "old@example.com"]);
    await r.flow.submitEmail("new@example.com");
    expect(r.waits).toEqual([1_400]);
    expect(r.step()).toBe("reveal");
    r.flow.revealed();
    const seen = [r.step()];
    for (let i = 0; i < 5; i++) {
      r.flow.next();
      seen.push(r.step());
    }
    expect(seen).toEqual(["intro 0", "intro 1", "intro 2", "intro 3", "intro 4", "create"]);
    // no code is sent for an address without an account, and the cards are not "seen" calls
    expect(r.calls).toEqual(["check new@example.com"]);
  });

  it("back on the first card after Someone new returns to the email step without cards", async () => {
    const r = rig({ remembered: "old@example.com" });
    await r.flow.start();
    await r.flow.submitEmail("other@example.com");
    r.flow.revealed();
    r.flow.back();
    expect([r.step(), r.flow.state.withIntro, r.flow.state.someoneNew]).toEqual(["email", false, null]);
  });

  it("an unconfirmed address met as Someone new sends the code at once and times the next one from the check", async () => {
    const r = rig({ remembered: "old@example.com", accounts: { "u@example.com": "unconfirmed" } });
    await r.flow.start();
    await r.flow.submitEmail("u@example.com");
    const checkedAt = r.flow.state.someoneNew!.checkedAt;
    r.flow.revealed();
    r.advance(20_000);
    for (let i = 0; i < 5; i++) r.flow.next();
    expect(r.step()).toBe("code signup");
    expect(r.flow.state.resendAt).toBe(checkedAt + 30_000);
    expect(r.calls).toEqual(["check u@example.com", "sendCode u@example.com confirm"]);
  });

  it.each([
    ["active", "password", []],
    ["none", "create", []],
    ["unconfirmed", "code signup", ["sendCode a@example.com confirm"]],
  ] as const)("a new visitor's address that is %s goes to %s", async (account, step, sent) => {
    const r = rig({ accounts: { "a@example.com": account } });
    await r.flow.start();
    expect(r.step()).toBe("reveal");
    r.flow.revealed();
    for (let i = 0; i < 5; i++) r.flow.next();
    expect(r.step()).toBe("email");
    await r.flow.submitEmail(" a@example.com ");
    expect(r.step()).toBe(step);
    expect(r.calls.slice(1)).toEqual(sent);
  });

  it("sign-up by email and code goes on through the profile and the languages to done, calling introSeen once", async () => {
    const r = rig({ accounts: {} });
    await r.flow.start();
    r.flow.revealed();
    for (let i = 0; i < 5; i++) r.flow.next();
    await r.flow.submitEmail("new@example.com");
    await r.flow.submitCreate("short");
    expect(r.flow.state.problem).toBe("short-password");
    await r.flow.submitCreate("long enough");
    expect(r.step()).toBe("code signup");
    await r.flow.submitCode("12345");
    expect(r.calls.some((c) => c.startsWith("confirm"))).toBe(false);
    await r.flow.submitCode("123456");
    // the intro cards were shown in this run: not again
    expect(r.step()).toBe("about");
    await r.flow.submitAbout("A", "Lovelace", "GB");
    expect(r.step()).toBe("about");
    await r.flow.submitAbout("  Ada  ", "Lovelace", "GB");
    expect(r.step()).toBe("lang");
    await r.flow.submitLang([]);
    expect(r.step()).toBe("lang");
    await r.flow.submitLang(["en", "fr"]);
    expect([r.step(), r.flow.state.firstName, r.local.getItem(ONBOARDED_KEY)]).toEqual(["done", "Ada", "1"]);
    r.flow.finish();
    expect(r.step()).toBe("home");
    expect(r.calls.filter((c) => c === "me.introSeen")).toHaveLength(1);
    expect(r.calls).toContain('me.updateProfile {"name":"Ada Lovelace","country":"GB","language":"en"}');
    expect(r.calls).toContain('me.savePrefs {"spokenLanguages":["en","fr"]}');
  });

  it("the fifth wrong password locks the form for 60 s and resets the tries to 5", async () => {
    const r = rig({
      remembered: "me@example.com",
      accounts: { "me@example.com": "active" },
      profile: { name: "Ada Lovelace", country: "GB", introOwed: false },
      langs: ["en"],
    });
    await r.flow.start();
    await r.flow.submitEmail("me@example.com");
    expect(r.step()).toBe("password");
    const wrong = { error: "wrong" } as const;
    r.script("signIn", wrong, wrong, wrong, wrong, wrong);
    const seen: Array<[string | null, number]> = [];
    for (let i = 0; i < 5; i++) {
      await r.flow.submitPassword("nope");
      seen.push([r.flow.state.problem, r.flow.state.passwordTriesLeft]);
    }
    expect(seen).toEqual([
      ["wrong-password", 4],
      ["wrong-password", 3],
      ["wrong-password", 2],
      ["wrong-password", 1],
      ["limited-password", 5],
    ]);
    const tries = () => r.calls.filter((c) => c.startsWith("signIn")).length;
    r.advance(59_999);
    await r.flow.submitPassword("right");
    expect(tries()).toBe(5);
    r.advance(1);
    await r.flow.submitPassword("right");
    expect(tries()).toBe(6);
    // a returning user with a finished profile: done says welcome back
    expect([r.step(), r.flow.state.returning]).toEqual(["done", true]);
  });

  it("a rate limit from the check holds the email step for its seconds", async () => {
    const limited = rig({ rate: 12 });
    await limited.flow.start();
    limited.flow.revealed();
    for (let i = 0; i < 5; i++) limited.flow.next();
    await limited.flow.submitEmail("a@example.com");
    expect(limited.flow.state.problem).toBe("limited");
    expect(limited.flow.state.waitUntil).toBe(1_000_000 + 12_000);
  });

  it("wrong codes count down from 3, then the code is spent until a new one is sent, which waits 30 s", async () => {
    const r = rig({ accounts: { "u@example.com": "unconfirmed" } });
    await r.flow.start();
    r.flow.revealed();
    for (let i = 0; i < 5; i++) r.flow.next();
    await r.flow.submitEmail("u@example.com");
    r.script("confirm", { error: "wrong" }, { error: "wrong" }, { error: "wrong" });
    const seen: Array<[string | null, number]> = [];
    for (let i = 0; i < 3; i++) {
      await r.flow.submitCode("000000");
      seen.push([r.flow.state.problem, r.flow.state.codeTriesLeft]);
    }
    expect(seen).toEqual([
      ["wrong-code", 2],
      ["wrong-code", 1],
      ["spent", 0],
    ]);
    await r.flow.submitCode("111111");
    expect(r.calls.filter((c) => c.startsWith("confirm"))).toHaveLength(3);
    r.advance(29_999);
    await r.flow.resendCode();
    expect(r.calls.filter((c) => c.startsWith("sendCode"))).toHaveLength(1);
    r.advance(1);
    await r.flow.resendCode();
    expect(r.calls.filter((c) => c.startsWith("sendCode"))).toHaveLength(2);
    expect([r.flow.state.codeResent, r.flow.state.codeSpent, r.flow.state.codeTriesLeft]).toEqual([true, false, 3]);
  });

  it("a reset: forgot password, the code, a new password, signed in", async () => {
    const r = rig({ accounts: { "me@example.com": "active" }, profile: { name: "Ada Lovelace", country: "GB", introOwed: false }, langs: ["en"] });
    await r.flow.start();
    r.flow.revealed();
    for (let i = 0; i < 5; i++) r.flow.next();
    await r.flow.submitEmail("me@example.com");
    await r.flow.forgotPassword();
    expect(r.step()).toBe("code reset");
    await r.flow.submitCode("۱۲۳۴۵۶");
    expect(r.step()).toBe("newpw");
    await r.flow.submitNewPassword("a new password");
    expect([r.step(), r.flow.state.returning, r.flow.state.firstName]).toEqual(["done", true, "Ada"]);
    expect(r.calls).toEqual([
      "check me@example.com",
      "sendCode me@example.com reset",
      "checkResetCode me@example.com 123456",
      "resetPassword me@example.com 123456 a new password",
      "me.get",
      "me.introSeen",
    ]);
  });

  it("a session with everything finished goes home at once; an owed intro shows the cards before the missing step", async () => {
    const done = rig({ session: true, profile: { name: "Ada L", country: "GB", introOwed: false }, langs: ["en"] });
    done.local.setItem(ONBOARDED_KEY, "1");
    await done.flow.start();
    expect(done.step()).toBe("home");

    const owed = rig({ session: true, profile: { name: "Ada L", country: "GB", introOwed: true }, langs: [] });
    await owed.flow.start();
    expect(owed.step()).toBe("reveal");
    owed.flow.revealed();
    for (let i = 0; i < 5; i++) owed.flow.next();
    expect(owed.step()).toBe("lang");
    expect(owed.calls.filter((c) => c === "me.introSeen")).toHaveLength(1);
  });
});

describe("the flow's checks", () => {
  it.each([
    ["123456", "123456"],
    ["۱۲۳۴۵۶", "123456"],
    ["١٢٣٤٥٦", "123456"],
    ["१२३ ४५६", "123456"],
    ["１２３４５６７", "123456"],
    ["12-34ab", "1234"],
  ])("the code %s is kept as %s", (typed, kept) => {
    expect(codeDigits(typed)).toBe(kept);
  });

  it("Persian digits typed in the code field submit the same code in ASCII digits", async () => {
    const r = rig({ accounts: { "u@example.com": "unconfirmed" } });
    await r.flow.start();
    r.flow.revealed();
    for (let i = 0; i < 5; i++) r.flow.next();
    await r.flow.submitEmail("u@example.com");
    expect(await r.flow.submitCode("۱۲۳۴۵۶")).toBe("123456");
    expect(r.calls).toContain("confirm u@example.com 123456");
  });

  it.each([
    ["/app", "/app"],
    ["/app/recordings/x?tab=notes", "/app/recordings/x?tab=notes"],
    ["/app?ask", "/app?ask"],
    ["//x", null],
    ["//evil.example/app", null],
    ["/app//evil.example", null],
    ["/app/welcome", null],
    ["/app/welcome?next=/app", null],
    ["/app\\x", null],
    ["/app/\u0007x", null],
    ["/appx", null],
    ["https://evil.example/app", null],
    ["/app/" + "x".repeat(1_995), "/app/" + "x".repeat(1_995)],
    ["/app/" + "x".repeat(1_996), null],
    ["", null],
  ])("next %s → %s", (next, kept) => {
    expect(safeNext(next)).toBe(kept);
  });

  it.each([
    ["/s/abcdefghijklmnopqrstuv", true],
    ["/s/ABCDEFGHIJ0123456789ab?in=pt-BR", true],
    ["/s/ABCDEFGHIJ0123456789ab?listen", true],
    ["/s/ABCDEFGHIJ0123456789a", false],
    ["/s/ABCDEFGHIJ0123456789ab/x", false],
    ["/s/ABCDEFGHIJ0123456789ab?in=<x>", false],
    ["https://evil.example/s/ABCDEFGHIJ0123456789ab", false],
  ])("share link %s passes: %s", (link, ok) => {
    expect(safeShareLink(link) !== null).toBe(ok);
  });

  it("leaving opens a good share link first, then a safe next, else home with the arrival word", () => {
    const session = new MemoryStore();
    session.setItem("zuvo:after-sign-in", "/s/ABCDEFGHIJ0123456789ab");
    expect(leaveTarget(session, new URLSearchParams("next=/app/todos"), true)).toEqual({ to: "share", path: "/s/ABCDEFGHIJ0123456789ab" });
    session.setItem("zuvo:after-sign-in", "https://evil.example/");
    expect(leaveTarget(session, new URLSearchParams("next=/app/todos"), true)).toEqual({ to: "next", path: "/app/todos" });
    expect(session.getItem("zuvo:after-sign-in")).toBeNull();
    expect(leaveTarget(session, new URLSearchParams("next=//x"), false)).toEqual({ to: "app", arrival: "asleep" });
    expect(session.getItem(FROM_WELCOME_KEY)).toBe("asleep");
  });

  it.each([
    ["Al", true],
    ["A", false],
    ["  A  ", false],
    ["李", true],
    ["あ", true],
    ["カ", true],
    ["김", true],
    ["Ω", false],
    ["x".repeat(50), true],
    ["x".repeat(51), false],
  ])("the name %j is given in full: %s", (name, ok) => {
    expect(nameOk(name)).toBe(ok);
  });

  it("the full name puts an East Asian family name first without a space", () => {
    expect(fullName(" Ada ", "Love  lace")).toBe("Ada Love lace");
    expect(fullName("太郎", "山田")).toBe("山田太郎");
    expect(fullName("Taro", "山田")).toBe("Taro 山田");
  });

  it.each([
    ["a@b.co", true],
    ["a@b.c", false],
    ["a b@c.de", false],
    ["a@b", false],
    ["@b.co", false],
  ])("the email %s is accepted: %s", (email, ok) => {
    expect(emailOk(email)).toBe(ok);
  });

  it("idle lines come at 30, 45 and 60 s and it dozes off at 90 s", () => {
    const en = onboardingCopy("en");
    const at = (s: number, step: { name: string; card?: number }) => {
      const stage = idleStage(s * 1000);
      return stage === 4 ? en.asleep : idleLine(en, step, stage);
    };
    const first = { name: "intro", card: 0 };
    expect([29.9, 30, 45, 60, 89.9, 90].map((s) => at(s, first))).toEqual([
      null,
      "Anyone there?",
      "Hello-o?",
      "Press Next. I'll show you around.",
      "Press Next. I'll show you around.",
      "Zzz…",
    ]);
    expect([30, 60].map((s) => at(s, { name: "code" }))).toEqual(["The code is in your inbox.", "The code is in your inbox."]);
    expect(at(45, { name: "intro", card: 2 })).toBe("Next is right down there.");
    expect(at(30, { name: "newpw" })).toBe("Make it a good one.");
  });
});
