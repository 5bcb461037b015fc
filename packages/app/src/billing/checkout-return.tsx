// Coming back from a checkout: the purchase's state in the plan settings, read again while it is
// being confirmed and whenever the window comes back to the front, until it is paid or settled.
import { useCacheInvalidate, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { useCallback, useEffect, useRef, useState } from "react";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import type { Translator } from "../i18n/translator";
import { Button } from "../settings/sections/rows";
import {
  type CheckoutReturn as Back,
  type Product,
  type ReturnInvoice,
  type ReturnState,
  CONFIRMING_MS,
  RETURN_POLL_MS,
  checkoutReturnState,
  productName,
} from "./model";
import { addBillingTexts } from "../i18n/catalogs/billing-en";
import { addSettingsTexts } from "../i18n/catalogs/settings-en";
import { CornerClose } from "../frame/corner-close";

addBillingTexts();
addSettingsTexts();

interface Invoice extends ReturnInvoice {
  product: Product;
  quantity: number;
  currency?: string;
}

export function CheckoutReturn({ back, onClose }: { back: Back; onClose(): void }) {
  const t = useTranslator();
  const client = useClient();
  const invalidate = useCacheInvalidate();
  const [invoices, setInvoices] = useState<Invoice[] | null>(null);
  // when the user (last) came back: the purchase reads as being confirmed for a while from then
  const [since, setSince] = useState(() => Date.now());
  const [now, setNow] = useState(() => Date.now());
  const asking = useRef(false);

  const check = useCallback(async () => {
    if (asking.current) return;
    asking.current = true;
    try {
      const answer = await client.billing.invoices({});
      if (!isRefusal(answer) && Array.isArray(answer)) setInvoices(answer as Invoice[]);
    } catch {
      // read again at the next turn
    } finally {
      asking.current = false;
      setNow(Date.now());
    }
  }, [client]);
  const again = useCallback(() => {
    const at = Date.now();
    setSince(at);
    setNow(at);
    void check();
  }, [check]);

  // a different purchase starts over
  useEffect(() => {
    setInvoices(null);
    again();
  }, [back.invoiceId, again]);

  const shown: ReturnState = checkoutReturnState(invoices, back, now - since);
  const waiting = shown.state === "confirming" || shown.state === "still";

  useEffect(() => {
    if (!waiting) return;
    const timer = setInterval(() => {
      if (document.hidden) return;
      void check();
    }, RETURN_POLL_MS);
    // the turn from confirming to still confirming comes without an answer
    const turn = setTimeout(() => setNow(Date.now()), Math.max(0, since + CONFIRMING_MS - Date.now()) + 50);
    // the window coming back to the front is the user coming back from the payment page
    const cameBack = () => {
      if (!document.hidden) again();
    };
    window.addEventListener("focus", cameBack);
    document.addEventListener("visibilitychange", cameBack);
    return () => {
      clearInterval(timer);
      clearTimeout(turn);
      window.removeEventListener("focus", cameBack);
      document.removeEventListener("visibilitychange", cameBack);
    };
  }, [waiting, since, check, again]);

  // a settled purchase changes the plan, the usage and the invoices shown below
  const settled = waiting ? null : shown.state;
  useEffect(() => {
    if (settled === null) return;
    invalidate("billing.invoices");
    if (settled === "paid" || settled === "refunded") {
      invalidate("billing.usage");
      invalidate("billing.subscriptions");
    }
  }, [settled, invalidate]);

  const invoice = invoices?.find((i) => i.id === back.invoiceId);
  const [title, about] = words(t, shown, invoice);
  return (
    <section
      role="status"
      data-checkout-return={shown.state}
      className="relative mb-4 flex flex-col gap-1 rounded-card border border-line bg-card p-4 pe-12"
    >
      <CornerClose onClose={onClose} />
      <h3 className="m-0 text-label font-semibold text-fg">{title}</h3>
      {about ? <p className="m-0 text-meta text-soft">{about}</p> : null}
      {shown.state === "still" ? (
        <div className="mt-2">
          <Button onClick={again}>{t("billing.checkAgain")}</Button>
        </div>
      ) : null}
    </section>
  );
}

function words(t: Translator, shown: ReturnState, invoice: Invoice | undefined): [string, string | null] {
  switch (shown.state) {
    case "confirming":
      return [t("billing.confirming"), t("billing.confirmingAbout")];
    case "still":
      return [t("billing.stillConfirming"), t("billing.stillConfirmingAbout")];
    case "paid": {
      const name = invoice ? productName(t, invoice.product, invoice.quantity, invoice.currency) : "";
      const about = shown.until ? t("billing.activeUntil", formatDate(t.lang, shown.until, { day: "numeric", month: "long", year: "numeric" })) : t("billing.yoursNow");
      return [t("billing.paidTitle", name), about];
    }
    case "canceled":
      return [t("billing.paymentCanceled"), t("billing.paymentCanceledAbout")];
    case "expired":
      return [t("billing.checkoutExpired"), null];
    case "refunded":
      return [t("billing.purchaseRefunded"), null];
    case "missing":
      return [t("billing.purchaseMissing"), null];
  }
}
