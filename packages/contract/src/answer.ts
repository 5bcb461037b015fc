// The records of the assistant's answer stream: what a page sends and what it parses. Pages
// import these alone, so this module pulls in no namespace.
import { Id, OrganizationId, trimmed, z } from "./common";

export const AskScope = z.object({
  organizationId: z.union([OrganizationId, z.literal("all")]).default("all"),
  placeId: Id.nullable().default(null),
});
export const Moment = z.object({
  fromMs: z.int().min(0),
  toMs: z.int().min(0),
  who: z.string().nullable(),
  words: z.string(),
});
export const AnswerCard = z.object({
  kind: z.enum(["recording", "event", "todo", "search", "record"]),
  id: z.string().nullable(),
  title: z.string(),
  body: z.string().optional(),
  moments: z.array(Moment).optional(),
});
export type AnswerCard = z.infer<typeof AnswerCard>;
export const ANSWER_ERROR_CODES = ["allowance", "rate", "cut_off", "too_long", "questions"] as const;
export const AnswerErrorCode = z.enum(ANSWER_ERROR_CODES);
export type AnswerErrorCode = z.infer<typeof AnswerErrorCode>;
export const AskInput = z.object({
  message: z.string().min(1).max(8000),
  recordingId: Id.nullable(),
  chatId: Id.optional(),
  questionId: Id.optional(),
  scope: AskScope.optional(),
  history: z.array(z.object({ role: z.enum(["user", "assistant"]), text: z.string() })).max(40).default([]),
  recipe: z.object({ name: trimmed(1, 60), over: z.enum(["recording", "recordings"]) }).optional(),
  citations: z.boolean().optional(),
  dictated: z.boolean().optional(),
});
export type AskInput = z.input<typeof AskInput>;
export const AnswerEvent = z.discriminatedUnion("type", [
  z.object({ type: z.literal("text"), text: z.string() }),
  z.object({ type: z.literal("step"), label: z.string() }),
  z.object({ type: z.literal("card"), card: AnswerCard }),
  z.object({
    type: z.literal("action"),
    actionId: Id,
    label: z.string(),
    needsConfirm: z.boolean(),
    tool: z.string().optional(),
  }),
  z.object({ type: z.literal("done") }),
  z.object({ type: z.literal("error"), message: z.string(), code: AnswerErrorCode.optional() }),
]);
export type AnswerEvent = z.infer<typeof AnswerEvent>;
