// The upsell card: when the free minutes are used up, the Individual plan with its features, or
// the time-limited offer for it, and the way to the plans page. Showing it tells the service.
import { useClient } from "@zuvo/api-client";
import { X } from "@zuvo/icons";
import { useEffect, useId, useState } from "react";
import { useTranslator } from "../i18n/react";
import type { UpsellPrompt } from "./allowance";
import { Feature } from "./checkout";
import { INDIVIDUAL_HOURS, formatMoney } from "./model";
import { type Offer, OfferBadge, liveOffer, upsellTitle } from "./offer";
import { addBillingTexts } from "../i18n/catalogs/billing-en";

addBillingTexts();

/** Prompt keys reported seen while this page lives. */
const reported = new Set<string>();

export function UpsellCard({ prompt, offer, onClose, onPlans }: { prompt: UpsellPrompt; offer: Offer | null; onClose(): void; onPlans(): void }) {
  const t = useTranslator();
  const client = useClient();
  const titleId = useId();
  const [now] = useState(() => Date.now());
  useEffect(() => {
    if (reported.has(prompt.key)) return;
    reported.add(prompt.key);
    // the card shows either way; the service asks again when this report is lost
    client.billing.promptSeen({ key: prompt.key }).catch(() => {});
  }, [client, prompt.key]);
  const running = prompt.kind === "offer" ? liveOffer(offer, now) : null;
  const forIndividual = running && (running.product === "individual_month" || running.product === "individual_year") ? running : null;
  return (
    <aside
      aria-labelledby={titleId}
      data-upsell={prompt.kind}
      className="zuvo-fade fixed bottom-4 end-4 z-[2147479000] flex w-[320px] max-w-[calc(100vw-2rem)] flex-col gap-2 rounded-card border border-line bg-card p-4 text-fg shadow-card"
    >
      <button
        type="button"
        aria-label={t("common.close")}
        onClick={onClose}
        className="press absolute end-2 top-2 flex size-8 items-center justify-center rounded-control text-soft hover:bg-hover hover:text-fg"
      >
        <X />
      </button>
      <h2 id={titleId} className="m-0 pe-8 text-label font-semibold">
        {upsellTitle(t, prompt.kind, running)}
      </h2>
      {running ? (
        <div>
          <OfferBadge offer={running} />
        </div>
      ) : null}
      <p className="m-0 text-meta text-soft">
        {t("billing.individual")} · {t("billing.individualAbout")}
      </p>
      <ul className="m-0 flex flex-col gap-1 ps-4">
        <Feature>{t("billing.unlimited")}</Feature>
        <Feature>{t("billing.perMonth", t("billing.hours", INDIVIDUAL_HOURS))}</Feature>
        <Feature>{t("billing.everythingInFree")}</Feature>
        <Feature>{t("billing.askAssistant")}</Feature>
        <Feature>{t("billing.ownAssistant")}</Feature>
        <Feature>{t("billing.noZuvoLine")}</Feature>
      </ul>
      <button type="button" onClick={onPlans} className="press mt-1 h-9 rounded-pill bg-primary px-4 text-label text-on-primary">
        {forIndividual ? t("billing.getItFor", formatMoney(t.lang, forIndividual.totalCents, "USD")) : t("billing.getIndividual")}
      </button>
    </aside>
  );
}
