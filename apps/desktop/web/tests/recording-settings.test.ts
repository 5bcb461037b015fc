// The desktop's "Recording" settings: the shown record and its saves against a scripted bridge.
import { describe, expect, it } from "vitest";
import type { Settings } from "../src/bridge";
import { MeetingSettingsModel, NOT_SAVED, type MeetingSettingsBridge } from "../src/shell/recording-settings";

const BASE: Settings = { detectMeetings: true, respectFocus: true, ignoredApps: [{ id: "a", name: "Tuner" }] as Settings["ignoredApps"], alwaysAskApps: [] };

function scripted() {
  const saves: Array<{ sent: Settings; resolve: (s: Settings) => void; reject: (e: unknown) => void }> = [];
  let emit: (s: Settings) => void = () => {};
  const bridge: MeetingSettingsBridge = {
    meetingSettings: async () => BASE,
    setMeetingSettings: (sent: Settings) => new Promise<Settings>((resolve, reject) => saves.push({ sent, resolve, reject })),
    onMeetingSettings: async (handler: (s: Settings) => void) => {
      emit = handler;
      return async () => {};
    },
  } as MeetingSettingsBridge;
  return { bridge, saves, emit: (s: Settings) => emit(s) };
}

async function ready(bridge: MeetingSettingsBridge) {
  const model = new MeetingSettingsModel(bridge);
  model.start();
  await new Promise((r) => setTimeout(r, 0));
  expect(model.get().state).toBe("ready");
  return model;
}

describe("meeting settings saves", () => {
  it("sends both of two quick changes, and an older answer never undoes the newer change", async () => {
    const { bridge, saves } = scripted();
    const model = await ready(bridge);
    const first = model.change("detectMeetings", false);
    const second = model.change("respectFocus", false);
    expect(saves.map((s) => [s.sent.detectMeetings, s.sent.respectFocus])).toEqual([
      [false, true],
      [false, false],
    ]);
    expect(saves[1]!.sent.ignoredApps).toEqual(BASE.ignoredApps);
    saves[0]!.resolve(saves[0]!.sent);
    await first;
    expect(model.get().shown).toMatchObject({ detectMeetings: false, respectFocus: false });
    saves[1]!.resolve(saves[1]!.sent);
    await second;
    expect(model.get().shown).toMatchObject({ detectMeetings: false, respectFocus: false });
    expect(model.get().error).toBeNull();
  });

  it("shows the last confirmed record and the message when the newest save fails", async () => {
    const { bridge, saves } = scripted();
    const model = await ready(bridge);
    const first = model.change("detectMeetings", false);
    const second = model.change("respectFocus", false);
    saves[0]!.resolve(saves[0]!.sent); // the native side took the first change
    await first;
    saves[1]!.reject(new Error("disk full"));
    await second;
    expect(model.get().shown).toMatchObject({ detectMeetings: false, respectFocus: true });
    expect(model.get().error).toBe(NOT_SAVED);
  });

  it("turns a failed switch back, and an older failure leaves a newer change alone", async () => {
    const { bridge, saves } = scripted();
    const model = await ready(bridge);
    const first = model.change("detectMeetings", false);
    expect(model.get().shown?.detectMeetings).toBe(false);
    const second = model.change("respectFocus", false);
    saves[0]!.reject(new Error("gone"));
    await first;
    expect(model.get()).toMatchObject({ shown: { detectMeetings: false, respectFocus: false }, error: null });
    saves[1]!.reject(new Error("gone"));
    await second;
    expect(model.get()).toMatchObject({ shown: { detectMeetings: true, respectFocus: true }, error: NOT_SAVED });
  });

  it("follows changes made elsewhere, but not over a save under way", async () => {
    const { bridge, saves, emit } = scripted();
    const model = await ready(bridge);
    emit({ ...BASE, ignoredApps: [] });
    expect(model.get().shown?.ignoredApps).toEqual([]);
    const save = model.change("detectMeetings", false);
    emit({ ...BASE, ignoredApps: [] }); // an older record arrives while the save runs
    expect(model.get().shown?.detectMeetings).toBe(false);
    saves[0]!.resolve(saves[0]!.sent);
    await save;
    expect(model.get().shown?.detectMeetings).toBe(false);
  });

  it("says when the record can't be read", async () => {
    const { bridge } = scripted();
    const model = new MeetingSettingsModel({ ...bridge, meetingSettings: async () => Promise.reject(new Error("no")) });
    model.start();
    await new Promise((r) => setTimeout(r, 0));
    expect(model.get().state).toBe("failed");
  });
});
