// The chat list (/app/chats): found by words, by what they are about and by when, 30 at a time up
// to 100, each deletable with undo.
import { useCachedData } from "@zuvo/api-client";
import type { ChatSummary } from "@zuvo/contract";
import { Trash } from "@zuvo/icons";
import { useDeferredValue, useState } from "react";
import { useTranslator } from "../i18n/react";
import { usePlatform } from "../platform";
import { deleteWithUndo } from "./chat-page";
import { useAssistantChats } from "./context";
import { chatsKey } from "./store";

export const CHATS_PAGE = 30;
export const CHATS_MOST = 100;

export type ChatsAbout = "all" | "recording" | "place";
export type ChatsWhen = "any" | "today" | "7" | "30";

/** Where "When" starts: local midnight for today, else counted back from the current hour. */
export function sinceOf(when: ChatsWhen, now: Date = new Date()): Date | undefined {
  if (when === "any") return undefined;
  if (when === "today") return new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const hour = new Date(now);
  hour.setMinutes(0, 0, 0);
  return new Date(hour.getTime() - Number(when) * 24 * 3_600_000);
}

/** The next limit after "Show more": 30 more, at most 100. */
export const moreChats = (limit: number) => Math.min(CHATS_MOST, limit + CHATS_PAGE);

type ChatsPage = { items: ChatSummary[]; nextCursor: string | null };

export function ChatsScreen() {
  const t = useTranslator();
  const platform = usePlatform();
  const Link = platform.Link;
  const store = useAssistantChats();
  const [query, setQuery] = useState("");
  const q = useDeferredValue(query.trim());
  const [about, setAbout] = useState<ChatsAbout>("all");
  const [when, setWhen] = useState<ChatsWhen>("any");
  const [limit, setLimit] = useState(CHATS_PAGE);
  // the hour is part of the key, so "Last 7 days" moves on as the hours pass
  const since = sinceOf(when);
  const key = chatsKey(limit, q, about, since?.toISOString() ?? "");
  const { result, reload } = useCachedData<ChatsPage>(
    key,
    (c) =>
      c.assistant.chats({
        limit,
        cursor: null,
        q,
        ...(about !== "all" ? { about } : {}),
        ...(since ? { since } : {}),
      }) as Promise<ChatsPage>,
  );
  const filtered = q !== "" || about !== "all" || when !== "any";
  const rows = result.state === "ready" ? result.data.items.filter((c) => !store?.deleted(c.id)) : [];
  const time = new Intl.DateTimeFormat(t.lang, { hour: "numeric", minute: "2-digit" });
  const select = "rounded-control bg-field px-2 py-1 text-meta";
  const primary = "press rounded-pill bg-primary px-4 py-2 text-ui text-on-primary";

  let body: React.ReactNode;
  if (result.state === "failed" || result.state === "refused") {
    body = (
      <div className="flex flex-col items-start gap-2" data-chats-failed="">
        <p className="m-0 text-body">{t("chatList.failed")}</p>
        <button type="button" className={primary} onClick={reload}>
          {t("chatList.tryAgain")}
        </button>
      </div>
    );
  } else if (result.state === "loading") {
    body = null;
  } else if (rows.length === 0 && !filtered) {
    body = (
      <div className="flex flex-col items-start gap-2" data-chats-empty="">
        <p className="m-0 text-body">{t("chatList.empty")}</p>
        <Link href="/app" className={primary}>
          {t("chatList.backHome")}
        </Link>
      </div>
    );
  } else if (rows.length === 0) {
    body = (
      <div className="flex flex-col items-start gap-2" data-chats-empty="filtered">
        <p className="m-0 text-body">{q !== "" ? t("chatList.noMatch", q) : t("chatList.noChoices")}</p>
        <button
          type="button"
          className={primary}
          onClick={() => {
            setQuery("");
            setAbout("all");
            setWhen("any");
          }}
        >
          {t("chatList.showEvery")}
        </button>
      </div>
    );
  } else {
    body = (
      <>
        <ul className="m-0 flex list-none flex-col gap-1 p-0" data-chats-list="">
          {rows.map((chat) => (
            <li key={chat.id} className="flex items-center gap-3 rounded-card px-3 py-2 hover:bg-hover" data-chat-row={chat.id}>
              <div className="flex min-w-0 flex-1 flex-col">
                <Link href={`/app/chats/${encodeURIComponent(chat.id)}`} className="truncate text-ui font-medium text-fg" dir="auto">
                  {chat.title}
                </Link>
                <span className="flex flex-wrap gap-2 text-meta text-soft">
                  <span>{time.format(chat.updatedAt)}</span>
                  {chat.recordingTitle ? <span dir="auto">{t("chatList.aboutTitle", chat.recordingTitle)}</span> : null}
                  {chat.scope.placeId ? <span aria-hidden className="mt-1.5 size-2 rounded-full bg-accent" /> : null}
                  {chat.answering || store?.streaming(chat.id) ? <span className="text-primary">{t("chatList.answering")}</span> : null}
                </span>
              </div>
              <button
                type="button"
                aria-label={t("chatList.deleteChat", chat.title)}
                title={t("chatList.deleteChat", chat.title)}
                onClick={() => store && deleteWithUndo(store, chat.id, t)}
                className="press flex size-8 items-center justify-center rounded-full text-soft hover:text-fg"
              >
                <Trash size={16} />
              </button>
            </li>
          ))}
        </ul>
        {result.data.nextCursor !== null && limit < CHATS_MOST ? (
          <button type="button" className="press self-start rounded-pill bg-chip px-4 py-2 text-ui" onClick={() => setLimit(moreChats)}>
            {t("chatList.showMore")}
          </button>
        ) : null}
      </>
    );
  }

  return (
    <div className="mx-auto flex w-full max-w-[760px] flex-col gap-4 p-6" data-chats-screen="">
      <h1 className="m-0 text-title font-semibold">{t("chatList.title")}</h1>
      <div className="flex flex-wrap items-center gap-2">
        <input
          type="search"
          aria-label={t("chatList.find")}
          placeholder={t("chatList.find")}
          value={query}
          maxLength={200}
          onChange={(e) => setQuery(e.target.value)}
          className="min-w-[12rem] flex-1 rounded-control bg-field px-3 py-2 text-ui"
        />
        <label className="flex items-center gap-1 text-meta text-soft">
          {t("chatList.about")}
          <select className={select} value={about} onChange={(e) => setAbout(e.target.value as ChatsAbout)}>
            <option value="all">{t("chatList.allChats")}</option>
            <option value="recording">{t("chatList.aboutRecording")}</option>
            <option value="place">{t("chatList.aboutPlace")}</option>
          </select>
        </label>
        <label className="flex items-center gap-1 text-meta text-soft">
          {t("chatList.when")}
          <select className={select} value={when} onChange={(e) => setWhen(e.target.value as ChatsWhen)}>
            <option value="any">{t("chatList.anyTime")}</option>
            <option value="today">{t("chatList.today")}</option>
            <option value="7">{t("chatList.last7")}</option>
            <option value="30">{t("chatList.last30")}</option>
          </select>
        </label>
      </div>
      {body}
    </div>
  );
}
