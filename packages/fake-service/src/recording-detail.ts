// A recording's full detail as `recordings.get` answers it, for tests and benchmarks to fill the
// fake with: a finished meeting with nothing in it yet, and whatever the caller gives over it.
import type { RecordingDetail } from "@zuvo/contract";

export function recordingDetail(over: Partial<RecordingDetail> = {}): RecordingDetail {
  return {
    id: "0190a6c2-4b1e-7000-8000-000000000001",
    title: "Recording",
    kind: "meeting",
    status: "ready",
    recordedAt: new Date(Date.UTC(2026, 0, 5, 9)),
    durationMs: 0,
    organizationId: null,
    placeName: null,
    place: null,
    fresh: false,
    language: "en",
    error: null,
    transcript: [],
    liveTranscript: [],
    speakerNames: {},
    merges: [],
    me: null,
    yourNotes: "",
    notesMarkdown: null,
    summaryMarkdown: null,
    summaryShape: "auto",
    actionItems: [],
    events: [],
    placeId: null,
    eventId: null,
    runs: [],
    versions: 0,
    mood: null,
    ...over,
  };
}
