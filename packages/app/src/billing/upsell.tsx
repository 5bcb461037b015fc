// The upsell card: when the free minutes are used up, the Individual plan with its features, or
// the time-limited offer for it, and the way to the plans page. Showing it tells the service.
import { useClient } from "@zuvo/api-client";
import { useEffect, useId, useState } from "react";
import { useTranslator } from "../i18n/react";
import type { UpsellPrompt } from "./allowance";
import { IndividualFeatures } from "./checkout";
import { formatMoney } from "./model";
import { type Offer, OfferBadge, liveOffer, upsellTitle } from "./offer";
import { addBillingTexts } from "../i18n/catalogs/billing-en";
import { CornerClose } from "../frame/corner-close";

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
      <CornerClose onClose={onClose} />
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
      <IndividualFeatures />
      <button type="button" onClick={onPlans} className="press mt-1 h-9 rounded-pill bg-primary px-4 text-label text-on-primary">
        {forIndividual ? t("billing.getItFor", formatMoney(t.lang, forIndividual.totalCents, "USD")) : t("billing.getIndividual")}
      </button>
    </aside>
  );
}
