import {
  call,
  Id,
  Ms,
  NoInput,
  Ok,
  OkOut,
  OrganizationId,
  OrganizationOrAll,
  Page,
  PageInput,
  Refusal,
  UrlText,
  When,
  Base64,
  orRefusal,
  trimmed,
  z,
} from "./common";
import { MAX_PIECES_PER_RUN } from "./constants";

export const RecordingState = z.enum(["recording", "transcribing", "speakers", "writing", "ready", "failed"]);
export const RecordingProblem = z.enum(["no_audio", "over_limit", "transcribe_failed"]);
export const RecordingKind = z.enum(["meeting", "class", "call", "note"]);
export const AudioSource = z.enum(["mic", "mic_and_system", "mic_and_tab", "import"]);
export const SummaryShape = z.enum(["auto", "meeting", "one_to_one", "standup", "sales_call", "interview", "class"]);
export const TranscriptSegment = z.object({ s: Ms, e: Ms, sp: z.int().nullable(), t: z.string().max(4000) });
export type TranscriptSegment = z.infer<typeof TranscriptSegment>;
const AnyMs = z.number().min(0).max(Number.MAX_SAFE_INTEGER).transform((n) => Math.round(n));
export const SyncSegment = TranscriptSegment.extend({ s: AnyMs, e: AnyMs });
export const SpeakerMerge = z.object({ from: z.int(), into: z.int() });
export type SpeakerMerge = z.infer<typeof SpeakerMerge>;
export const SpeakerMove = z.object({ s: z.int().min(0), from: z.int().nullable(), to: z.int().min(0) });
export type SpeakerMove = z.infer<typeof SpeakerMove>;
export const SpeakerClue = z.object({
  name: z.string(),
  how: z.enum(["introduced", "self", "thanked", "addressed", "continued"]),
  quote: z.string(),
  atMs: Ms,
});
export const SpeakerFinding = z.object({
  names: z.record(z.string(), SpeakerClue),
  finding: z.boolean(),
  failed: z.boolean(),
});
export const SealedKey = z.object({ keyVersion: z.int().min(1), sealed: Base64 });
export const Location = z.object({
  lat: z.number().min(-90).max(90),
  lng: z.number().min(-180).max(180),
  accuracyM: z.number().min(0),
});
export const IMPORT_MIMES = [
  "audio/mpeg",
  "audio/mp4",
  "audio/aac",
  "audio/wav",
  "audio/flac",
  "audio/ogg",
  "audio/webm",
  "video/mp4",
  "video/webm",
] as const;
export const ImportMime = z.enum(IMPORT_MIMES);
export const PieceMime = z.enum(["audio/ogg;codecs=opus", "audio/webm;codecs=opus", ...IMPORT_MIMES]);
export const FilePart = z.object({ fileId: Id, position: z.int().min(0).max(19) });
export const RecordingRun = z.object({
  deviceId: Id,
  run: z.int().min(0).max(19),
  pieces: z.int().min(0).max(MAX_PIECES_PER_RUN),
  mime: PieceMime,
  durationMs: Ms,
});
export const ActionItem = z.object({ text: z.string(), who: z.string().nullable(), todoId: Id.nullable() });
export const HeardEvent = z.object({
  eventId: Id.nullable(),
  title: z.string(),
  day: z.string(),
  time: z.string().nullable(),
  saidAtMs: Ms,
  added: z.boolean(),
});
export const HeardEventUpdate = HeardEvent.extend({ calledOff: z.boolean() });
export const Mood = z.object({ label: z.string().min(1).max(40), why: z.string().max(280), tone: z.int().min(-2).max(2) });
export const RecordingOn = z.object({ deviceId: Id, device: z.string().nullable(), heardAt: When });
/** A hexadecimal colour or one of the named place colours. */
export const PLACE_COLORS = ["blue", "green", "purple", "orange", "pink", "teal", "yellow", "brown"] as const;
export const PlaceColor = z.union([z.enum(PLACE_COLORS), z.string().regex(/^#[0-9a-fA-F]{6}$/)]);
export const RecordingRow = z.object({
  id: Id,
  title: z.string(),
  kind: RecordingKind,
  status: RecordingState,
  recordedAt: When,
  durationMs: Ms,
  organizationId: OrganizationId,
  placeName: z.string().nullable(),
  place: z.object({ id: Id, name: z.string(), color: z.string() }).nullable(),
  fresh: z.boolean(),
  folderIds: z.array(Id).optional(),
  recordingOn: RecordingOn.nullable().optional(),
});
export const LiveRecordingRow = RecordingRow.extend({ status: z.literal("recording"), recordingOn: RecordingOn });
export const RecordingDetail = RecordingRow.extend({
  language: z.string(),
  error: RecordingProblem.nullable(),
  transcript: z.array(TranscriptSegment),
  liveTranscript: z.array(TranscriptSegment),
  speakerNames: z.record(z.string(), z.string()),
  merges: z.array(SpeakerMerge),
  me: z.int().nullable(),
  speakerFound: SpeakerFinding.nullable().optional(),
  source: AudioSource.optional(),
  yourNotes: z.string(),
  notesMarkdown: z.string().nullable(),
  summaryMarkdown: z.string().nullable(),
  summaryShape: SummaryShape,
  templateId: Id.nullable().optional(),
  summaryFocus: z.string().nullable().optional(),
  actionItems: z.array(ActionItem),
  events: z.array(HeardEvent),
  placeId: Id.nullable(),
  eventId: Id.nullable(),
  runs: z.array(RecordingRun),
  versions: z.int().min(0),
  suggestedOrganizationId: OrganizationId.optional(),
  mood: Mood.nullable(),
  mergedFrom: z.int().min(0).optional(),
});
export type RecordingDetail = z.infer<typeof RecordingDetail>;
export const TranscriptEdit = z.discriminatedUnion("op", [
  z.object({ op: z.literal("text"), from: z.int(), to: z.int(), text: z.string() }),
  z.object({ op: z.literal("speaker"), from: z.int(), to: z.int(), speaker: z.int() }),
  z.object({ op: z.literal("delete"), from: z.int(), to: z.int() }),
]);
export const ExportPart = z.enum(["summary", "todos", "notes", "transcript", "yourNotes"]);
export const PdfLayout = z.enum(["editorial", "report", "band"]);
export const FollowUpDraft = z.object({
  subject: z.string(),
  body: z.string(),
  language: z.string(),
  dir: z.enum(["ltr", "rtl"]),
  people: z.array(z.string()),
  unnamed: z.int().min(0),
  sendsTo: z.string(),
});
export const FollowUpSent = z.object({ ok: z.literal(true), sendId: z.string().nullable() });
export const FollowUpDelivery = z.object({
  state: z.enum(["pending", "delivered", "failed"]),
  reason: z.enum(["bounced", "suppressed", "failed"]).nullable(),
});
export type FollowUpDelivery = z.infer<typeof FollowUpDelivery>;
export const FileTarget = z.object({ url: UrlText, headers: z.record(z.string(), z.string()) });
export const UploadTarget = FileTarget.extend({ expiresAt: When });

const PieceInput = z.object({
  id: Id,
  deviceId: Id,
  run: z.int().min(0).max(19),
  seq: z.int().min(0).max(MAX_PIECES_PER_RUN - 1),
  bytes: z.int().min(1).max(8_000_000),
  mime: PieceMime,
});
const ById = z.object({ id: Id });
const FileBytes = z.int().min(1).max(600_000_000);
const Since = z.object({ id: Id, sinceMs: Ms });
const ExportLanguage = z.string().max(16).optional();

/** Control characters (Cc) and bidirectional embeddings, overrides and isolates. */
const SUBJECT_BLANKS = /[\p{Cc}\u202A-\u202E\u2066-\u2069]/gu;
const BODY_REMOVED = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\u202A-\u202E\u2066-\u2069]/g;

/** The follow-up subject as the service cleans it: at most 2000 characters sent, 1..300 after. */
export const FollowUpSubject = z
  .string()
  .max(2000)
  .transform((s) => cleanFollowUpSubject(s))
  .pipe(z.string().min(1).max(300));
/** The follow-up body as the service cleans it: at most 100,000 characters sent, 1..20,000 after. */
export const FollowUpBody = z
  .string()
  .max(100_000)
  .transform((s) => cleanFollowUpBody(s))
  .pipe(z.string().min(1).max(20_000));

export function cleanFollowUpSubject(subject: string): string {
  return subject.replace(SUBJECT_BLANKS, " ").replace(/\s+/gu, " ").trim();
}

export function cleanFollowUpBody(body: string): string {
  return body
    .replace(/\r\n?/g, "\n")
    .replace(BODY_REMOVED, "")
    .replace(/\n(?:[ \t]*\n){2,}/g, "\n\n")
    .trim();
}

export const recordings = {
  list: call(
    PageInput.extend({ organizationId: OrganizationOrAll, folderId: z.union([Id, z.literal("none")]).optional() }),
    Page(RecordingRow),
  ),
  get: call(ById, orRefusal(RecordingDetail)),
  statuses: call(
    z.object({ ids: z.array(Id).max(200) }),
    z.array(z.object({ id: Id, status: RecordingState.nullable(), deleted: z.boolean() })),
  ),
  start: call(
    z.object({
      id: Id,
      deviceId: Id,
      title: z.string().max(200).default(""),
      kind: RecordingKind,
      source: AudioSource,
      language: z.string(),
      recordedAt: When,
      organizationId: OrganizationId,
      sealedKey: SealedKey,
      location: Location.nullable(),
      eventId: Id.nullable(),
      late: z.boolean().default(false),
    }),
    orRefusal(z.object({ ok: z.literal(true), capMs: Ms })),
  ),
  liveKey: call(ById, orRefusal(z.object({ key: z.string(), expiresAt: When, maxSeconds: z.int() }))),
  pieceUrl: call(PieceInput, orRefusal(UploadTarget)),
  sync: call(
    z.object({
      id: Id,
      base: z.int().min(0),
      segments: z.array(SyncSegment).max(500),
      yourNotes: z.string().max(100_000).optional(),
      speakerTaps: z.array(z.int()).max(50).optional(),
      merges: z.array(SpeakerMerge).max(50).optional(),
      durationMs: z.number().min(0).transform((n) => Math.round(n)).optional(),
    }),
    orRefusal(z.object({ stored: z.int() })),
  ),
  finish: call(
    z.object({ id: Id, runs: z.array(RecordingRun).max(20), durationMs: Ms }),
    z.union([
      Ok,
      z.object({ missing: z.array(z.object({ deviceId: Id, run: z.int(), seqs: z.array(z.int()) })) }),
      Refusal,
    ]),
  ),
  restorePieceUrl: call(PieceInput, orRefusal(UploadTarget)),
  restore: call(
    z.object({
      id: Id,
      deviceId: Id,
      run: z.int().min(0).max(19),
      pieces: z.int().min(1).max(MAX_PIECES_PER_RUN),
      durationMs: Ms,
      mime: PieceMime,
    }),
    z.union([
      z.object({ ok: z.literal(true), pieces: z.int().min(0), queued: z.boolean() }),
      z.object({ missing: z.array(z.int()) }),
      Refusal,
    ]),
  ),
  recordMore: call(
    z.object({ id: Id, deviceId: Id }),
    orRefusal(
      z.object({
        ok: z.literal(true),
        liveTranscript: z.array(TranscriptSegment),
        runs: z.array(RecordingRun),
        fromMs: Ms.optional(),
      }),
    ),
  ),
  finishWithoutDevice: call(ById, OkOut),
  live: call(NoInput, z.array(LiveRecordingRow)),
  audio: call(
    ById,
    orRefusal(z.object({ runs: z.array(z.object({ deviceId: Id, run: z.int(), url: UrlText, durationMs: Ms })) })),
  ),
  playbackKey: call(ById, orRefusal(z.object({ key: Base64 }))),
  addFile: call(
    z.object({ id: Id, fileId: Id, bytes: FileBytes, mime: ImportMime, durationMs: Ms.optional() }),
    orRefusal(FileTarget),
  ),
  finishAddFile: call(z.object({ id: Id, fileId: Id, mime: ImportMime }), OkOut),
  merge: call(z.object({ id: Id, ids: z.array(Id).min(2).max(10) }), OkOut),
  unmerge: call(ById, OkOut),
  importAudio: call(
    z.object({
      id: Id,
      title: z.string().max(200),
      language: z.string(),
      organizationId: OrganizationId,
      bytes: FileBytes,
      mime: ImportMime,
      recordedAt: When.optional(),
      sealedKey: SealedKey,
      durationMs: Ms.optional(),
      part: FilePart.optional(),
      totalMs: Ms.optional(),
    }),
    orRefusal(FileTarget),
  ),
  finishImport: call(
    z.object({ id: Id, parts: z.array(FilePart.extend({ mime: ImportMime })).min(1).max(20).optional() }),
    OkOut,
  ),
  setSpeakers: call(
    z.object({
      id: Id,
      names: z.record(z.string(), z.string()).optional(),
      merges: z.array(SpeakerMerge).optional(),
      me: z.int().nullable().optional(),
      moves: z.array(SpeakerMove).max(5000).optional(),
    }),
    OkOut,
  ),
  findSpeakers: call(z.object({ id: Id, me: z.boolean().optional() }), OkOut),
  transcribeAgain: call(
    z.object({
      id: Id,
      fromMs: Ms.optional(),
      toMs: Ms.optional(),
      reasons: z.array(z.enum(["speakers", "words", "language", "missing", "other"])).max(5).optional(),
      note: z.string().max(500).optional(),
    }),
    OkOut,
  ),
  rewriteNotes: call(ById, OkOut),
  rewriteSummary: call(
    z.object({
      id: Id,
      shape: SummaryShape.optional(),
      templateId: Id.optional(),
      length: z.enum(["shorter", "longer"]).optional(),
      focus: trimmed(1, 300).nullable().optional(),
    }),
    OkOut,
  ),
  restoreVersion: call(z.object({ id: Id, index: z.int().min(0) }), OkOut),
  update: call(
    z.object({
      id: Id,
      title: z.string().max(200).optional(),
      kind: RecordingKind.optional(),
      yourNotes: z.string().max(100_000).optional(),
      placeId: Id.nullable().optional(),
    }),
    OkOut,
  ),
  move: call(z.object({ id: Id, organizationId: OrganizationId }), OkOut),
  delete: call(ById, OkOut),
  exportText: call(
    z.object({
      id: Id,
      format: z.enum(["markdown", "text", "csv"]),
      parts: z.array(ExportPart).min(1),
      language: ExportLanguage,
    }),
    orRefusal(z.object({ text: z.string(), filename: z.string() })),
  ),
  exportPdf: call(
    z.object({
      id: Id,
      parts: z.array(ExportPart).min(1),
      layout: PdfLayout.default("report"),
      language: ExportLanguage,
      unbranded: z.boolean().optional(),
    }),
    orRefusal(z.object({ jobId: z.string() })),
  ),
  exportSlides: call(
    z.object({ id: Id, parts: z.array(ExportPart).min(1), language: ExportLanguage, unbranded: z.boolean().optional() }),
    orRefusal(z.object({ jobId: z.string() })),
  ),
  exportStatus: call(
    z.object({ jobId: z.string() }),
    orRefusal(
      z.object({
        status: z.enum(["queued", "running", "done", "failed"]),
        url: UrlText.nullable(),
        filename: z.string().optional(),
      }),
    ),
  ),
  followUp: call(ById, orRefusal(FollowUpDraft)),
  sendFollowUp: call(z.object({ id: Id, subject: FollowUpSubject, body: FollowUpBody }), orRefusal(FollowUpSent)),
  followUpDelivery: call(
    z.object({ id: Id, sendId: z.string().regex(/^[A-Za-z0-9_-]{1,100}$/) }),
    orRefusal(FollowUpDelivery),
  ),
  addActionItemsToTodos: call(z.object({ id: Id, indexes: z.array(z.int().min(0)).min(1) }), OkOut),
  highlight: call(Since, orRefusal(z.object({ points: z.array(z.string()) }))),
  eventsSoFar: call(Since, orRefusal(z.object({ events: z.array(HeardEventUpdate) }))),
};
