// The account endpoints beside the RPC interface: sign-in ways, the remembered device, e-mail
// sign-in, sessions, sign-out and the desktop hand-off (a one-time code bound to a PKCE
// challenge, redeemed with its verifier). Enough of them for the clients' tests; a test scripts
// anything else by "<METHOD> <path>".
import { createHash, randomBytes } from "node:crypto";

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
