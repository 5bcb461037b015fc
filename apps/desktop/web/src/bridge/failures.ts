// How the web half turns the native side's failures into its own errors. The wrappers pass
// rejections on unchanged; the code that calls them applies the rule that belongs to the call.

// The text shown for a failed update install: the rejection as text.
export function failureText(reason: unknown): string {
  return String(reason);
}

// For calls whose failure changes nothing: pausing, upload-state writes, opening the
// permission settings, the opener, focusing a window.
export async function ignoreFailure(call: Promise<unknown>): Promise<void> {
  try {
    await call;
  } catch {
    // Nothing to do: the events tell the truth, or the call was a courtesy.
  }
}

// A failed read answers null: a piece that cannot be read, a keyring entry that cannot be read.
export async function orNull<T>(call: Promise<T>): Promise<T | null> {
  try {
    return await call;
  } catch {
    return null;
  }
}

export const BACKUP_NOT_DELETED = "[upload] a backup wasn't deleted";

// Forgetting a settled recording folder: a failure is logged and otherwise ignored.
export async function forgetOrLog(
  call: Promise<void>,
  log: (message: string, error: unknown) => void = console.warn,
): Promise<void> {
  try {
    await call;
  } catch (error) {
    log(BACKUP_NOT_DELETED, error);
  }
}

export const MEETING_SETTINGS_UNREADABLE = "Couldn't read the meeting settings";
export const MEETING_SETTINGS_NOT_SAVED = "Not saved. Try again";

// Replaces a failure by an error with the text the user is shown; the native failure is kept as
// its cause.
export async function withFailureText<T>(call: Promise<T>, text: string): Promise<T> {
  try {
    return await call;
  } catch (cause) {
    throw new Error(text, { cause });
  }
}
