// One answer of the assistant: its status while it works, its text as Markdown with citations,
// its cards and actions, its error, and under a finished answer copying and rating it.
import type { AnswerCard } from "@zuvo/contract";
import { Copy, Export, Play } from "@zuvo/icons";
import { cn, showToast } from "@zuvo/ui";
import { useDeferredValue, useEffect, useRef, useState, type ReactNode } from "react";
import { FeedbackRating } from "../feedback/rating";
import type { Rating } from "../feedback/rater";
import { useFrame } from "../frame/overlays";
import { useTranslator } from "../i18n/react";
import { describeRefusal } from "../i18n/translator";
import { playCitation } from "../markdown/citations";
import { clockText, plainText } from "../markdown/plain";
import { MarkdownView } from "../markdown/view";
import { useOptionalPlatform } from "../platform";
import { useAssistantChats } from "./context";
import type { AnswerAction, AnswerTurn } from "./store";
import { addChatTexts } from "../i18n/catalogs/chats-en";

addChatTexts();

/** How long each step label shows while an answer has no text yet. */
export const STATUS_TURN_MS = 2_000;
/** How long "Show me where" outlines the Record button. */
export const SHOW_RECORD_MS = 7_000;

const STORE_ERRORS: Record<string, string> = { not_connected: "assistant.notConnected", unreachable: "assistant.unreachable" };
const SERVICE_ERRORS = new Set(["allowance", "rate", "cut_off", "too_long"]);

interface MomentCard {
  kind: "recording" | "search";
  id: string | null;
  title: string;
  body?: string;
  moments: Array<{ fromMs: number; toMs: number; who: string | null; words: string }>;
}

/**
 * The cards to show: recording and search cards merged per id (duplicate moments by start time
 * dropped, sorted by time), "record" cards once, and none of the kinds this version doesn't show.
 */
export function shownCards(cards: readonly AnswerCard[]): Array<MomentCard | { kind: "record" }> {
  const out: Array<MomentCard | { kind: "record" }> = [];
  const byId = new Map<string, MomentCard>();
  for (const card of cards) {
    if (card.kind === "record") {
      if (!out.some((c) => c.kind === "record")) out.push({ kind: "record" });
      continue;
    }
    if (card.kind !== "recording" && card.kind !== "search") continue;
    const key = `${card.kind}:${card.id ?? card.title}`;
    let merged = byId.get(key);
    if (!merged) {
      merged = { kind: card.kind, id: card.id, title: card.title, ...(card.body !== undefined ? { body: card.body } : {}), moments: [] };
      byId.set(key, merged);
      out.push(merged);
    }
    for (const m of card.moments ?? []) if (!merged.moments.some((k) => k.fromMs === m.fromMs)) merged.moments.push(m);
  }
  for (const card of byId.values()) card.moments.sort((a, b) => a.fromMs - b.fromMs);
  return out;
}

function StatusLine({ steps }: { steps: readonly string[] }) {
  const t = useTranslator();
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (steps.length < 2) return;
    const timer = setInterval(() => setTick((n) => n + 1), STATUS_TURN_MS);
    return () => clearInterval(timer);
  }, [steps.length]);
  const label = steps.length === 0 ? t("assistant.thinking") : steps[tick % steps.length]!;
  return (
    <p className="m-0 animate-pulse text-meta text-soft" data-answer-status="" role="status">
      {label}
    </p>
  );
}

function Cards({ cards }: { cards: readonly AnswerCard[] }) {
  const t = useTranslator();
  const platform = useOptionalPlatform();
  const router = platform?.useRouter() ?? null;
  const frame = useFrame();
  const shown = shownCards(cards);
  if (shown.length === 0) return null;
  return (
    <div className="flex flex-col gap-2">
      {shown.map((card, i) =>
        card.kind === "record" ? (
          <div key={`record-${i}`} data-card="record" className="flex flex-wrap gap-2 rounded-card bg-chip p-3">
            <button type="button" className="press rounded-pill bg-primary px-3 py-1 text-meta text-on-primary" onClick={() => frame?.confirmStart()}>
              {t("assistant.startRecording")}
            </button>
            <button
              type="button"
              className="press rounded-pill bg-card px-3 py-1 text-meta"
              onClick={() => {
                const button = document.querySelector<HTMLElement>("[data-record-button]");
                if (!button) return;
                button.dataset.showHere = "";
                setTimeout(() => delete button.dataset.showHere, SHOW_RECORD_MS);
              }}
            >
              {t("assistant.showMeWhere")}
            </button>
          </div>
        ) : (
          <div key={`${card.kind}-${card.id ?? i}`} data-card={card.kind} className="flex flex-col gap-1 rounded-card bg-chip p-3">
            <p className="m-0 text-ui font-medium" dir="auto">
              {card.title}
            </p>
            {card.body ? (
              <p className="m-0 text-meta text-soft" dir="auto">
                {card.body}
              </p>
            ) : null}
            {card.moments.length > 0 ? (
              <ul className="m-0 flex list-none flex-col gap-1 p-0" aria-label={t("assistant.moments", card.title)}>
                {card.moments.map((m) => (
                  <li key={m.fromMs} className="flex items-start gap-2 text-meta">
                    <button
                      type="button"
                      aria-label={t("citations.playFrom", clockText(m.fromMs))}
                      title={t("citations.playFrom", clockText(m.fromMs))}
                      disabled={card.kind !== "recording" || !card.id}
                      className="press flex shrink-0 items-center gap-1 rounded-pill bg-card px-2 py-0.5 tabular-nums"
                      onClick={() => card.id && playCitation(router, card.id, m.fromMs, m.toMs)}
                    >
                      <Play size={12} />
                      {clockText(m.fromMs)}
                    </button>
                    <span dir="auto">
                      {m.who ? <b>{m.who}: </b> : null}
                      {m.words}
                    </span>
                  </li>
                ))}
              </ul>
            ) : null}
          </div>
        ),
      )}
    </div>
  );
}

