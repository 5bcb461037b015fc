// Voice typing into an ask box: the session over the adapter's `dictation` key, and its button.
import { useClient } from "@zuvo/api-client";
import { Microphone, Stop } from "@zuvo/icons";
import { cn, showToast } from "@zuvo/ui";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslator } from "../i18n/react";
import { usePlatform, useRecordingActive } from "../platform";
import { DictationSession, type DictationClient, type DictationState } from "./dictation";
import type { DictationAdapter } from "./home-screen";
import { dictatedField } from "./logic";

export interface DictationControl {
  state: DictationState;
  start(): void;
  stop(): Promise<void>;
  blocked: boolean;
}

export function useDictation(setText: (text: string) => void, onWords: () => void, field: { current: HTMLTextAreaElement | null }): DictationControl {
  const t = useTranslator();
  const platform = usePlatform();
  const client = useClient() as unknown as DictationClient;
  const adapter = platform.dictation as DictationAdapter | undefined;
  const blocked = useRecordingActive();
  const [state, setState] = useState<DictationState>("idle");
  const session = useRef<DictationSession | null>(null);
  const latest = useRef({ t, setText, onWords });
  latest.current = { t, setText, onWords };
  useEffect(() => () => void session.current?.stop(), []);
  const start = useCallback(() => {
    if (blocked) {
      showToast({ id: "dictation", title: latest.current.t("dictation.recordingHasMic") });
      return;
    }
    if (session.current) return;
    const before = field.current?.value ?? "";
    const s = new DictationSession({
      client,
      ...(adapter?.speechUrl ? { speechUrl: adapter.speechUrl } : {}),
      ...(adapter?.loadSdk ? { loadSdk: adapter.loadSdk } : {}),
      onText(kept, tail) {
        if (kept !== "" || tail !== "") latest.current.onWords();
        latest.current.setText(dictatedField(before, kept, tail));
      },
      onState: setState,
      onEnd(message) {
        if (session.current === s) session.current = null;
        if (message) showToast({ id: "dictation", tone: "error", title: latest.current.t(message) });
      },
    });
    session.current = s;
    void s.start();
  }, [adapter, blocked, client, field]);
  const stop = useCallback(() => session.current?.stop() ?? Promise.resolve(), []);
  return { state, start, stop, blocked };
}

export function DictationButton({ dictation }: { dictation: DictationControl }) {
  const t = useTranslator();
  const on = dictation.state !== "idle";
  return (
    <button
      type="button"
      data-dictation={dictation.state}
      aria-pressed={on}
      aria-label={on ? t("home.stopDictating") : t("home.dictate")}
      title={on ? t("home.stopDictating") : t("home.dictate")}
      onClick={() => (on ? void dictation.stop() : dictation.start())}
      className={cn(
        "press flex size-9 items-center justify-center rounded-full text-soft hover:bg-hover hover:text-fg",
        dictation.blocked && "opacity-40",
        on && "bg-hover text-fg",
      )}
    >
      {on ? <Stop weight="fill" /> : <Microphone />}
    </button>
  );
}
