// The time-limited offer: asked for when a plans view opens and again every 5 minutes, shown as a
// badge with its countdown.
import { useEffect, useState } from "react";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import type { Translator } from "../i18n/translator";
import type { Product } from "./model";
import { type OfferAnswer, useOfferAnswer } from "./upsell-gate";
import { addBillingTexts } from "../i18n/catalogs/billing-en";

addBillingTexts();

export interface Offer {
  id: string;
  percent: number;
  months?: number;
  product: Product;
  listCents: number;
  totalCents: number;
  endsAt: Date;
}
export type { OfferAnswer };

export function useOffer(): OfferAnswer | null {
  return useOfferAnswer();
}

/** "<n> days left", or "h:mm:ss left" in the last day; null once it is over. */
export function countdownText(t: Translator, endsAt: Date, now: number): string | null {
  const left = endsAt.getTime() - now;
  if (left <= 0) return null;
  const day = 86_400_000;
  if (left >= day) return t("billing.daysLeft", Math.floor(left / day));
  const s = Math.floor(left / 1000);
  const hms = `${Math.floor(s / 3600)}:${String(Math.floor(s / 60) % 60).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
  return t("billing.timeLeft", hms);
}

export function offerTitle(t: Translator, offer: Pick<Offer, "percent" | "months">): string {
  return offer.months && offer.months > 1 ? t("billing.offerFirstMonths", offer.percent, offer.months) : t("billing.offerFirstMonth", offer.percent);
}

/** The offer's badge with its countdown, refreshed every second. */
export function OfferBadge({ offer }: { offer: Offer }) {
  const t = useTranslator();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const endsAt = new Date(offer.endsAt);
  const left = countdownText(t, endsAt, now);
  if (left === null) return null;
  return (
    <span data-offer-badge="" className="inline-flex flex-wrap items-center gap-1 rounded-pill bg-primary px-2 py-0.5 text-meta text-on-primary">
      <span>{offerTitle(t, offer)}</span>
      <span aria-hidden="true">·</span>
      <span title={t("billing.yoursUntil", formatDate(t.lang, endsAt, { dateStyle: "medium" }))}>{left}</span>
    </span>
  );
}

/** An offer still running at `now`, or null. */
export function liveOffer(offer: Offer | null | undefined, now: number): Offer | null {
  return offer && new Date(offer.endsAt).getTime() > now ? offer : null;
}

/** The upsell card's title: the offer's when the prompt is for it, else the used-up minutes. */
export function upsellTitle(t: Translator, kind: "full_price" | "offer", offer: Pick<Offer, "percent" | "months"> | null): string {
  if (kind !== "offer" || !offer) return t("billing.upsellUsedUp");
  const months = offer.months ?? 1;
  if (months > 1) return t("billing.offerFirstMonths", offer.percent, months);
  return offer.percent === 50 ? t("billing.upsellHalfOff") : t("billing.offerFirstMonth", offer.percent);
}
