// The checkout shared by every "Pay" button: one purchase at a time, the payment page opened in
// the browser through the platform (never in this window), a purchase granted at once announced
// and the usage read again, and one to pay shown in the plan settings until it is paid.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { cn, ErrorLine, showToast } from "@zuvo/ui";
import { createContext, useCallback, useContext, useId, useRef, useState, type ReactNode } from "react";
import { useTranslator } from "../i18n/react";
import { describeRefusal } from "../i18n/translator";
import { usePlatform } from "../platform";
import { overlayOf } from "../frame/overlays";
import { type Currency, type Gateway, type Purchase, INDIVIDUAL_HOURS, checkoutReturnPath, formatMoney, payLabel, productName, runCheckout } from "./model";
import { addBillingTexts } from "../i18n/catalogs/billing-en";

addBillingTexts();

/** The payment way chosen on the page, shared by its price displays. */
export const GatewayContext = createContext<Gateway>("molnpay");
export const useGateway = () => useContext(GatewayContext);

/** Opens an outside address through the host: its payment opener when it has one, else the browser. */
export function useOpenOutside(): ((url: string) => void) | null {
  const platform = usePlatform();
  const openPayment = platform.openPayment as ((url: string) => void) | undefined;
  if (typeof openPayment === "function") return (url) => openPayment(url);
  if (typeof platform.openExternal === "function") return (url) => platform.openExternal!(url);
  return null;
}

/** Shows the purchase a payment page was opened for in the plan settings, over the same screen. */
export function useShowCheckoutReturn(): (invoiceId: string) => void {
  const router = usePlatform().useRouter();
  return useCallback(
    (invoiceId: string) => {
      const path = checkoutReturnPath(invoiceId);
      if (overlayOf(router.pathname)) router.replace(path);
      else router.push(path);
    },
    [router],
  );
}

export interface Checkout {
  /** The purchase under way, by its button's id. */
  busy: string | null;
  errors: Readonly<Record<string, string>>;
  buy(id: string, purchase: Purchase): Promise<void>;
}

export function useCheckout(gateway: Gateway, currency: Currency | null): Checkout {
  const t = useTranslator();
  const client = useClient();
  const open = useOpenOutside();
  const invalidate = useCacheInvalidate();
  const showReturn = useShowCheckoutReturn();
  const [busy, setBusy] = useState<string | null>(null);
  const running = useRef(false);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const buy = useCallback(
    async (id: string, purchase: Purchase) => {
      if (running.current) return;
      running.current = true;
      setBusy(id);
      setErrors((e) => ({ ...e, [id]: "" }));
      try {
        const result = open
          ? await runCheckout({ client: client as never, gateway, currency, t, describeRefusal, open }, purchase)
          : ({ state: "failed", text: t("billing.noOpener") } as const);
        if (result.state === "failed") setErrors((e) => ({ ...e, [id]: result.text }));
        if (result.state === "granted") {
          showToast({ tone: "success", title: t("billing.activeNow", productName(t, purchase.product, purchase.quantity)) });
          invalidate("billing.usage");
        }
        if (result.state === "opened" && result.invoiceId) showReturn(result.invoiceId);
      } finally {
        running.current = false;
        setBusy(null);
      }
    },
    [client, currency, gateway, invalidate, open, showReturn, t],
  );
  return { busy, errors, buy };
}

export interface ShownQuote {
  totalCents: number;
  listCents: number;
  currency: string;
  renewal: { amountCents: number; interval: "month" | "year" } | null;
}

/** A "Pay" button with the 14-day box it needs, the renewal line and the failure under it. */
export function PayBox({
  id,
  purchase,
  checkout,
  unitCents,
  quote,
  currency,
  className,
}: {
  id: string;
  purchase: Purchase;
  checkout: Checkout;
  /** The unit price: null when not on sale, undefined while unknown. */
  unitCents: number | null | undefined;
  quote: ShownQuote | null;
  currency: string;
  className?: string;
}) {
  const t = useTranslator();
  const [agreed, setAgreed] = useState(false);
  const boxId = useId();
  const amountCents = quote ? quote.totalCents : typeof unitCents === "number" ? unitCents * purchase.quantity : null;
  const shownCurrency = quote?.currency ?? currency;
  const busy = checkout.busy === id;
  const error = checkout.errors[id];
  return (
    <div className={cn("mt-3 flex flex-col gap-2", className)}>
      {quote?.renewal ? (
        <p className="m-0 text-meta text-soft">
          {t(quote.renewal.interval === "year" ? "billing.renewsYear" : "billing.renewsMonth", formatMoney(t.lang, quote.renewal.amountCents, shownCurrency))}
        </p>
      ) : null}
      <label htmlFor={boxId} className="flex items-start gap-2 text-meta text-soft">
        <input id={boxId} type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.target.checked)} className="mt-0.5" />
        <span>{t("billing.startNow")}</span>
      </label>
      <button
        type="button"
        data-pay={id}
        disabled={!agreed || unitCents === null || checkout.busy !== null}
        onClick={() => void checkout.buy(id, purchase)}
        className="press h-9 rounded-pill bg-primary px-4 text-label text-on-primary disabled:opacity-50"
      >
        {payLabel(t, { busy, price: unitCents, amountCents, currency: shownCurrency })}
      </button>
      <ErrorLine text={error} />
    </div>
  );
}

export function Feature({ children }: { children: ReactNode }) {
  return <li className="text-meta text-fg">{children}</li>;
}

/** What the Individual plan gives, as the plans page and the upsell list it. */
export function IndividualFeatures({ className }: { className?: string }) {
  const t = useTranslator();
  return (
    <ul className={cn("m-0 flex flex-col gap-1 ps-4", className)}>
      <Feature>{t("billing.unlimited")}</Feature>
      <Feature>{t("billing.perMonth", t("billing.hours", INDIVIDUAL_HOURS))}</Feature>
      <Feature>{t("billing.everythingInFree")}</Feature>
      <Feature>{t("billing.askAssistant")}</Feature>
      <Feature>{t("billing.ownAssistant")}</Feature>
      <Feature>{t("billing.noZuvoLine")}</Feature>
    </ul>
  );
}
