// The account's preferences as the settings sections read and change them: each change shows at
// once, sends only its own field, and on a refusal or failure puts the field back and gives the
// reason for the row.
import { useCachedData, useClient } from "@zuvo/api-client";
import type { Prefs } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { useCallback, useRef, useState } from "react";
import { describeRefusal, unreachableText } from "../../i18n/translator";

export type PrefsField = keyof Prefs;

export function usePrefs() {
  return useCachedData<Prefs>("me.prefs", (c) => c.me.prefs() as Promise<Prefs>);
}

/**
 * `save(field, value, row?)` shows the value, sends `me.savePrefs` {field: value}, and answers
 * whether it was kept. A failure restores the value from before, unless a newer change of the same
 * field went out meanwhile (the newer one decides); its reason shows under `row` (the field by default).
 */
export function usePrefsSave(set: (change: (p: Prefs) => Prefs) => void, current: () => Prefs | null) {
  const client = useClient();
  const [errors, setErrors] = useState<Record<string, string | null>>({});
  const latest = useRef(new Map<string, number>());
  const save = useCallback(
    async <K extends PrefsField>(field: K, value: Prefs[K], row: string = field, onUndo?: (previous: Prefs[K]) => void): Promise<boolean> => {
      const before = current();
      if (!before) return false;
      const previous = before[field];
      const turn = (latest.current.get(field) ?? 0) + 1;
      latest.current.set(field, turn);
      setErrors((e) => ({ ...e, [row]: null }));
      set((p) => ({ ...p, [field]: value }));
      let reason: string;
      try {
        const answer = await client.me.savePrefs({ [field]: value } as Partial<Prefs>);
        if (!isRefusal(answer)) return true;
        reason = describeRefusal(answer);
      } catch {
        reason = unreachableText();
      }
      if (latest.current.get(field) === turn) {
        set((p) => ({ ...p, [field]: previous }));
        onUndo?.(previous);
      }
      setErrors((e) => ({ ...e, [row]: reason }));
      return false;
    },
    [client, set, current],
  );
  return { save, errors, setErrors };
}
