// A small live adapter for the page's tests: the LiveAdapter shape over state the test sets,
// recording what the page asks of it.
import type { HeardPlan, Insights, OpenTurn, Turn } from "@zuvo/recorder";
import { useSyncExternalStore } from "react";
import type { LiveAdapter, LiveRecordingInfo, StartOptions } from "../src/platform";

export interface TestLiveState {
  active: boolean;
  seconds: number;
  paused: boolean;
  recordingId: string | null;
  info: LiveRecordingInfo;
  turns: readonly Turn[];
  turn: OpenTurn;
  insights: Insights | null;
  notes: readonly string[];
  heard: readonly HeardPlan[];
}

export interface TestLive extends LiveAdapter {
  state: TestLiveState;
  set(change: Partial<TestLiveState>): void;
  started: StartOptions[];
  finishes: number;
  named: Array<[string, string]>;
  /** What the next `start` does (resolve by default). */
  startResult: () => Promise<void>;
  /** What the next `finish` does (the recording's page by default). */
  finishResult: () => Promise<string>;
  /** What `nameSpeaker` answers. */
  nameResult: () => Promise<boolean>;
}

export const INFO: LiveRecordingInfo = {
  title: "New recording",
  source: "Microphone + computer sound",
  language: "Auto",
  speakerCount: 0,
  place: "Not set",
  emptyTranscript: "Listening. The words appear here as they're said.",
};

export function turn(at: string, name: string, text: string, speaker = "live-100"): Turn {
  return { speaker, who: { id: speaker, name, initial: name.slice(0, 1), known: false }, at, text };
}

export function testLive(initial: Partial<TestLiveState> = {}): TestLive {
  const listeners = new Set<() => void>();
  const subscribe = (l: () => void) => (listeners.add(l), () => void listeners.delete(l));
  const live: TestLive = {
    state: {
      active: true,
      seconds: 0,
      paused: false,
      recordingId: "0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b",
      info: INFO,
      turns: [],
      turn: { text: "", mutedFrom: 0 },
      insights: null,
      notes: [],
      heard: [],
      ...initial,
    },
    set(change) {
      live.state = { ...live.state, ...change };
      for (const l of [...listeners]) l();
    },
    started: [],
    finishes: 0,
    named: [],
    startResult: async () => {},
    finishResult: async () => `/app/recordings/${live.state.recordingId}`,
    nameResult: async () => true,
    useActive: () => useSyncExternalStore(subscribe, () => live.state.active),
    useSeconds: () => useSyncExternalStore(subscribe, () => live.state.seconds),
    usePaused: () => useSyncExternalStore(subscribe, () => live.state.paused),
    useRecordingId: () => useSyncExternalStore(subscribe, () => live.state.recordingId),
    useInfo: () => useSyncExternalStore(subscribe, () => live.state.info),
    useTranscript: () => useSyncExternalStore(subscribe, () => live.state.turns),
    useTurn: () => useSyncExternalStore(subscribe, () => live.state.turn),
    useInsights: () => useSyncExternalStore(subscribe, () => live.state.insights),
    useNotes: () => useSyncExternalStore(subscribe, () => live.state.notes),
    useHeardPlans: () => useSyncExternalStore(subscribe, () => live.state.heard),
    togglePause: () => live.set({ paused: !live.state.paused }),
    voiceLevel: () => 0.5,
    addNote: (text) => live.set({ notes: [...live.state.notes, text] }),
    nameSpeaker: async (speaker, name) => {
      live.named.push([speaker, name]);
      return live.nameResult();
    },
    meetingSound: () => "computer",
    start: async (options) => {
      live.started.push(options);
      await live.startResult();
    },
    finish: async () => {
      live.finishes += 1;
      return live.finishResult();
    },
  };
  return live;
}
