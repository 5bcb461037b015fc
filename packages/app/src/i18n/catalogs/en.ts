// English: the language every other falls back to, and whose texts other parts quote.
import type { Catalog } from "../catalog";
import { plural } from "../format";

const hours = (n: number) => plural("en", n, { one: "# hour", other: "# hours" });

const en = {
  dictation: {
    connectFailed: "Couldn't connect. Check the connection and try again.",
    noMinutes: "No minutes left this month.",
    tooMuch: "That's a lot of dictating this hour. Try again in a while.",
  },
  common: {
    close: "Close",
    cancel: "Cancel",
  },
  failure: {
    title: "Something went wrong here.",
    body: "The rest of Zuvo is fine. Try this part again.",
    frameBody: "Try again, and Zuvo starts over.",
    recordingBody: "Your recording carries on. Try this screen again.",
    retry: "Try again",
    home: "Go to Home",
    toastTitle: "Something went wrong.",
    toastBody: "Try that again.",
    toastRecording: "Your recording carries on.",
    missingTitle: "Nothing here.",
    missingBody: "This page doesn't exist, or it moved.",
    missingSetting: "This setting doesn't exist, or it moved.",
    allSettings: "Show all settings",
    recordingMissingTitle: "This recording isn't here.",
    recordingMissingBody: "It may have been deleted, or moved to a workspace you have left.",
    details: "Details",
  },
  frame: {
    sections: "Sections",
    home: "Home",
    chats: "Chats",
    recordings: "Recordings",
    calendar: "Calendar",
    todos: "To-dos",
    places: "Places",
    notifications: "Notifications",
    settings: "Settings",
    sidebar: "Recordings and folders",
    search: "Search",
    hideSidebar: "Hide sidebar",
    newRecording: "New recording",
    now: "Now",
    noRecordings: "No recordings yet. They'll gather here as you record.",
    back: "Back",
    forward: "Forward",
    breadcrumb: "Breadcrumb",
    workspace: (name: string) => `Workspace: ${name}. Switch workspace`,
    notBuilt: (name: string) => `${name} is not in this build yet.`,
  },
  live: {
    newTitle: "New recording",
    noMinutes: "No minutes left this month.",
    wordsNoMinutes: "No minutes left this month for live words. Everything is still recorded; the transcript is written when you finish.",
    wordsTooMany: "Too many live transcripts this hour. Everything is still recorded; the transcript is written when you finish.",
    micBlockedWindows:
      "Windows is blocking the microphone. Turn on “Let desktop apps access your microphone” in the settings that just opened, then start again.",
    moreTooLong: (n: number) => `This recording is ${hours(n)} long already, the longest one can be. Start a new one.`,
    importLengthLimit: (n: number) => `Files up to ${hours(n)} long can be imported.`,
    audioPreparing: "The audio is still being prepared. Try again in a minute.",
    audioUnavailable: "The audio isn't available.",
    noAudio: "This recording has no audio.",
    cantRecordThere: "You can't record in that workspace any more.",
    notAccepted: "The server didn't accept the recording.",
  },
  recording: {
    moreUploading: "Its earlier part is still uploading from here. Try again once it's up.",
    waitForNotes: "Wait until its notes are written.",
    moreFull: "This recording can't take any more. Start a new one.",
    moreBusy: "It's being recorded on another device, or its notes are being written. Try again once it's done.",
    addFileTooLong: "It's longer than the minutes you have left this month.",
  },
  settings: {
    groupComputer: "This computer",
  },
  shell: {
    minimize: "Minimize",
    maximize: "Maximize",
    restore: "Restore",
  },
  shared: {
    untitled: "Untitled recording",
    checkConnection: "Check the connection and try again.",
    personal: "Personal",
    notAvailable: "Not available yet",
    refusedForbidden: "Only owners and admins can do that",
    refusedRate: "Too many tries. Wait a moment",
    refusedGone: "It isn't there any more",
    refusedLimit: "That is over the limit",
    refusedOther: "That wasn't accepted",
    unreachable: "Couldn't reach the server",
  },
} satisfies Catalog;

export default en;
