// Saving what an export made: through the host's `saveFile` where it has one (the desktop writes
// it into the download folder), else as a browser download.
import { trafficMeter } from "@zuvo/recorder/traffic";
import type { PlatformAdapter } from "../../platform";
import type { ExportResult } from "./run";

/**
 * The file name a service gave, as a plain name: only what follows its last slash or backslash,
 * without leading full stops ("../x.md" is "x.md"); "recording" when nothing is left.
 */
export function plainName(name: string): string {
  const last = name.split(/[\\/]/).pop() ?? "";
  const plain = last.replace(/^[.\s]+/, "").trim();
  return plain === "" ? "recording" : plain;
}

export type SaveOutcome = { kind: "saved"; name: string } | { kind: "downloaded" } | { kind: "opened" };

function download(href: string, name: string): void {
  const a = document.createElement("a");
  a.href = href;
  a.download = name;
  a.rel = "noopener";
  a.click();
}

/**
 * Saves a made file. A file the service holds is fetched first; when fetching it fails, its
 * address is opened in the browser instead. Throws when the host's save fails.
 */
export async function saveResult(
  result: Extract<ExportResult, { kind: "text" | "file" }>,
  platform: Pick<PlatformAdapter, "saveFile" | "openExternal">,
  fetcher: typeof fetch = fetch,
): Promise<SaveOutcome> {
  const name = plainName(result.filename);
  if (result.kind === "text") {
    const blob = new Blob([result.text], { type: result.mime });
    if (platform.saveFile) {
      await platform.saveFile(name, blob);
      return { kind: "saved", name };
    }
    const url = URL.createObjectURL(blob);
    download(url, name);
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    return { kind: "downloaded" };
  }
  if (!platform.saveFile) {
    download(result.url, name);
    return { kind: "downloaded" };
  }
  let blob: Blob | null = null;
  try {
    const answer = await fetcher(result.url);
    if (answer.ok) {
      blob = await answer.blob();
      trafficMeter().count("files", 0, blob.size);
    }
  } catch {
    blob = null;
  }
  if (blob === null) {
    platform.openExternal?.(result.url);
    return { kind: "opened" };
  }
  await platform.saveFile(name, blob);
  return { kind: "saved", name };
}
