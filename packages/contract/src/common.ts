import { z } from "zod";

// The pages' policy has no 'unsafe-eval': zod must never try to compile its parsers (its probe
// for eval would itself log a policy violation). Every module that declares schemas imports this
// one, so the setting is in force before any schema parses.
z.config({ jitless: true });

const UUID_TEXT = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

/** Text in UUID form, any version (the application makes version 7 with `uuidv7`). */
export const Id = z.string().regex(UUID_TEXT, "not a uuid");
/** `Id` or null; null is the user's personal workspace. */
export const OrganizationId = Id.nullable();
/** A calendar day, 2026-01-27. */
export const Day = z.string().regex(/^\d{4}-\d{2}-\d{2}$/, "not a day");
/** A wall-clock time of day, 09:30. */
export const Time = z.string().regex(/^\d{2}:\d{2}$/, "not a time");
/** A count of milliseconds. */
export const Ms = z.int().min(0);
/** A date-time value; the RPC codec carries it as {"$date": ISO text}. */
export const When = z.date();
export const Ok = z.object({ ok: z.literal(true) });
/** An empty record; any key is refused. */
export const NoInput = z.strictObject({});

export const REFUSAL_CODES = ["invalid", "not_found", "limit", "rate", "unavailable", "forbidden"] as const;
export const Refusal = z.object({ error: z.enum(REFUSAL_CODES), message: z.string().optional() });
export type Refusal = z.infer<typeof Refusal>;
export type RefusalCode = (typeof REFUSAL_CODES)[number];

export const Page = <T extends z.ZodType>(item: T) =>
  z.object({ items: z.array(item), nextCursor: z.string().nullable() });
export const PageInput = z.object({
  cursor: z.string().nullable().default(null),
  limit: z.int().min(1).max(100).default(30),
});

export const Email = z.email();
export const UrlText = z.url();
export const Base64 = z.base64();
/** Text that loses its surrounding white space before its length is tested. */
export const trimmed = (min: number, max: number) => z.string().trim().min(min).max(max);
/** `T` or a `Refusal`. */
export const orRefusal = <T extends z.ZodType>(ok: T) => z.union([ok, Refusal]);
/** The output written `Ok`: `Ok` or a `Refusal`. */
export const OkOut = orRefusal(Ok);
/** Organisation id or "all" (default "all"). */
export const OrganizationOrAll = z.union([OrganizationId, z.literal("all")]).default("all");

export { isRefusal } from "./refusal";

export interface Method<I extends z.ZodType = z.ZodType, O extends z.ZodType = z.ZodType> {
  input: I;
  output: O;
}
/** The definition form of one method: its input and output schemas. */
export function call<I extends z.ZodType, O extends z.ZodType>(input: I, output: O): Method<I, O> {
  return { input, output };
}

export { z };
