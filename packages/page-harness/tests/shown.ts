import { expect } from "vitest";

// Texts as the pages show them: short words are kept to the next with no-break spaces, so a
// space of the text matches a space or a no-break space.
const spaced = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "[ \u00a0]");

/** Matches `text` as the whole of a shown text. */
export const shown = (text: string) => new RegExp(`^${spaced(text)}$`);

/** Matches `text` anywhere in a shown text. */
export const has = (text: string) => new RegExp(spaced(text));

/** Text as read: no direction marks or isolates, no-break spaces and runs of white space made single spaces, trimmed. */
export const plain = (s: string | null | undefined) =>
  (s ?? "")
    .replace(/[\u200e\u200f\u2066-\u2069]/g, "")
    .replace(/[\u00a0\s]+/g, " ")
    .trim();

/** Waits for a value the page or the fake reaches in its own time. */
export const eventually = <T>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 30_000 });

interface Logged {
  method: string;
  path: string;
  input?: unknown;
}

/** The service calls of `method` ("ns.name") the fake has received, oldest first. */
export const rpcRequests = <R extends Logged>(fake: { log: R[] }, method: string) =>
  fake.log.filter((r) => r.method === "POST" && r.path === `/rpc/${method.replace(".", "/")}`);

/** What each call of `method` sent. */
export const rpcInputs = (fake: { log: Logged[] }, method: string) =>
  rpcRequests(fake, method).map((r) => r.input as Record<string, unknown>);
