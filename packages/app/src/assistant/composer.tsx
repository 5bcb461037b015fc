// The ask box at the foot of a chat: a question for the chat (or the answer stopped while one
// comes), files attached to it (picked or dropped), whether the next question is tied to the
// chat's recording, the scope it asks within and the recipes it can run.
import { dataOr, useCachedData } from "@zuvo/api-client";
import type { ChatFile } from "@zuvo/contract";
import { ArrowUp, Check, Paperclip, Plus, Stop, X } from "@zuvo/icons";
import { cn, showToast } from "@zuvo/ui";
import { useRef, useState, type RefObject } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { WORKSPACES_KEY } from "../frame/workspace";
import { sendOnEnter } from "../home/ask-controls";
import type { Recipe } from "../home/logic";
import { useTranslator } from "../i18n/react";
import { describeRefusal, type Translator } from "../i18n/translator";
import { chatAskOptions, DEFAULT_CHOICE, scopeChoice, type ScopeChoice } from "./ask-choices";
import { useAssistantChats } from "./context";
import { MENU_GROUP, MENU_ITEM, MenuButton } from "./menu-button";
import { RecipesMenu } from "./recipes-menu";
import { CHAT_FILE_TYPES, filesKey, type AskScopeInput, type FileProblem } from "./store";
import { addChatTexts } from "../i18n/catalogs/chats-en";

addChatTexts();

/** What the file pickers of chats offer: the types a chat takes, by extension and by type. */
export const CHAT_FILE_ACCEPT = [...Object.keys(CHAT_FILE_TYPES).map((e) => `.${e}`), ...new Set(Object.values(CHAT_FILE_TYPES))].join(",");

/** The hidden picker of files for a chat, opened through `picker`; each pick is handed on whole
 * and the picker emptied, so that the same file can be picked again. */
export function ChatFileInput({ picker, onFiles, ...data }: { picker: RefObject<HTMLInputElement | null>; onFiles: (files: File[]) => void } & Record<`data-${string}`, string>) {
  return (
    <input
      ref={picker}
      type="file"
      multiple
      hidden
      accept={CHAT_FILE_ACCEPT}
      {...data}
      onChange={(e) => {
        const files = Array.from(e.target.files ?? []);
        e.target.value = "";
        onFiles(files);
      }}
    />
  );
}

/** Tells the user why a file didn't make it. */
export function fileProblemToast(t: Translator, name: string, problem: FileProblem): void {
  const title = t("chatFiles.couldntAttach");
  switch (problem.kind) {
    case "refused":
      return void showToast({ tone: "error", title, body: t(`chatFiles.${problem.key}`) });
    case "failed":
      return void showToast({ tone: "error", title, body: describeRefusal(problem.refusal) });
    case "offline":
      return void showToast({ tone: "error", title, body: t("chatFiles.checkConnection") });
    case "unreadable":
      return void showToast({
        tone: "error",
        title: name,
        body: t(problem.error === "no_text" ? "chatFiles.noText" : problem.error === "too_long" ? "chatFiles.tooLong" : "chatFiles.unreadable"),
      });
  }
}

function fileState(t: Translator, file: { state: string; pages?: number | null; error?: string | null }): string {
  if (file.state === "uploading") return t("chatFiles.uploading");
  if (file.state === "reading") return t("chatFiles.reading");
  if (file.state === "ready") return file.pages ? t("chatFiles.pages", file.pages) : t("chatFiles.read");
  if (file.error === "no_text") return t("chatFiles.noText");
  if (file.error === "too_long") return t("chatFiles.tooLong");
  return t("chatFiles.unreadable");
}

/** The chat's files: those stored and those still on their way, each with its state and remove button. */
export function ChatFiles({ chatId }: { chatId: string }) {
  const t = useTranslator();
  const store = useAssistantChats();
  const { result } = useCachedData<ChatFile[]>(filesKey(chatId), (c) => c.assistant.files({ chatId }) as Promise<ChatFile[]>);
  if (!store) return null;
  const local = store.localFiles(chatId);
  const stored = (result.state === "ready" ? result.data : []).filter((f) => !store.fileRemoved(f.id) && !local.some((l) => l.id === f.id));
  const all = [...stored.map((f) => ({ id: f.id, name: f.name, line: fileState(t, f) })), ...local.map((f) => ({ id: f.id, name: f.name, line: fileState(t, f) }))];
  if (all.length === 0) return null;
  return (
    <ul className="m-0 flex list-none flex-wrap gap-2 p-0" data-chat-files="">
      {all.map((f) => (
        <li key={f.id} className="flex items-center gap-2 rounded-pill bg-chip py-1 ps-3 pe-1 text-meta" data-chat-file={f.name}>
          <span className="max-w-[14rem] truncate" dir="auto">
            {f.name}
          </span>
          <span className="text-soft">{f.line}</span>
          <button
            type="button"
            aria-label={t("chatFiles.remove", f.name)}
            title={t("chatFiles.remove", f.name)}
            className="press flex size-6 items-center justify-center rounded-full hover:bg-hover"
            onClick={() =>
              void store.detach(chatId, f.id).then((problem) => {
                if (problem) showToast({ tone: "error", title: t("chatFiles.couldntAttach"), body: problem === "offline" ? t("chatFiles.checkConnection") : describeRefusal(problem) });
              })
            }
          >
            <X size={12} />
          </button>
        </li>
      ))}
    </ul>
  );
}

