// The desktop bridge client: wrappers of the program's commands, subscriptions to its events,
// the framework commands the pages use, and the rules for failures. Everything here needs the
// desktop shell; check inDesktopShell() before calling (outside it every call rejects).

import { createCommands, type Commands } from "./commands";
import { createEvents, type Events } from "./events";
import {
  createCurrentWindow,
  createKeyring,
  createOpener,
  type CurrentWindow,
  type Keyring,
  type Opener,
} from "./framework";
import { shellTransport, type Transport } from "./transport";

export * from "./commands";
export * from "./events";
export * from "./failures";
export * from "./format";
export * from "./framework";
export * from "./transport";
export type * from "./types";

export interface Bridge extends Commands, Events {
  transport: Transport;
  keyring: Keyring;
  opener: Opener;
  currentWindow: CurrentWindow;
}

export function createBridge(transport: Transport): Bridge {
  return {
    ...createCommands(transport),
    ...createEvents(transport),
    transport,
    keyring: createKeyring(transport),
    opener: createOpener(transport),
    currentWindow: createCurrentWindow(transport),
  };
}

// The client over the desktop shell's bridge.
export const bridge: Bridge = createBridge(shellTransport);

// The framework's invoke, for the commands that modules call directly.
export const invoke: Transport["invoke"] = (command, args, options) => shellTransport.invoke(command, args, options);

export const {
  startRecording,
  stopRecording,
  pauseRecording,
  recordingStatus,
  deviceId,
  sealRecordingKey,
  updateStatus,
  updateInstall,
  meetingSettings,
  setMeetingSettings,
  onRecorderAudio,
  onUpdateReady,
  onMeetingSettings,
  listenRecorder,
  currentWindow,
} = bridge;

export const openUrl: Opener["openUrl"] = (url, openWith) => bridge.opener.openUrl(url, openWith);
export const revealItemInDir: Opener["revealItemInDir"] = (paths) => bridge.opener.revealItemInDir(paths);