function Action({ action, arriving, onRewrite }: { action: AnswerAction; arriving: boolean; onRewrite?: (watch: boolean) => void }) {
  const t = useTranslator();
  const store = useAssistantChats();
  // one the service ran without asking, arriving in this answer: the summary is being rewritten now
  const ranByItself = useRef(arriving && action.state === "done" && !action.needsConfirm && action.tool === "rewrite_summary");
  useEffect(() => {
    if (ranByItself.current) onRewrite?.(true);
    ranByItself.current = false;
  }, [onRewrite]);
  const act = async (undo: boolean) => {
    if (!store) return;
    const ok = await store.act(action, undo);
    if (ok && action.tool === "rewrite_summary") onRewrite?.(!undo);
  };
  let control: ReactNode;
  switch (action.state) {
    case "waiting":
      control = (
        <button type="button" className="press rounded-pill bg-primary px-3 py-1 text-meta text-on-primary" onClick={() => void act(false)}>
          {t("assistant.doIt")}
        </button>
      );
      break;
    case "working":
      control = <span className="text-meta text-soft">{t("assistant.working")}</span>;
      break;
    case "done":
      control = (
        <>
          <span className="text-meta text-soft">{t("assistant.done")}</span>
          <button type="button" className="press rounded-pill bg-card px-3 py-1 text-meta" onClick={() => void act(true)}>
            {t("assistant.undo")}
          </button>
        </>
      );
      break;
    case "undone":
      control = <span className="text-meta text-soft">{t("assistant.undone")}</span>;
      break;
    case "failed":
      control = <span className="text-meta text-record">{action.note ? describeRefusal(action.note) : t("assistant.didntGoThrough")}</span>;
      break;
  }
  return (
    <li data-action={action.id} data-action-state={action.state} className="flex flex-wrap items-center gap-2 rounded-card bg-chip px-3 py-2">
      <span className="flex-1 text-ui" dir="auto">
        {action.label}
      </span>
      {control}
    </li>
  );
}

const ANSWER_TOAST_ID = "answer-feedback";
const SHARE_TOAST_ID = "answer-share";
/** How much of the answer titles a share without a question. */
const SHARE_TITLE_CHARS = 60;

/** What a share sheet gets: the question (or the answer's start) as title, the question and answer as text. */
export function shareContent(question: string | null, answerText: string): { title: string; text: string } {
  const answer = plainText(answerText).trim();
  const asked = question?.trim() ?? "";
  const title = asked !== "" ? asked : Array.from(answer).slice(0, SHARE_TITLE_CHARS).join("").trimEnd();
  return { title, text: asked !== "" ? `${asked}\n\n${answer}` : answer };
}

/** The answer's rating, read from the thread's `feedback.of` when the thread has it. */
function AnswerRating({ answerId, loaded, onSaved }: { answerId: string; loaded: Rating | null | undefined; onSaved?: (rating: Rating | null) => void }) {
  const t = useTranslator();
  return (
    <FeedbackRating
      kind="answer"
      targetId={answerId}
      loaded={loaded}
      labels={{ up: t("assistant.goodAnswer"), down: t("assistant.badAnswer") }}
      toastId={ANSWER_TOAST_ID}
      mark="answer-rating"
      {...(onSaved ? { onSaved } : {})}
    />
  );
}

