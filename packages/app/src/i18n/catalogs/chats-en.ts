// English texts of the assistant's chats: the answers, the chat page, chat files and the side panel.
import type { Catalog } from "../catalog";
import { addTexts } from "../translator";
import { plural } from "../format";

export const chatsEn = {
  answerErrors: {
    allowance: "You've used today's assistant allowance. It's back tomorrow.",
    rate: "That's a lot of questions for one hour. Try again a little later.",
    cut_off: "This answer was cut off. Ask again.",
    too_long: "That took too long, so it stopped here. Ask again to carry on.",
  },
  liveAsk: {
    mode: "Mode",
    note: "Note",
    ask: "Ask",
    askAboutIt: "Ask about it",
    placeholderWords: "Ask about these words, or just send",
    placeholderRecording: "Ask about this recording so far",
    placeholderAll: "Ask about your recordings",
    askingAbout: "Asking about",
    dropWords: "Don't ask about these words",
    stillAnswering: "Still answering. Your words are in the box for when it's done.",
  },
  chats: {
    threadTitle: "Asked about this recording",
    openInAssistant: "Open in Assistant",
    closeThread: "Close",
    missingTitle: "This chat isn't here",
    missingText: "It may have been deleted.",
    backHome: "Back to Home",
    loadFailed: "Couldn't load this chat.",
    tryAgain: "Try again",
    askLabel: "Ask the assistant",
    askPlaceholder: "Ask anything",
    answering: "Answering…",
    send: "Send",
    stop: "Stop",
    options: "Chat options",
    rename: "Rename",
    nameField: "The chat's name",
    save: "Save",
    cancel: "Cancel",
    delete: "Delete",
    deleted: "Chat deleted",
    undo: "Undo",
    changeFailed: "Couldn't change the chat. Try again.",
    about: (title: string) => `About ${title}`,
    notAbout: (title: string) => `Not about ${title}`,
    askEverything: "Ask about everything",
    askThisOne: "Ask about this one",
    attach: "Attach a file",
    newChat: "New chat",
    you: "You",
    turns: "The chat",
    chip: (title: string, value: string) => `${title}: ${value}`,
    removeChip: (name: string) => `Remove ${name}`,
    onThisRecording: "On this recording",
  },
  feedback: {
    whatWentWrong: "What went wrong?",
    wrong: "Wrong",
    missed: "Missed something",
    notMine: "Not from my recordings",
    tooLong: "Too long",
    tooShort: "Too short",
    other: "Something else",
    note: "Tell us more (optional)",
    shareAnswer: "Include this answer so the team can see what went wrong",
    shareSummary: "Include this summary so the team can see what went wrong",
    send: "Send feedback",
    thanks: "Thanks. This helps us make it better.",
    failed: "Couldn't save your feedback. Try again.",
  },
  chatFiles: {
    couldntAttach: "Couldn't attach it",
    wrongType: "Attach a PDF, a Word document, or a text or Markdown file",
    tooBig: "A file can be up to 20 MB",
    checkConnection: "Check the connection and try again.",
    reading: "Reading…",
    read: "Read",
    pages: (n: number) => plural("en", n, { one: "# page", other: "# pages" }),
    noText: "There's no text to read in it (a scan?)",
    tooLong: "It's too long: about 600 pages at most",
    unreadable: "Couldn't read this file",
    remove: (name: string) => `Remove ${name}`,
    uploading: "Attaching…",
  },
};

/** The namespaces of the chats' English texts, which come with the chunks that show them. */
export const chatTexts: Catalog = chatsEn;

/** Adds the chats' English texts; each module that names their keys calls it in its body. */
export function addChatTexts(): void {
  addTexts("en", chatTexts);
}
