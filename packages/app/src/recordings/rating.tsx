// The summary's rating buttons ("Good summary" / "Poor summary") and the free plan's minutes line
// among the summary tools.
import { useCachedData } from "@zuvo/api-client";
import { cn } from "@zuvo/ui";
import { FeedbackRating } from "../feedback/rating";
import type { Rating } from "../feedback/rater";
import { useFrame } from "../frame/overlays";
import { useTranslator } from "../i18n/react";
import { freeMinutes, type UsageRow } from "./page-model";
import { addRecordingPageTexts } from "../i18n/catalogs/recording-en";

addRecordingPageTexts();

export const RATING_TOAST_ID = "recording-rating";

const ratingKey = (id: string) => `feedback.of:summary:${id}`;

/** "Good summary" / "Poor summary", with "What went wrong?" under a poor rating. */
export function SummaryRating({ recordingId }: { recordingId: string }) {
  const t = useTranslator();
  const { result, set } = useCachedData<{ targetId: string; rating: Rating }[]>(ratingKey(recordingId), (c) =>
    c.feedback.of({ kind: "summary", targetIds: [recordingId] }) as Promise<{ targetId: string; rating: Rating }[]>,
  );
  const loaded =
    result.state === "ready" ? (Array.isArray(result.data) ? (result.data.find((r) => r.targetId === recordingId)?.rating ?? null) : null) : result.state === "loading" ? undefined : null;
  return (
    <FeedbackRating
      kind="summary"
      targetId={recordingId}
      loaded={loaded}
      labels={{ up: t("recordingPage.goodSummary"), down: t("recordingPage.poorSummary") }}
      toastId={RATING_TOAST_ID}
      mark="summary-rating"
      onSaved={(rating) => set(() => (rating === null ? [] : [{ targetId: recordingId, rating }]))}
    />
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
