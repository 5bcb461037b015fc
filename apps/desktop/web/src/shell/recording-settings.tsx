// The settings section "Recording" (this computer): whether meetings are noticed, quiet during a
// Focus mode, and the apps never asked for. The record lives in the native settings.json; the tray
// and the prompt window change it too, and each change arrives as `meeting:settings`.
import { Row, RowSkeleton, type SettingsSectionSpec } from "@zuvo/app";
import { Microphone } from "@zuvo/icons";
import { Switch } from "@zuvo/ui";
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { Bridge, Settings } from "../bridge";
import { MEETING_SETTINGS_UNREADABLE } from "../bridge/failures";

export const NOT_SAVED = "Not saved. Try again";
export const ONLY_IN_DESKTOP = "Only in the desktop app.";

export type MeetingSettingsBridge = Pick<Bridge, "meetingSettings" | "setMeetingSettings" | "onMeetingSettings">;

export interface MeetingSettingsView {
  state: "loading" | "failed" | "ready";
  shown: Settings | null;
  error: string | null;
}

/**
 * The shown record and its saves. A change shows at once and sends the whole shown record with it;
 * only the answer to the newest save replaces what is shown, so two quick changes both reach the
 * file and an older answer never undoes a newer change. When the newest save fails, the last
 * record the native side confirmed (a read, an answer or an event) is shown again.
 */
export class MeetingSettingsModel {
  private view: MeetingSettingsView = { state: "loading", shown: null, error: null };
  private confirmed: Settings | null = null;
  private newest = 0;
  private pending = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly bridge: MeetingSettingsBridge) {}

  get = (): MeetingSettingsView => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(view: Partial<MeetingSettingsView>) {
    this.view = { ...this.view, ...view };
    for (const l of [...this.listeners]) l();
  }

  /** Reads the record and follows changes made elsewhere; answers the stop. */
  start(): () => void {
    let live = true;
    let off: (() => unknown) | null = null;
    void this.bridge
      .onMeetingSettings((settings) => {
        this.confirmed = settings;
        if (this.pending === 0) this.set({ state: "ready", shown: settings });
      })
      .then(
        (unsubscribe) => (live ? (off = unsubscribe) : void unsubscribe()),
        () => undefined,
      );
    this.bridge.meetingSettings().then(
      (settings) => {
        if (!live) return;
        this.confirmed ??= settings;
        if (this.view.shown === null) this.set({ state: "ready", shown: settings });
      },
      () => {
        if (live && this.view.shown === null) this.set({ state: "failed" });
      },
    );
    return () => {
      live = false;
      void off?.();
    };
  }

  change<K extends "detectMeetings" | "respectFocus">(field: K, value: Settings[K]): Promise<void> {
    const shown = this.view.shown;
    if (!shown) return Promise.resolve();
    const next: Settings = { ...shown, [field]: value };
    const save = ++this.newest;
    this.pending++;
    this.set({ shown: next, error: null });
    return this.bridge.setMeetingSettings(next).then(
      (answer) => {
        this.pending--;
        this.confirmed = answer;
        if (save === this.newest) this.set({ shown: answer });
      },
      () => {
        this.pending--;
        if (save !== this.newest) return;
        this.set({ shown: this.confirmed ?? shown, error: NOT_SAVED });
      },
    );
  }
}

function Meetings({ bridge }: { bridge: MeetingSettingsBridge }) {
  const model = useMemo(() => new MeetingSettingsModel(bridge), [bridge]);
  useEffect(() => model.start(), [model]);
  const view = useSyncExternalStore(model.subscribe, model.get);
  if (view.state === "loading") {
    return (
      <div aria-hidden="true">
        <RowSkeleton />
        <RowSkeleton />
      </div>
    );
  }
  if (view.state === "failed" || !view.shown) {
    return (
      <p role="alert" className="m-0 px-3 py-2.5 text-body text-soft">
        {MEETING_SETTINGS_UNREADABLE}
      </p>
    );
  }
  const s = view.shown;
  return (
    <>
      <Row id="detect-meetings" label="Notice meetings" hint="Ask to record when your microphone is in use by a call" error={view.error}>
        <Switch checked={s.detectMeetings} label="Notice meetings" onChange={(v) => void model.change("detectMeetings", v)} />
      </Row>
      <Row id="respect-focus" label="Quiet during Focus" hint="Don't ask while a Focus mode is on">
        <Switch checked={s.respectFocus} disabled={!s.detectMeetings} label="Quiet during Focus" onChange={(v) => void model.change("respectFocus", v)} />
      </Row>
      <Row id="ignored-apps" label="Never ask for" hint="Apps you told it to ignore">
        <span className="max-w-[50%] text-end text-meta text-soft">{s.ignoredApps.length > 0 ? s.ignoredApps.map((a) => a.name).join(", ") : "None"}</span>
      </Row>
    </>
  );
}

function RecordingSection({ bridge, inShell }: { bridge: MeetingSettingsBridge; inShell: () => boolean }) {
  return (
    <section className="mb-6" lang="en" dir="ltr">
      <h3 className="m-0 text-label font-medium text-fg">Meetings</h3>
      <p className="m-0 mt-0.5 text-meta text-soft">When a call starts in another app, Zuvo asks whether to record it.</p>
      <div className="mt-2 divide-y divide-line rounded-card border border-line">
        {inShell() ? <Meetings bridge={bridge} /> : <p className="m-0 px-3 py-2.5 text-body text-soft">{ONLY_IN_DESKTOP}</p>}
      </div>
    </section>
  );
}

/** The section as the shared application's settings list it. */
export function recordingSection(bridge: MeetingSettingsBridge, inShell: () => boolean): SettingsSectionSpec {
  return {
    id: "recording",
    title: "Recording",
    group: "This computer",
    icon: Microphone,
    keywords: ["meeting", "call", "zoom", "detect", "microphone"],
    rows: [
      { id: "detect-meetings", label: "Notice meetings", keywords: ["meeting detection", "call", "prompt"] },
      { id: "respect-focus", label: "Quiet during Focus", keywords: ["do not disturb", "focus"] },
      { id: "ignored-apps", label: "Never ask for", keywords: ["ignore", "apps"] },
    ],
    Content: () => <RecordingSection bridge={bridge} inShell={inShell} />,
  };
}
