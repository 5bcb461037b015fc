// A chat's turns: the stored chat merged with the question being answered here. The chat page, the
// side panel and the recording page's thread all show one.
import { useCachedData, useCachePoll, type CacheValue } from "@zuvo/api-client";
import type { Chat } from "@zuvo/contract";
import { cn } from "@zuvo/ui";
import { ArrowsOutSimple, X } from "@zuvo/icons";
import { useEffect, useId, useRef } from "react";
import { ErrorBoundary } from "../failure/boundary";
import { useTranslator } from "../i18n/react";
import type { Rating } from "../feedback/rater";
import { AnswerView } from "./answer";
import { useAssistantChats } from "./context";
import { chatKey, mergeTurns, type Turn } from "./store";
import { addChatTexts } from "../i18n/catalogs/chats-en";

addChatTexts();

/** How often a chat whose stored answer still works (with nothing streaming here) is read again. */
export const WORKING_RELOAD_MS = 1_000;

/** The stored chat, read through the data cache. */
export function useStoredChat(chatId: string): { result: CacheValue<Chat>; reload: () => void } {
  const { result, reload } = useCachedData<Chat>(chatKey(chatId), (c) => c.assistant.chat({ id: chatId }) as Promise<Chat>);
  return { result, reload };
}

/** The turns to show, and whether any stored answer still works while nothing streams here. */
export function useChatTurns(chatId: string, result: CacheValue<Chat>): { turns: Turn[]; storedIds: Set<string>; waiting: boolean } {
  const store = useAssistantChats();
  const live = store?.live(chatId) ?? null;
  const stored = result.state === "ready" ? result.data.messages : [];
  const turns = mergeTurns(stored, live, store?.actionResults() ?? new Map());
  const storedIds = new Set(stored.map((m) => m.id));
  const streaming = live?.phase === "streaming";
  const waiting = !streaming && stored.some((m) => m.role === "assistant" && m.state === "working");
  useCachePoll(chatKey(chatId), waiting, WORKING_RELOAD_MS);
  return { turns, storedIds, waiting };
}

/** The most answers one `feedback.of` asks about. */
const RATINGS_AT_ONCE = 200;

/** The user's earlier ratings of the chat's stored, finished answers (the latest 200), by answer id. */
function useAnswerRatings(chatId: string, result: CacheValue<Chat>) {
  const ids = result.state === "ready" ? result.data.messages.filter((m) => m.role === "assistant" && m.state !== "working").map((m) => m.id).slice(-RATINGS_AT_ONCE) : [];
  const key = ids.length > 0 ? `feedback.of:answer:${chatId}:${ids.length}:${ids.at(-1)}` : null;
  const { result: ratings, set } = useCachedData<Array<{ targetId: string; rating: Rating }>>(key, (c) =>
    c.feedback.of({ kind: "answer", targetIds: ids }) as Promise<Array<{ targetId: string; rating: Rating }>>,
  );
  const known = ratings.state === "ready" && Array.isArray(ratings.data) ? ratings.data : ratings.state === "loading" ? null : [];
  const ratingOf = (id: string): Rating | null | undefined => (known === null ? undefined : (known.find((r) => r.targetId === id)?.rating ?? null));
  const remember = (id: string, rating: Rating | null) =>
    set((now) => [...(Array.isArray(now) ? now.filter((r) => r.targetId !== id) : []), ...(rating === null ? [] : [{ targetId: id, rating }])]);
  return { ratingOf, remember };
}

export interface ChatTurnsProps {
  chatId: string;
  result: CacheValue<Chat>;
  /** A recording's thread: rewriting its summary is watched there. */
  onRewrite?: (watch: boolean) => void;
  /** Where the view goes as turns come: to the latest (a chat), or once to the first question (a thread under a page). */
  follow?: "latest" | "first";
  className?: string;
}