export interface ChatComposerProps {
  chatId: string;
  /** The chat's recording, when it is about one. */
  recording?: { id: string; title: string } | null;
  scope?: AskScopeInput;
  /** Renders the "About <recording>" link. */
  recordingLink?: (recording: { id: string; title: string }) => React.ReactNode;
  autoFocus?: boolean;
}

export function ChatComposer(props: ChatComposerProps) {
  return (
    <ErrorBoundary name="chat.composer">
      <Composer {...props} />
    </ErrorBoundary>
  );
}

function Composer({ chatId, recording, scope, recordingLink, autoFocus }: ChatComposerProps) {
  const t = useTranslator();
  const store = useAssistantChats();
  const [text, setText] = useState("");
  const [tied, setTied] = useState(true);
  // what the pickers were set to here; until then they stand on the chat's stored scope
  const [picked, setPicked] = useState<ScopeChoice | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const busy = store?.streaming(chatId) ?? false;
  const blank = text.trim() === "";
  const choice = picked ?? (scope ? scopeChoice(scope) : null);
  const shown = choice ?? DEFAULT_CHOICE;
  const context = { recordingId: recording?.id ?? null, tied, choice };

  const submit = () => {
    if (!store || busy || blank) return;
    if (store.askIn(chatId, text, chatAskOptions(context))) setText("");
  };
  // a recipe asks its prompt at once and leaves the typed text where it is
  const run = (recipe: Recipe) => {
    if (!store || busy) return;
    store.askIn(chatId, recipe.prompt, chatAskOptions(context, recipe));
  };
  const attach = (files: File[]) => store?.attach(chatId, files, (name, problem) => fileProblemToast(t, name, problem));

  return (
    <form
      data-chat-composer={chatId}
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes("Files")) e.preventDefault();
      }}
      onDrop={(e) => {
        if (e.dataTransfer.files.length === 0) return;
        e.preventDefault();
        attach(Array.from(e.dataTransfer.files));
      }}
      className="flex flex-col gap-2 rounded-card bg-card p-3 shadow-card"
    >
      {recording ? (
        <p className="m-0 flex flex-wrap items-center gap-2 text-meta text-soft" data-chat-about={tied ? "this" : "all"}>
          {tied ? (recordingLink ? recordingLink(recording) : t("chats.about", recording.title)) : t("chats.notAbout", recording.title)}
          <button type="button" className="press rounded-pill bg-chip px-2 py-0.5 text-fg" onClick={() => setTied((v) => !v)}>
            {tied ? t("chats.askEverything") : t("chats.askThisOne")}
          </button>
        </p>
      ) : null}
      <ChatFiles chatId={chatId} />
      <textarea
        aria-label={t("chats.askLabel")}
        placeholder={busy ? t("chats.answering") : t("chats.askPlaceholder")}
        value={text}
        rows={2}
        dir="auto"
        autoFocus={autoFocus}
        data-chat-ask=""
        onChange={(e) => setText(e.target.value)}
        onKeyDown={sendOnEnter(submit)}
        className="w-full resize-none bg-transparent text-body outline-none placeholder:text-muted"
      />
      <ScopeChips choice={shown} onChange={setPicked} />
      <div className="flex items-center gap-2">
        <MoreMenu choice={shown} onChange={setPicked} onAttach={() => picker.current?.click()} />
        <RecipesMenu aboutRecording={recording !== null && recording !== undefined} disabled={busy} onRun={run} />
        <ChatFileInput picker={picker} onFiles={attach} data-chat-file-input="" />
        <div className="flex-1" />
        {busy ? (
          <button
            type="button"
            aria-label={t("chats.stop")}
            title={t("chats.stop")}
            onClick={() => store?.stop(chatId)}
            className="press flex size-9 items-center justify-center rounded-full bg-fg text-card"
          >
            <Stop />
          </button>
        ) : (
          <button
            type="submit"
            aria-label={t("chats.send")}
            title={t("chats.send")}
            disabled={blank}
            className={cn("press flex size-9 items-center justify-center rounded-full", blank ? "bg-chip text-muted" : "bg-primary text-on-primary shadow-primary")}
          >
            <ArrowUp />
          </button>
        )}
      </div>
    </form>
  );
}

// ---- the scope pickers --------------------------------------------------------------------------

interface Choice {
  value: string;
  label: string;
  color?: string;
}

