// What the frame keeps of plans and billing on its first load: the offer and its prompt (read again
// every 5 minutes), the personal allowance, the sidebar's "Upgrade plan" on the free plan, and the
// watch that opens the upsell card once its prompt is due. The card is a chunk of its own, fetched
// only when it shows; no billing texts are named here.
import { useCachedData, useCachePoll } from "@zuvo/api-client";
import { useEffect, useState } from "react";
import { useTranslator } from "../i18n/react";
import { lazyScreen } from "../shell/lazy-screen";
import { type Allowance, OFFER_POLL_MS, type UpsellPrompt, personalAllowance, upsellPrompt } from "./allowance";
import type { Offer } from "./offer";

const UpsellCard = lazyScreen(() => import("./upsell").then((m) => m.UpsellCard));

export interface OfferAnswer {
  offer: Offer | null;
  prompt: UpsellPrompt | null;
}

/** The time-limited offer and the prompt to show, asked for again every 5 minutes while watched. */
export function useOfferAnswer(): OfferAnswer | null {
  const { result } = useCachedData<OfferAnswer>("billing.offer", (c) => c.billing.offer({}) as Promise<OfferAnswer>);
  useCachePoll("billing.offer", true, OFFER_POLL_MS);
  return result.state === "ready" ? result.data : null;
}

/** The personal allowance, once `billing.usage` answered. */
export function usePersonalAllowance(): Allowance | undefined {
  const { result } = useCachedData<Allowance[]>("billing.usage", (c) => c.billing.usage({}) as Promise<Allowance[]>);
  return result.state === "ready" && Array.isArray(result.data) ? personalAllowance(result.data) : undefined;
}

/** Prompt keys whose card was opened while this page lives: each opens once. */
const opened = new Set<string>();

/**
 * Opens the upsell card when the free minutes are used up and the service has a prompt not shown
 * yet. While something covers the window (`blocked`) nothing opens, and an open card waits unseen.
 */
export function Upsell({ blocked, onPlans }: { blocked: boolean; onPlans(): void }) {
  const answer = useOfferAnswer();
  const personal = usePersonalAllowance();
  const [open, setOpen] = useState<{ prompt: UpsellPrompt; offer: Offer | null } | null>(null);
  const due = upsellPrompt({ prompt: answer?.prompt, personal, blocked, shown: opened });
  const offer = answer?.offer ?? null;
  useEffect(() => {
    if (!due || open) return;
    opened.add(due.key);
    setOpen({ prompt: due, offer });
    // the prompt's key decides; a later offer answer doesn't reopen it
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [due?.key]);
  if (!open || blocked) return null;
  return (
    <UpsellCard
      prompt={open.prompt}
      offer={open.offer}
      onClose={() => setOpen(null)}
      onPlans={() => {
        setOpen(null);
        onPlans();
      }}
    />
  );
}

/** The sidebar's "Upgrade plan", on the free plan only. */
export function UpgradePlan({ onOpen }: { onOpen(): void }) {
  const t = useTranslator();
  const personal = usePersonalAllowance();
  if (personal?.plan !== "free") return null;
  return (
    <button
      type="button"
      data-upgrade-plan=""
      onClick={onOpen}
      className="press mb-1 flex h-9 w-full items-center justify-center rounded-pill border border-line text-label text-fg hover:bg-hover"
    >
      {t("frame.upgradePlan")}
    </button>
  );
}
