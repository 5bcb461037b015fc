// The account endpoints beside the RPC interface: sign-in ways, the remembered device, e-mail
// sign-in, sign-up with an e-mailed code, sessions, sign-out and the desktop hand-off (a one-time code bound to a PKCE
// challenge, redeemed with its verifier). Enough of them for the clients' tests; a test scripts
// anything else by "<METHOD> <path>".
import { createHash, randomBytes, randomInt } from "node:crypto";

export interface AccountAnswer {
  status: number;
  body: unknown;
  headers?: Record<string, string>;
}

export class FakeAccounts {
  email = "test@example.com";
  password = "correct horse";
  ways = ["google", "microsoft"];
  /** Session tokens handed out (valid until signed out). */
  readonly sessions = new Set<string>();
  /** Device tokens this fake knows. */
  readonly devices = new Set<string>();
  private readonly codes = new Map<string, string>();
  /** Accounts made by sign-up: confirmed once their e-mailed code was entered. */
  readonly signUps = new Map<string, { password: string; confirmed: boolean }>();
  /** Codes "e-mailed", in order; the last one per address is the one that works. */
  readonly sentCodes: { email: string; purpose: "confirm" | "reset"; code: string }[] = [];
  private readonly wrongCodes = new Map<string, number>();
  /** Redeems seen: the challenge each code was bound to and whether the verifier matched it. */
  readonly redeems: { code: string; verified: boolean }[] = [];

  /** A one-time code for the website's sign-in page to hand to the program, bound to `challenge`. */
  issueHandOffCode(challenge: string): string {
    const code = randomBytes(16).toString("base64url");
    this.codes.set(code, challenge);
    return code;
  }

  private newSession(): Record<string, string> {
    const token = `session-${randomBytes(12).toString("hex")}`;
    this.sessions.add(token);
    return { "set-auth-token": token };
  }

  private sendCode(email: string, purpose: "confirm" | "reset"): void {
    const code = String(randomInt(0, 1_000_000)).padStart(6, "0");
    this.sentCodes.push({ email, purpose, code });
    this.wrongCodes.delete(email);
  }

  private lastCode(email: string, purpose: "confirm" | "reset"): string | undefined {
    return [...this.sentCodes].reverse().find((c) => c.email === email && c.purpose === purpose)?.code;
  }

  private bearer(headers: Record<string, string | string[] | undefined>): string | null {
    const auth = headers.authorization;
    return typeof auth === "string" && auth.startsWith("Bearer ") ? auth.slice(7) : null;
  }

  answer(method: string, path: string, headers: Record<string, string | string[] | undefined>, body: Record<string, unknown>): AccountAnswer | null {
    switch (`${method} ${path}`) {
      case "GET /account/sign-in-ways":
        return { status: 200, body: { ways: this.ways } };
      case "GET /account/device": {
        const device = headers["x-zuvo-device"];
        return typeof device === "string" && this.devices.has(device) ? { status: 200, body: { email: this.email } } : { status: 404, body: { code: "UNKNOWN_DEVICE" } };
      }
      case "POST /auth/sign-in/email": {
        if (body.email !== this.email || body.password !== this.password) return { status: 401, body: { code: "INVALID_EMAIL_OR_PASSWORD" } };
        const device = `device-${randomBytes(8).toString("hex")}`;
        this.devices.add(device);
        return { status: 200, body: { redirect: false }, headers: { ...this.newSession(), "x-zuvo-device-token": device } };
      }
      case "POST /account/check": {
        const email = String(body.email ?? "").toLowerCase();
        const made = this.signUps.get(email);
        const account = email === this.email ? "active" : made ? (made.confirmed ? "active" : "unconfirmed") : "none";
        return { status: 200, body: { account } };
      }
      case "POST /auth/sign-up/email": {
        const email = String(body.email ?? "").toLowerCase();
        const password = String(body.password ?? "");
        if (email === this.email || this.signUps.has(email)) return { status: 422, body: { code: "USER_ALREADY_EXISTS" } };
        if (password.length < 8) return { status: 400, body: { code: "PASSWORD_TOO_SHORT" } };
        this.signUps.set(email, { password, confirmed: false });
        this.sendCode(email, "confirm");
        return { status: 200, body: { token: null } };
      }
      case "POST /auth/email-otp/send-verification-otp": {
        const email = String(body.email ?? "").toLowerCase();
        if (body.type !== "email-verification") return { status: 400, body: { code: "INVALID_TYPE" } };
        if (this.signUps.get(email)?.confirmed === false) this.sendCode(email, "confirm");
        return { status: 200, body: { success: true } };
      }
      case "POST /auth/email-otp/verify-email": {
        const email = String(body.email ?? "").toLowerCase();
        const made = this.signUps.get(email);
        const expected = this.lastCode(email, "confirm");
        if (!made || made.confirmed || expected === undefined) return { status: 400, body: { code: "INVALID_OTP" } };
        if (body.otp !== expected) {
          const wrong = (this.wrongCodes.get(email) ?? 0) + 1;
          this.wrongCodes.set(email, wrong);
          return wrong >= 3 ? { status: 403, body: { code: "TOO_MANY_ATTEMPTS" } } : { status: 400, body: { code: "INVALID_OTP" } };
        }
        made.confirmed = true;
        const device = `device-${randomBytes(8).toString("hex")}`;
        this.devices.add(device);
        return { status: 200, body: { status: true }, headers: { ...this.newSession(), "x-zuvo-device-token": device } };
      }
      case "GET /auth/get-session": {
        const token = this.bearer(headers);
        return token && this.sessions.has(token) ? { status: 200, body: { session: { token }, user: { email: this.email, name: "Test User" } } } : { status: 200, body: null };
      }
      case "POST /auth/sign-out": {
        const token = this.bearer(headers);
        if (token) this.sessions.delete(token);
        return { status: 200, body: { success: true } };
      }
      case "POST /auth/app-hand-off/redeem": {
        const code = String(body.code ?? "");
        const challenge = this.codes.get(code);
        this.codes.delete(code);
        const verified = challenge !== undefined && createHash("sha256").update(String(body.verifier ?? "")).digest("base64url") === challenge;
        this.redeems.push({ code, verified });
        return verified ? { status: 200, body: { ok: true }, headers: this.newSession() } : { status: 400, body: { code: "INVALID_CODE" } };
      }
      default:
        return null;
    }
  }
}