export function ChatTurns({ chatId, result, onRewrite, follow = "latest", className }: ChatTurnsProps) {
  const t = useTranslator();
  const store = useAssistantChats();
  const { turns, storedIds } = useChatTurns(chatId, result);
  const { ratingOf, remember } = useAnswerRatings(chatId, result);
  const end = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLOListElement>(null);
  const last = turns.at(-1);
  const lastLength = last ? last.text.length : 0;
  useEffect(() => {
    if (follow === "latest") end.current?.scrollIntoView?.({ block: "end" });
  }, [follow, turns.length, lastLength]);
  const hasQuestion = turns.some((turn) => turn.role === "user");
  const broughtIntoView = useRef(false);
  useEffect(() => {
    if (follow !== "first" || !hasQuestion || broughtIntoView.current) return;
    broughtIntoView.current = true;
    list.current?.querySelector('[data-turn="user"]')?.scrollIntoView?.({ block: "nearest" });
  }, [follow, hasQuestion]);
  const live = store?.live(chatId) ?? null;
  return (
    <ErrorBoundary name="chat.turns">
      <ol ref={list} className={cn("m-0 flex list-none flex-col gap-5 p-0", className)} aria-label={t("chats.turns")} data-chat-turns={chatId}>
        {turns.map((turn, i) =>
          turn.role === "user" ? (
            <li key={turn.id} data-turn="user" className="animate-rise self-end rounded-card bg-chip px-4 py-2 text-body" dir="auto">
              {turn.text}
            </li>
          ) : (
            <li key={turn.id} data-turn="assistant" className="animate-rise">
              <AnswerView
                answer={turn}
                stored={storedIds.has(turn.id)}
                question={turns[i - 1]?.role === "user" ? turns[i - 1]!.text : null}
                rating={ratingOf(turn.id)}
                onRated={(rating) => remember(turn.id, rating)}
                {...(onRewrite ? { onRewrite } : {})}
                onAskAgain={() => {
                  if (!store || !live || live.questionId !== turn.questionId) return;
                  store.askIn(chatId, live.question, {
                    again: live.questionId,
                    ...(live.recordingId ? { recordingId: live.recordingId } : {}),
                    ...(live.scope ? { scope: live.scope } : {}),
                  });
                }}
              />
            </li>
          ),
        )}
      </ol>
      <div ref={end} />
    </ErrorBoundary>
  );
}

export interface RecordingThreadProps {
  /** The page's chat once a question went to it; null shows nothing. */
  chatId: string | null;
  /** Moves the chat into the assistant panel (the thread closes). */
  onOpenInAssistant: () => void;
  onClose: () => void;
  onRewrite?: (watch: boolean) => void;
}

/** A recording page's thread: the chat its composer asked in, under the page's content. */
export function RecordingThread({ chatId, ...rest }: RecordingThreadProps) {
  if (!chatId) return null;
  return (
    <ErrorBoundary name="recording.thread" fallback="section">
      <StoredThread key={chatId} chatId={chatId} {...rest} />
    </ErrorBoundary>
  );
}

function StoredThread({ chatId, onOpenInAssistant, onClose, onRewrite }: RecordingThreadProps & { chatId: string }) {
  const t = useTranslator();
  const { result } = useStoredChat(chatId);
  const heading = useId();
  return (
    <section aria-labelledby={heading} data-recording-thread={chatId} className="flex flex-col gap-3 rounded-card bg-card p-4 shadow-card">
      <header className="flex items-center gap-2">
        <h2 id={heading} className="m-0 flex-1 text-ui font-semibold">
          {t("chats.threadTitle")}
        </h2>
        <button type="button" className="press flex h-8 items-center gap-1 rounded-pill px-3 text-meta text-soft hover:bg-hover hover:text-fg" onClick={onOpenInAssistant}>
          <ArrowsOutSimple aria-hidden="true" />
          {t("chats.openInAssistant")}
        </button>
        <button
          type="button"
          aria-label={t("chats.closeThread")}
          title={t("chats.closeThread")}
          className="press flex size-8 items-center justify-center rounded-full text-soft hover:bg-hover hover:text-fg"
          onClick={onClose}
        >
          <X />
        </button>
      </header>
      <ChatTurns chatId={chatId} result={result} follow="first" {...(onRewrite ? { onRewrite } : {})} />
    </section>
  );
}
