// Whether the next recording takes the computer's sound too: the start dialog's "Source" switch,
// remembered in local storage.
import type { LiveAdapter } from "../platform";

export const RECORD_MEETING_KEY = "zuvo:record-meeting";

/** Whether the adapter can record a second sound besides the microphone (the computer's, or a tab's). */
export function offersSound(live: LiveAdapter | undefined): boolean {
  const sound = live?.meetingSound?.();
  return sound === "computer" || sound === "tab";
}

/** The stored choice; absent or unreadable means the default, which is on wherever the adapter offers the sound. */
export function storedMeetingChoice(live: LiveAdapter | undefined): boolean {
  if (!offersSound(live)) return false;
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(RECORD_MEETING_KEY);
  } catch {
    // storage refused: the default
  }
  if (stored === "0") return false;
  return true;
}

export function storeMeetingChoice(meeting: boolean): void {
  try {
    localStorage.setItem(RECORD_MEETING_KEY, meeting ? "1" : "0");
  } catch {
    // a choice that cannot be kept still applies to this start
  }
}
