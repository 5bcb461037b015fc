// Requests to start line selection on a recording's transcript ("Change who spoke" from the
// speakers panel or the page's menu), picked up by the transcript when it shows.
const pending = new Set<string>();
const listeners = new Set<() => void>();

/** Asks the recording's transcript to start line selection with nothing ticked. */
export function startLineSelection(recordingId: string): void {
  pending.add(recordingId);
  for (const l of [...listeners]) l();
}

/** Takes a pending request for the recording, if there is one. */
export function takeLineSelection(recordingId: string): boolean {
  return pending.delete(recordingId);
}

export function subscribeLineSelection(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
