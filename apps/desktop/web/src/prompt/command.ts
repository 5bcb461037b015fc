// How the prompt page reaches the native side: inside the desktop shell every command is the
// bridge's invoke itself; in a plain browser the preview stands in, so that the cards can be
// looked at with `prompt.html?card=<kind>`.
import { inDesktopShell, invoke } from "../bridge";
import type { InstalledApp, PromptCard, PromptUpdate } from "../bridge/types";

export type PromptArgs = Record<string, unknown>;

const CALL_APP: InstalledApp = { id: "us.zoom.xos", name: "Zoom" };
const BROWSER: InstalledApp = { id: "com.google.Chrome", name: "Google Chrome" };

export const SAMPLE_CARDS: Record<PromptCard["kind"], PromptCard> = {
  ask: { kind: "ask", apps: [CALL_APP, BROWSER] },
  starting: { kind: "starting", apps: [CALL_APP] },
  recording: { kind: "recording", apps: [CALL_APP] },
  failed: { kind: "failed", error: "No input device is available." },
  silent: { kind: "silent", channel: "system" },
  ended: { kind: "ended", apps: [BROWSER] },
  saved: { kind: "saved", durationMs: 2_520_000, dir: "/tmp" },
};

/** The sample card named by `?card=` ("ask" without one); null for a name without a sample. */
export function sampleCard(search: string): PromptCard | null {
  const name = new URLSearchParams(search).get("card") ?? "ask";
  return Object.hasOwn(SAMPLE_CARDS, name) ? SAMPLE_CARDS[name as PromptCard["kind"]] : null;
}

export function previewInvoke(command: string, _args?: PromptArgs): Promise<unknown> {
  if (command === "prompt_state") {
    const update: PromptUpdate = { seq: 1, card: sampleCard(location.search) };
    return Promise.resolve(update);
  }
  console.log("preview:", command);
  return Promise.resolve(null);
}

export function promptCommand(command: string, args?: PromptArgs): Promise<unknown> {
  if (!inDesktopShell()) return previewInvoke(command, args);
  return args === undefined ? invoke(command) : invoke(command, args);
}

/** Sends a command whose answer and failure (say "Nothing to record.") the page ignores. */
export function sendPrompt(command: string, args?: PromptArgs): void {
  promptCommand(command, args).catch(() => undefined);
}
