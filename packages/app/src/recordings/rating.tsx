// The summary's rating buttons ("Good summary" / "Poor summary") and the free plan's minutes line
// among the summary tools.
import { useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { ThumbsDown, ThumbsUp } from "@zuvo/icons";
import { cn, showToast } from "@zuvo/ui";
import { useEffect, useRef, useState } from "react";
import { useFrame } from "../frame/overlays";
import { useTranslator } from "../i18n/react";
import { freeMinutes, nextRating, type Rating, type UsageRow } from "./page-model";
import { addRecordingPageTexts } from "../i18n/catalogs/recording-en";

addRecordingPageTexts();

export const RATING_TOAST_ID = "recording-rating";

const ratingKey = (id: string) => `feedback.of:summary:${id}`;

/** "Good summary" / "Poor summary": pressing the pressed one takes the rating back. */
export function SummaryRating({ recordingId }: { recordingId: string }) {
  const t = useTranslator();
  const client = useClient();
  const { result, set } = useCachedData<{ targetId: string; rating: Rating }[]>(ratingKey(recordingId), (c) =>
    c.feedback.of({ kind: "summary", targetIds: [recordingId] }) as Promise<{ targetId: string; rating: Rating }[]>,
  );
  const loaded = result.state === "ready" && Array.isArray(result.data) ? (result.data.find((r) => r.targetId === recordingId)?.rating ?? null) : null;
  const [rating, setRating] = useState<Rating | null>(null);
  // what the service holds, as far as this page knows: the earlier rating, then each one it took
  const saved = useRef<Rating | null>(null);
  const touched = useRef(false);
  useEffect(() => {
    if (touched.current) return;
    saved.current = loaded;
    setRating(loaded);
  }, [loaded]);
  // calls go out one after another, in the order of the presses
  const queue = useRef<Promise<void>>(Promise.resolve());

  const press = (pressed: Rating) => {
    touched.current = true;
    const next = nextRating(rating, pressed);
    setRating(next);
    queue.current = queue.current.then(async () => {
      let ok = false;
      try {
        ok = !isRefusal(await client.feedback.give({ kind: "summary", targetId: recordingId, rating: next }));
      } catch {
        ok = false;
      }
      if (ok) {
        saved.current = next;
        set(() => (next === null ? [] : [{ targetId: recordingId, rating: next }]));
        return;
      }
      setRating(saved.current);
      showToast({ id: RATING_TOAST_ID, tone: "error", title: t("recordingPage.ratingFailed") });
    });
  };

  const button = (value: Rating) => {
    const on = rating === value;
    const Icon = value === "up" ? ThumbsUp : ThumbsDown;
    return (
      <button
        type="button"
        aria-pressed={on}
        aria-label={t(value === "up" ? "recordingPage.goodSummary" : "recordingPage.poorSummary")}
        title={t.raw(value === "up" ? "recordingPage.goodSummary" : "recordingPage.poorSummary")}
        className={cn("press flex size-8 items-center justify-center rounded-full hover:bg-hover", on ? "bg-chip text-fg" : "text-soft")}
        onClick={() => press(value)}
      >
        <Icon size={16} weight={on ? "fill" : "regular"} aria-hidden="true" />
      </button>
    );
  };
  return (
    <div className="flex items-center gap-0.5" data-summary-rating={rating ?? ""}>
      {button("up")}
      {button("down")}
    </div>
  );
}

/** "Free · <left> of <total> minutes left this month" with "Learn more", on the free plan only. */
export function MinutesLine({ organizationId }: { organizationId: string | null }) {
  const t = useTranslator();
  const frame = useFrame();
  const { result } = useCachedData<UsageRow[]>("billing.usage", (c) => c.billing.usage({}) as Promise<UsageRow[]>);
  const minutes = result.state === "ready" && Array.isArray(result.data) ? freeMinutes(result.data, organizationId) : null;
  if (!minutes) return null;
  return (
    <p className={cn("m-0 flex flex-wrap items-center gap-2 text-meta", minutes.left === 0 ? "text-record" : "text-soft")} data-minutes-line={minutes.left}>
      <span>{t("recordingPage.minutesLeft", minutes.left, minutes.total)}</span>
      {frame?.openPlans ? (
        <button type="button" className="underline hover:text-fg" onClick={() => frame.openPlans()}>
          {t("recordingPage.learnMore")}
        </button>
      ) : null}
    </p>
  );
}
