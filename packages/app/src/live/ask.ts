// Asking the assistant from the live page: about the running recording when its id is known (or
// across the recordings without one), with the words held from the transcript quoted first.
import type { PickedWords } from "./picked";
import { quoteMessage } from "./quote";

/** What the live page needs of the chat store. */
export interface LiveAskStore {
  setOpen(open: boolean): void;
  askAbout(text: string, recordingId: string): boolean;
  ask(text: string, recordingId?: string): boolean;
}

/** The message sent: the held words quoted, a blank line and the question; or the question alone. */
export function liveQuestion(text: string, held: PickedWords | null): string {
  return held ? quoteMessage(held.lines, text.trim()) : text.trim();
}

/** Opens the panel and asks; false when there was nothing to ask or the store didn't take it. */
export function askLive(store: LiveAskStore, text: string, held: PickedWords | null, recordingId: string | null): boolean {
  const message = liveQuestion(text, held);
  if (message === "") return false;
  store.setOpen(true);
  return recordingId ? store.askAbout(message, recordingId) : store.ask(message);
}

/** The composer's placeholder in Ask mode (a key of `liveAsk`). */
export function askPlaceholderKey(held: boolean, recordingId: string | null): "placeholderWords" | "placeholderRecording" | "placeholderAll" {
  return held ? "placeholderWords" : recordingId ? "placeholderRecording" : "placeholderAll";
}