function CopyButton({ text }: { text: string }) {
  const t = useTranslator();
  const [note, setNote] = useState<string | null>(null);
  return (
    <button
      type="button"
      aria-label={note ?? t("assistant.copy")}
      title={t("assistant.copy")}
      className="press flex h-8 items-center gap-1 rounded-pill px-2 text-meta text-soft hover:text-fg"
      onClick={() => {
        navigator.clipboard.writeText(plainText(text)).then(
          () => setNote(t("assistant.copied")),
          () => setNote(t("assistant.couldntCopy")),
        );
      }}
    >
      <Copy size={16} />
      {note ? <span role="status">{note}</span> : null}
    </button>
  );
}

function ShareButton({ question, text }: { question: string | null; text: string }) {
  const t = useTranslator();
  const share = async () => {
    const content = shareContent(question, text);
    if (typeof navigator.share === "function") {
      try {
        await navigator.share(content);
        return;
      } catch (e) {
        // the person closed the sheet
        if (e instanceof DOMException && e.name === "AbortError") return;
      }
    }
    try {
      await navigator.clipboard.writeText(content.text);
      showToast({ id: SHARE_TOAST_ID, tone: "success", title: t("assistant.copied") });
    } catch {
      showToast({ id: SHARE_TOAST_ID, tone: "error", title: t("assistant.couldntShare"), body: t("assistant.copyRefused") });
    }
  };
  return (
    <button
      type="button"
      aria-label={t("assistant.share")}
      title={t("assistant.share")}
      className="press flex size-8 items-center justify-center rounded-full text-soft hover:text-fg"
      onClick={() => void share()}
    >
      <Export size={16} aria-hidden="true" />
    </button>
  );
}

export interface AnswerViewProps {
  answer: AnswerTurn;
  /** The service knows this answer (it can be rated). */
  stored: boolean;
  /** The question it answers, when the thread has it (a share's title and text). */
  question?: string | null;
  /** The answer's earlier rating from `feedback.of` (undefined: not known yet). */
  rating?: Rating | null;
  /** The service took a rating of this answer. */
  onRated?: (rating: Rating | null) => void;
  onAskAgain?: () => void;
  /** An action rewriting the summary ran (true) or was undone (false). */
  onRewrite?: (watch: boolean) => void;
}

export function AnswerView({ answer, stored, question = null, rating, onRated, onAskAgain, onRewrite }: AnswerViewProps) {
  const t = useTranslator();
  const frame = useFrame();
  const working = answer.state === "working";
  // While text streams in, a render of the whole text may be overtaken by the next piece: React
  // then drops it and renders the newer text, instead of rendering every step.
  const deferred = useDeferredValue(answer.text);
  const text = working ? deferred : answer.text;
  const code = answer.errorCode;
  const errorText = code && STORE_ERRORS[code] ? t(STORE_ERRORS[code]!) : code && SERVICE_ERRORS.has(code) ? t(`answerErrors.${code}`) : answer.error;
  return (
    <div className="flex flex-col gap-2" data-answer={answer.questionId} data-answer-state={answer.state}>
      {working && answer.text === "" ? <StatusLine steps={answer.steps} /> : null}
      {text !== "" ? (
        <div data-answer-text="">
          <MarkdownView text={text} arriving={working} />
        </div>
      ) : null}
      {code === "questions" ? (
        <div data-questions-used="" className="flex flex-col items-start gap-2">
          <p className="m-0 text-body">
            {t("assistant.questionsUsed")} {t("assistant.questionsBack")}
          </p>
          <button type="button" className="press rounded-pill bg-primary px-3 py-1 text-meta text-on-primary" onClick={() => frame?.openPlans()}>
            {t("assistant.seePlans")}
          </button>
        </div>
      ) : null}
      <Cards cards={answer.cards} />
      {answer.actions.length > 0 ? (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {answer.actions.map((a) => (
            <Action key={a.id} action={a} arriving={working} {...(onRewrite ? { onRewrite } : {})} />
          ))}
        </ul>
      ) : null}
      {errorText && code !== "questions" ? (
        <div className="flex flex-wrap items-center gap-2" data-answer-error="">
          <p className="m-0 text-meta text-record" role="alert">
            {errorText}
          </p>
          {answer.unsent && onAskAgain ? (
            <button type="button" className="press rounded-pill bg-card px-3 py-1 text-meta" onClick={onAskAgain}>
              {t("assistant.askAgain")}
            </button>
          ) : null}
        </div>
      ) : null}
      {answer.state === "stopped" && !errorText ? <p className="m-0 text-meta text-soft">{t("assistant.stopped")}</p> : null}
      {!working && !answer.unsent && answer.text !== "" ? (
        <div className="flex flex-wrap items-center gap-1" data-answer-foot="">
          <CopyButton text={answer.text} />
          <ShareButton question={question} text={answer.text} />
          {stored ? <AnswerRating answerId={answer.id} loaded={rating} {...(onRated ? { onSaved: onRated } : {})} /> : null}
        </div>
      ) : null}
    </div>
  );
}
