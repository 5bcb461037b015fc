// The ask box at the foot of the recording page: a question about this recording or about all
// the user's recordings, typed, dictated or a recipe's, and files for the page's chat. The page
// decides which chat they go to; where it can't ask, the text stays.
import { Paperclip } from "@zuvo/icons";
import { cn } from "@zuvo/ui";
import { useId, useRef, useState } from "react";
import { recordingAskOptions, type RecordingAbout } from "../../assistant/ask-choices";
import { ChatFileInput, ChatFiles } from "../../assistant/composer";
import { RecipesMenu } from "../../assistant/recipes-menu";
import type { AskOptions } from "../../home/assistant-port";
import { ErrorBoundary } from "../../failure/boundary";
import { AskSendButton, sendOnEnter } from "../../home/ask-controls";
import { DictationButton, useDictation } from "../../home/dictation-control";
import type { Recipe } from "../../home/logic";
import { useTranslator } from "../../i18n/react";
import { usePlatform } from "../../platform";
import { addActionsTexts } from "../../i18n/catalogs/actions-en";
import { addChatTexts } from "../../i18n/catalogs/chats-en";

addActionsTexts();
addChatTexts();

export interface RecordingComposerProps {
  recordingId: string;
  /** The recording's workspace (null: the personal space): the scope of a question about it. */
  organizationId?: string | null;
  /** The page's chat, whose files show above the text; null before it has one. */
  chatId?: string | null;
  /** Hands a question to the page's chat; false when it wasn't taken. */
  onAsk?: (text: string, options: AskOptions) => boolean;
  /** Attaches picked files to the page's chat. */
  onAttach?: (files: File[]) => void;
}

export function RecordingComposer(props: RecordingComposerProps) {
  return (
    <ErrorBoundary name="recording.composer">
      <Composer {...props} />
    </ErrorBoundary>
  );
}

function Composer({ recordingId, organizationId = null, chatId = null, onAsk, onAttach }: RecordingComposerProps) {
  const t = useTranslator();
  const platform = usePlatform();
  const [text, setText] = useState("");
  const [about, setAbout] = useState<RecordingAbout>("this");
  const picker = useRef<HTMLInputElement>(null);
  const dictated = useRef(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const dictation = useDictation(setText, () => (dictated.current = true), field);
  const switchLabel = useId();

  const ask = (question: string, recipe?: Recipe): boolean => {
    if (question.trim() === "" || !onAsk) return false;
    void dictation.stop();
    const recording = { id: recordingId, organizationId };
    return onAsk(question, recordingAskOptions(recording, about, !recipe && dictated.current, recipe));
  };
  const submit = () => {
    if (!ask(text)) return;
    setText("");
    dictated.current = false;
  };
  // a recipe asks its prompt at once and leaves the typed text where it is
  const run = (recipe: Recipe) => void ask(recipe.prompt, recipe);

  const options: Array<[RecordingAbout, string, string]> = [
    ["this", t("recordingActions.thisShort"), t("recordingActions.thisRecording")],
    ["all", t("recordingActions.allShort"), t("recordingActions.allRecordings")],
  ];
  const placeholder =
    dictation.state === "listening" ? t("home.listening") : about === "this" ? t("recordingActions.askThisPlaceholder") : t("recordingActions.askAllPlaceholder");
  const blank = text.trim() === "";
  return (
    <form
      data-recording-composer=""
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      className="flex flex-col gap-2 rounded-card bg-card p-3 shadow-card"
    >
      {chatId ? <ChatFiles chatId={chatId} /> : null}
      <textarea
        ref={field}
        aria-label={t("recordingActions.askLabel")}
        placeholder={placeholder}
        value={text}
        rows={2}
        dir="auto"
        onChange={(e) => {
          setText(e.target.value);
          if (e.target.value === "") dictated.current = false;
        }}
        onKeyDown={sendOnEnter(submit)}
        className="w-full resize-none bg-transparent text-body outline-none placeholder:text-muted"
      />
      <div className="flex items-center gap-2">
        <span id={switchLabel} className="sr-only">
          {t("recordingActions.askAbout")}
        </span>
        <div role="radiogroup" aria-labelledby={switchLabel} className="flex rounded-pill bg-chip p-[3px]" data-ask-about={about}>
          {options.map(([value, short, full]) => (
            <button
              key={value}
              type="button"
              role="radio"
              aria-checked={about === value}
              aria-label={full}
              title={full}
              onClick={() => setAbout(value)}
              className={cn("press h-7 rounded-pill px-3 text-meta", about === value ? "bg-card font-medium text-fg shadow-quiet" : "text-soft hover:text-fg")}
            >
              {short}
            </button>
          ))}
        </div>
        {onAttach ? (
          <>
            <button
              type="button"
              aria-label={t("chats.attach")}
              title={t("chats.attach")}
              onClick={() => picker.current?.click()}
              className="press flex size-8 items-center justify-center rounded-full text-soft hover:bg-hover hover:text-fg"
            >
              <Paperclip />
            </button>
            <ChatFileInput picker={picker} onFiles={onAttach} data-recording-file-input="" />
          </>
        ) : null}
        <RecipesMenu aboutRecording onRun={run} />
        <div className="flex-1" />
        {platform.dictation ? <DictationButton dictation={dictation} /> : null}
        <AskSendButton blank={blank} />
      </div>
    </form>
  );
}
