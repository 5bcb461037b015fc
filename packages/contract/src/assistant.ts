// Namespaces `assistant`, `templates`, `recipes`, `feedback` and `search`.
import { call, Id, Ms, NoInput, OkOut, OrganizationId, OrganizationOrAll, Page, PageInput, orRefusal, trimmed, When, z } from "./common";
import { AnswerCard, AnswerErrorCode, AskScope } from "./answer";
import { FileTarget, RecordingKind, SealedKey } from "./recordings";
import { CHAT_FILE_MAX_BYTES } from "./constants";

export const ChatSummary = z.object({
  id: Id,
  title: z.string(),
  recordingId: Id.nullable(),
  recordingTitle: z.string().nullable().optional(),
  scope: AskScope,
  answering: z.boolean(),
  createdAt: When,
  updatedAt: When,
});
export const ChatAction = z.object({
  actionId: Id,
  label: z.string(),
  needsConfirm: z.boolean(),
  tool: z.string().optional(),
  state: z.enum(["proposed", "applying", "done", "undone"]),
});
export const ChatMessage = z.discriminatedUnion("role", [
  z.object({ id: Id, role: z.literal("user"), text: z.string(), recordingId: Id.nullable(), at: When }),
  z.object({
    id: Id,
    role: z.literal("assistant"),
    questionId: Id,
    text: z.string(),
    steps: z.array(z.string()),
    cards: z.array(AnswerCard),
    actions: z.array(ChatAction),
    state: z.enum(["working", "done", "stopped"]),
    error: z.string().nullable(),
    errorCode: AnswerErrorCode.nullable().optional(),
    at: When,
  }),
]);
export const Chat = ChatSummary.extend({ messages: z.array(ChatMessage) });
export type ChatSummary = z.infer<typeof ChatSummary>;
export type ChatAction = z.infer<typeof ChatAction>;
export type ChatMessage = z.infer<typeof ChatMessage>;
export type Chat = z.infer<typeof Chat>;
export const ChatFileMime = z.enum([
  "application/pdf",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  "text/plain",
  "text/markdown",
]);
export const ChatFile = z.object({
  id: Id,
  chatId: Id,
  name: z.string(),
  mime: ChatFileMime,
  bytes: z.int(),
  state: z.enum(["uploading", "ready", "failed"]),
  error: z.enum(["unreadable", "no_text", "too_long"]).nullable(),
  pages: z.int().nullable(),
  createdAt: When,
});
export type ChatFile = z.infer<typeof ChatFile>;
const ById = z.object({ id: Id });
const ByAction = z.object({ actionId: Id });

export const assistant = {
  chats: call(
    PageInput.extend({
      q: z.string().max(200).default(""),
      about: z.enum(["recording", "place"]).optional(),
      since: When.optional(),
    }),
    Page(ChatSummary),
  ),
  chat: call(ById, orRefusal(Chat)),
  renameChat: call(z.object({ id: Id, title: trimmed(1, 200) }), OkOut),
  deleteChat: call(ById, OkOut),
  stop: call(z.object({ chatId: Id }), OkOut),
  confirm: call(ByAction, OkOut),
  undo: call(ByAction, OkOut),
  attach: call(
    z.object({
      id: Id,
      chatId: Id,
      name: trimmed(1, 200),
      mime: ChatFileMime,
      bytes: z.int().min(1).max(CHAT_FILE_MAX_BYTES),
      sealed: z.int().min(1).max(21_000_000),
      sealedKey: SealedKey,
    }),
    orRefusal(FileTarget),
  ),
  finishAttach: call(ById, orRefusal(ChatFile)),
  detach: call(ById, OkOut),
  files: call(z.object({ chatId: Id }), z.array(ChatFile)),
  today: call(
    NoInput,
    z.object({
      plan: z.enum(["free", "paid"]),
      questionsPerDay: z.int().min(0).nullable(),
      questionsLeft: z.int().min(0).nullable(),
    }),
  ),
};

// Templates and recipes.
const TemplateFields = z.object({
  id: Id,
  name: trimmed(1, 60),
  kind: RecordingKind.nullable(),
  sections: z.array(z.object({ title: trimmed(1, 80), about: trimmed(0, 300).default("") })).min(1).max(12),
  instructions: trimmed(0, 2000).default(""),
  organizationId: OrganizationId,
});
const Shown = { editable: z.boolean(), updatedAt: When };
export const Template = TemplateFields.extend(Shown);
const RecipeFields = z.object({
  id: Id,
  name: trimmed(1, 60),
  prompt: trimmed(1, 2000),
  over: z.enum(["recording", "recordings"]),
  organizationId: OrganizationId,
});
export const Recipe = RecipeFields.extend(Shown);

export const templates = {
  list: call(NoInput, z.array(Template)),
  save: call(TemplateFields, OkOut),
  delete: call(ById, OkOut),
};
export const recipes = {
  list: call(NoInput, z.array(Recipe)),
  save: call(RecipeFields, OkOut),
  delete: call(ById, OkOut),
};

// Feedback.
export const FeedbackKind = z.enum(["answer", "summary"]);
export const Rating = z.enum(["up", "down"]);
export const FeedbackReason = z.enum(["wrong", "missed", "notMine", "tooLong", "tooShort", "other"]);
export const feedback = {
  give: call(
    z.object({
      kind: FeedbackKind,
      targetId: Id,
      rating: Rating.nullable(),
      reasons: z.array(FeedbackReason).max(6).default([]),
      note: trimmed(0, 2000).default(""),
      share: z.boolean().default(false),
    }),
    OkOut,
  ),
  of: call(
    z.object({ kind: FeedbackKind, targetIds: z.array(Id).max(200) }),
    z.array(z.object({ targetId: Id, rating: Rating })),
  ),
};

// Search.
export const HitKind = z.enum(["transcript", "notes", "summary", "todo", "event"]);
export const SearchHit = z.object({
  source: z.enum(["recording", "todo", "event"]),
  sourceId: Id,
  title: z.string(),
  day: z.string().nullable(),
  recordingId: Id.nullable(),
  kind: HitKind,
  startMs: Ms.nullable(),
  speaker: z.string().nullable(),
  placeName: z.string().nullable(),
  placeColor: z.string().nullable(),
  recordedAt: When.nullable(),
  snippet: z.string(),
  score: z.number(),
});
export const search = {
  query: call(
    z.object({
      q: z.string().min(1).max(500),
      organizationId: OrganizationOrAll,
      kinds: z.array(HitKind).optional(),
      recordingId: Id.optional(),
      placeId: Id.optional(),
      limit: z.int().min(1).max(50).default(20),
    }),
    z.array(SearchHit),
  ),
};