/** The two pickers' choices: "Ask about" (every recording, or one workspace) and "Recorded at". */
function useScopeChoices(): { about: Choice[]; place: Choice[] } {
  const t = useTranslator();
  const workspaces = useCachedData(WORKSPACES_KEY, (c) => c.workspaces.list({}));
  const places = useCachedData("me.places", (c) => c.me.places({}));
  const rows = dataOr(workspaces.result, []) as unknown;
  const placeRows = dataOr(places.result, []) as unknown;
  const about: Choice[] = [
    { value: "all", label: t("home.allRecordings") },
    ...(Array.isArray(rows) ? (rows as Array<{ organizationId: string | null; name: string }>) : []).map((w) => ({
      value: w.organizationId ?? "personal",
      label: w.organizationId === null ? t("shared.personal") : w.name,
    })),
  ];
  if (!about.some((c) => c.value === "personal")) about.splice(1, 0, { value: "personal", label: t("shared.personal") });
  const place: Choice[] = [
    { value: "any", label: t("home.anyPlace") },
    ...(Array.isArray(placeRows) ? (placeRows as Array<{ id: string; name: string; color?: string }>) : []).map((p) => ({
      value: p.id,
      label: p.name,
      ...(p.color ? { color: p.color.startsWith("#") ? p.color : `var(--color-place-${p.color}, ${p.color})` } : {}),
    })),
  ];
  return { about, place };
}

/** A value's label; a value the lists don't hold (yet) shows as itself. */
const labelOf = (choices: Choice[], value: string): Choice => choices.find((c) => c.value === value) ?? { value, label: value };

function Dot({ color }: { color?: string | undefined }) {
  return color ? <span aria-hidden="true" className="size-2 shrink-0 rounded-full" style={{ background: color }} /> : null;
}

/** A chip for each picker standing on a value other than its default, with its remove button. */
function ScopeChips({ choice, onChange }: { choice: ScopeChoice; onChange: (choice: ScopeChoice) => void }) {
  const t = useTranslator();
  const choices = useScopeChoices();
  const chips: Array<{ key: keyof ScopeChoice; title: string; value: Choice }> = [];
  if (choice.about !== DEFAULT_CHOICE.about) chips.push({ key: "about", title: t("home.askAbout"), value: labelOf(choices.about, choice.about) });
  if (choice.place !== DEFAULT_CHOICE.place) chips.push({ key: "place", title: t("home.recordedAt"), value: labelOf(choices.place, choice.place) });
  if (chips.length === 0) return null;
  return (
    <ul className="m-0 flex list-none flex-wrap gap-2 p-0" data-scope-chips="">
      {chips.map((chip) => {
        const name = t("chats.chip", chip.title, chip.value.label);
        return (
          <li key={chip.key} data-scope-chip={chip.key} className="flex items-center gap-1.5 rounded-pill bg-chip py-1 ps-3 pe-1 text-meta">
            <Dot color={chip.value.color} />
            <span dir="auto">{name}</span>
            <button
              type="button"
              aria-label={t("chats.removeChip", name)}
              title={t("chats.removeChip", name)}
              onClick={() => onChange({ ...choice, [chip.key]: DEFAULT_CHOICE[chip.key] })}
              className="press flex size-6 items-center justify-center rounded-full hover:bg-hover"
            >
              <X size={12} />
            </button>
          </li>
        );
      })}
    </ul>
  );
}

/** "More": attaching a file, and the two scope pickers with a check mark on each current value. */
function MoreMenu({ choice, onChange, onAttach }: { choice: ScopeChoice; onChange: (choice: ScopeChoice) => void; onAttach: () => void }) {
  const t = useTranslator();
  const choices = useScopeChoices();
  const group = (key: keyof ScopeChoice, title: string, list: Choice[], close: () => void) => (
    <div role="group" aria-label={title} data-scope-picker={key}>
      <div className={MENU_GROUP}>{title}</div>
      {list.map((c) => (
        <button
          key={c.value}
          type="button"
          role="menuitemradio"
          aria-checked={choice[key] === c.value}
          className={MENU_ITEM}
          onClick={() => {
            onChange({ ...choice, [key]: c.value });
            close();
          }}
        >
          <Dot color={c.color} />
          <span dir="auto" className="flex-1">
            {c.label}
          </span>
          {choice[key] === c.value ? <Check aria-hidden="true" /> : null}
        </button>
      ))}
    </div>
  );
  return (
    <MenuButton label={t("home.more")} icon={<Plus />}>
      {(close) => (
        <>
          <button type="button" role="menuitem" className={MENU_ITEM} onClick={() => (close(), onAttach())}>
            <Paperclip aria-hidden="true" />
            {t("chats.attach")}
          </button>
          <div className="my-1 border-t border-line" />
          {group("about", t("home.askAbout"), choices.about, close)}
          {group("place", t("home.recordedAt"), choices.place, close)}
        </>
      )}
    </MenuButton>
  );
}
