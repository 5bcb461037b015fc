// Pieces the ask boxes share: the round send button and Enter-to-send in their text field.
import { ArrowUp } from "@zuvo/icons";
import { cn } from "@zuvo/ui";
import type { KeyboardEvent } from "react";
import { useTranslator } from "../i18n/react";

/** Enter sends (Shift+Enter makes a new line; nothing is sent while an input method composes). */
export function sendOnEnter(send: () => void) {
  return (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      send();
    }
  };
}

/** The form's submit button, greyed out while the question is blank. */
export function AskSendButton({ blank }: { blank: boolean }) {
  const t = useTranslator();
  return (
    <button
      type="submit"
      aria-label={t("home.ask")}
      title={t("home.ask")}
      disabled={blank}
      className={cn("press flex size-9 items-center justify-center rounded-full", blank ? "bg-chip text-muted" : "bg-primary text-on-primary shadow-primary")}
    >
      <ArrowUp />
    </button>
  );
}
