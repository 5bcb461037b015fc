// A recording handed to the recordings list by "Merge with…" on a recording page: the list
// takes it when it opens and starts picking with it picked.
let handed: string | null = null;

export function handRecordingToMerge(id: string): void {
  handed = id;
}

/** The handed recording id, once. */
export function takeHandedRecording(): string | null {
  const id = handed;
  handed = null;
  return id;
}
