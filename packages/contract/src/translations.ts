// Namespaces `translations` and `pictures`, and the overlay of a translation on a recording.
import { call, Id, Ms, OkOut, orRefusal, UrlText, When, z } from "./common";
import { translationLanguage } from "./languages";
import { TranscriptSegment, UploadTarget, type RecordingDetail } from "./recordings";
import { ShareToken } from "./content";

export const NOT_A_TRANSLATION_LANGUAGE = "not a language Zuvo translates into";
/** A code that `translationLanguage` recognises, replaced by the entry's own code. */
export const TranslationLanguage = z
  .string()
  .max(16)
  .transform((code, ctx) => {
    const found = translationLanguage(code);
    if (found) return found.code;
    ctx.addIssue({ code: "custom", message: NOT_A_TRANSLATION_LANGUAGE });
    return z.NEVER;
  });
export const TranslationTarget = z.union([z.object({ token: ShareToken }), z.object({ recordingId: Id })]);
// A share token or a recording id, and a language.
const TargetAndLanguage = z
  .object({ token: ShareToken.optional(), recordingId: Id.optional(), language: TranslationLanguage })
  .refine((v) => (v.token === undefined) !== (v.recordingId === undefined), {
    message: "either token or recordingId",
    path: ["recordingId"],
  });
export const TranslationInfo = z.object({
  language: z.string(),
  status: z.enum(["queued", "working", "ready", "failed"]),
  progress: z.number().min(0).max(1),
  readable: z.boolean(),
  stale: z.boolean(),
  updatedAt: When,
});
export const Translation = z.object({
  language: z.string(),
  title: z.string(),
  summaryMarkdown: z.string().nullable(),
  notesMarkdown: z.string().nullable(),
  actionItems: z.array(z.object({ text: z.string(), who: z.string().nullable() })),
  transcript: z.array(TranscriptSegment),
  stale: z.boolean(),
  updatedAt: When,
});
export type Translation = z.infer<typeof Translation>;

export const translations = {
  list: call(TranslationTarget, orRefusal(z.array(TranslationInfo))),
  request: call(TargetAndLanguage, orRefusal(TranslationInfo)),
  get: call(TargetAndLanguage, orRefusal(Translation)),
  remove: call(z.object({ recordingId: Id, language: TranslationLanguage }), OkOut),
};

/** A recording read in another language: the translation's texts where they are not blank. */
export function overlayTranslation<R extends Pick<
  RecordingDetail,
  "language" | "summaryMarkdown" | "notesMarkdown" | "actionItems" | "transcript"
>>(recording: R, translation: Pick<Translation, "language" | "summaryMarkdown" | "notesMarkdown" | "actionItems" | "transcript">): R {
  const text = (own: string | null, translated: string | null) => (translated && translated.trim() ? translated : own);
  const sameLength = translation.actionItems.length === recording.actionItems.length;
  return {
    ...recording,
    language: translation.language,
    summaryMarkdown: text(recording.summaryMarkdown, translation.summaryMarkdown),
    notesMarkdown: text(recording.notesMarkdown, translation.notesMarkdown),
    actionItems: sameLength
      ? recording.actionItems.map((item, i) => ({ ...item, text: text(item.text, translation.actionItems[i]!.text)! }))
      : recording.actionItems,
    transcript: translation.transcript.length > 0 ? translation.transcript : recording.transcript,
  };
}

// Pictures.
export const PICTURE_LIMITS = {
  perRecording: 400,
  pictureBytes: 4_000_000,
  clipBytes: 80_000_000,
  clipMs: 300_000,
} as const;
export const PictureKind = z.enum(["picture", "clip"]);
export const PictureSource = z.enum(["person", "change", "pointed"]);
export const PictureMime = z.enum(["image/webp", "image/jpeg", "video/webm", "video/mp4"]);
export const PictureMade = z.object({
  recordingId: Id,
  id: Id,
  kind: PictureKind,
  source: PictureSource,
  atMs: Ms,
  durationMs: z.int().min(0).max(PICTURE_LIMITS.clipMs),
  width: z.int().min(1).max(8192),
  height: z.int().min(1).max(8192),
  mime: PictureMime,
  bytes: z.int().min(1).max(PICTURE_LIMITS.clipBytes),
});
export const Picture = PictureMade.extend({
  summaryPoint: z.int().min(0).nullable(),
  createdAt: When,
  url: UrlText,
  expiresAt: When,
});

export const pictures = {
  putUrl: call(PictureMade, orRefusal(UploadTarget)),
  add: call(PictureMade, OkOut),
  list: call(z.object({ recordingId: Id }), orRefusal(z.object({ items: z.array(Picture) }))),
  remove: call(z.object({ recordingId: Id, id: Id }), OkOut),
};
