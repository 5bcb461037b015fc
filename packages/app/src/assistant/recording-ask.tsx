// The foot of a recording page: the thread of the chat its ask box asked in, above the box.
import { useState } from "react";
import { RecordingComposer, type RecordingComposerProps } from "../recordings/actions/composer";
import { RecordingThread } from "./thread";

export function RecordingAsk(props: Omit<RecordingComposerProps, "onAsked"> & { onRewrite?: (watch: boolean) => void }) {
  const { onRewrite, ...composer } = props;
  const [chatId, setChatId] = useState<string | null>(null);
  return (
    <>
      <RecordingThread chatId={chatId} {...(onRewrite ? { onRewrite } : {})} />
      <RecordingComposer {...composer} onAsked={setChatId} />
    </>
  );
}
