// Settings, Plan: a purchase coming back from its checkout, the user's plan, the subscriptions with
// their renewal (keep, cancel with the offer to stay, the payment provider's page), seats given by
// organizations, and the invoices with paying and withdrawing. Outside addresses open through the
// platform, never in this window.
import { useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { ConfirmDialog, showToast } from "@zuvo/ui";
import { useState } from "react";
import { useFrame } from "../frame/overlays";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import { attempt, describeRefusal } from "../i18n/translator";
import type { Translator } from "../i18n/translator";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "../settings/sections/rows";
import { usePlatform } from "../platform";
import { useOpenOutside, useShowCheckoutReturn } from "./checkout";
import { CheckoutReturn } from "./checkout-return";
import { type Allowance, type Product, formatDuration, formatMoney, parseCheckoutReturn, productName, workspaceName } from "./model";
import { addBillingTexts } from "../i18n/catalogs/billing-en";
import { addSettingsTexts } from "../i18n/catalogs/settings-en";

addBillingTexts();
addSettingsTexts();

interface Workspace {
  organizationId: string | null;
  name: string;
  role: "owner" | "admin" | "member" | null;
  seat: boolean;
}
interface Subscription {
  id: string;
  product: Product;
  organizationId: string | null;
  quantity: number;
  amountCents: number;
  currency: string;
  status: "active" | "canceled" | "past_due" | "ended";
  renewsAt: Date | null;
  endsAt: Date | null;
}
interface Invoice {
  id: string;
  product: Product;
  organizationId: string | null;
  quantity: number;
  amountCents: number;
  currency: string;
  status: "pending" | "paid" | "expired" | "refunded";
  checkoutUrl: string | null;
  createdAt: Date;
  paidAt: Date | null;
  periodStart: Date | null;
  periodEnd: Date | null;
  withdrawUntil?: Date | null;
}
interface SaveOffer {
  kind: string;
  percent: number;
  months: number;
  on: "plan" | "hours";
}

const day = (t: Translator, d: Date | null | undefined) => (d ? formatDate(t.lang, new Date(d), { day: "numeric", month: "long", year: "numeric" }) : "");

function invoiceState(t: Translator, invoice: Invoice): string {
  switch (invoice.status) {
    case "paid":
      if (invoice.periodEnd) return t("billing.paidUntil", day(t, invoice.periodEnd));
      if (invoice.paidAt) return t("billing.paidOn", day(t, invoice.paidAt));
      return t("billing.paid");
    case "pending":
      return t("billing.notPaid");
    case "expired":
      return t("billing.expired");
    case "refunded":
      return t("billing.refunded");
  }
}

function stayText(t: Translator, offer: SaveOffer): string {
  if (offer.on === "hours") return t("billing.stayHours", offer.percent);
  return offer.months > 1 ? t("billing.stayMonths", offer.percent, offer.months) : t("billing.stayMonth", offer.percent);
}

function Subscriptions({ open }: { open: ((url: string) => void) | null }) {
  const t = useTranslator();
  const client = useClient();
  const { result, reload } = useCachedData<Subscription[]>("billing.subscriptions", (c) => c.billing.subscriptions({}) as Promise<Subscription[]>);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [cancelling, setCancelling] = useState<{ sub: Subscription; offer: SaveOffer | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const fail = (id: string, text: string) => setErrors((e) => ({ ...e, [id]: text }));

  const resume = async (sub: Subscription) => {
    const text = await attempt(() => client.billing.resumeSubscription({ id: sub.id }));
    if (text !== null) return fail(sub.id, text);
    showToast({ tone: "success", title: t("billing.renewsAgain") });
    reload();
  };
  const askCancel = async (sub: Subscription) => {
    fail(sub.id, "");
    let offer: SaveOffer | null = null;
    try {
      const answer = await client.billing.saveOffer({ id: sub.id });
      if (!isRefusal(answer)) offer = (answer as { offer: SaveOffer | null }).offer;
    } catch {
      // no offer to stay: the question is asked without one
    }
    setCancelling({ sub, offer });
  };
  const cancel = async () => {
    if (!cancelling) return;
    setBusy(true);
    const text = await attempt(() => client.billing.cancelSubscription({ id: cancelling.sub.id }));
    setBusy(false);
    if (text !== null) fail(cancelling.sub.id, text);
    else showToast({ tone: "success", title: t("billing.cancelled") });
    setCancelling(null);
    reload();
  };
  const stay = async () => {
    if (!cancelling?.offer) return;
    setBusy(true);
    const { sub, offer } = cancelling;
    let answer: unknown;
    try {
      answer = await client.billing.acceptSaveOffer({ id: sub.id, kind: offer.kind as never });
    } catch {
      answer = null;
    }
    setBusy(false);
    setCancelling(null);
    if (answer === null) return fail(sub.id, t("billing.checkoutFailed"));
    if (isRefusal(answer)) return fail(sub.id, describeRefusal(answer));
    const until = (answer as { until: Date | null }).until;
    showToast({ tone: "success", title: offer.on === "hours" && until ? t("billing.hoursDiscount", offer.percent, day(t, until)) : t("billing.discountStarts") });
    reload();
  };
  const portal = async (sub: Subscription) => {
    fail(sub.id, "");
    try {
      const answer = await client.billing.billingPortal({});
      if (isRefusal(answer)) return fail(sub.id, describeRefusal(answer));
      if (!open) return fail(sub.id, t("billing.noOpener"));
      open((answer as { url: string }).url);
    } catch {
      fail(sub.id, t("billing.checkoutFailed"));
    }
  };

  if (result.state === "loading") return <RowSkeleton />;
  if (result.state !== "ready") return <LoadFailure refused={result.state === "refused" ? result.text : undefined} onRetry={reload} />;
  const shown = result.data.filter((s) => s.status !== "ended");
  if (shown.length === 0) return null;
  return (
    <Group title={t("billing.subscriptions")}>
      {shown.map((sub) => {
        const amount = formatMoney(t.lang, sub.amountCents, sub.currency);
        const yearly = sub.product.endsWith("_year");
        const line =
          sub.status === "active"
            ? t(yearly ? "billing.renewsOnYear" : "billing.renewsOnMonth", day(t, sub.renewsAt), amount)
            : sub.status === "canceled"
              ? t("billing.cancelledUntil", day(t, sub.endsAt))
              : t("billing.pastDue");
        return (
          <Row key={sub.id} label={productName(t, sub.product, sub.quantity)} hint={line} error={errors[sub.id] || null}>
            {sub.status === "canceled" ? <Button onClick={() => void resume(sub)}>{t("billing.keepRenewing")}</Button> : null}
            {sub.status === "active" ? <Button onClick={() => void askCancel(sub)}>{t("billing.cancel")}</Button> : null}
            <Button onClick={() => void portal(sub)}>{t("billing.manageBilling")}</Button>
          </Row>
        );
      })}
      <ConfirmDialog
        open={cancelling !== null}
        title={t("billing.cancelTitle")}
        description={cancelling ? t("billing.cancelAbout", day(t, cancelling.sub.renewsAt ?? cancelling.sub.endsAt)) : ""}
        confirmLabel={cancelling?.offer ? t("billing.stayWithDiscount") : t("billing.cancel")}
        cancelLabel={t("billing.keep")}
        tone={cancelling?.offer ? "primary" : "destructive"}
        busy={busy}
        onConfirm={() => void (cancelling?.offer ? stay() : cancel())}
        onCancel={() => setCancelling(null)}
      >
        {cancelling?.offer ? (
          <div className="flex flex-col items-start gap-2">
            <p className="m-0 text-body text-fg">{stayText(t, cancelling.offer)}</p>
            <Button tone="danger" disabled={busy} onClick={() => void cancel()}>
              {t("billing.cancelAnyway")}
            </Button>
          </div>
        ) : null}
      </ConfirmDialog>
    </Group>
  );
}

function Invoices({ open, workspaces }: { open: ((url: string) => void) | null; workspaces: readonly Workspace[] }) {
  const t = useTranslator();
  const client = useClient();
  const showReturn = useShowCheckoutReturn();
  const { result, reload, set } = useCachedData<Invoice[]>("billing.invoices", (c) => c.billing.invoices({}) as Promise<Invoice[]>);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [withdrawing, setWithdrawing] = useState<Invoice | null>(null);
  const [busy, setBusy] = useState(false);
  const withdraw = async () => {
    if (!withdrawing) return;
    const invoice = withdrawing;
    setBusy(true);
    const text = await attempt(() => client.billing.withdraw({ invoiceId: invoice.id }));
    setBusy(false);
    setWithdrawing(null);
    if (text !== null) return setErrors((e) => ({ ...e, [invoice.id]: text }));
    showToast({ tone: "success", title: t("billing.withdrawn") });
    set((list) => list.map((i) => (i.id === invoice.id ? { ...i, withdrawUntil: null } : i)));
    reload();
  };
  if (result.state === "loading") return <RowSkeleton />;
  if (result.state !== "ready") return <LoadFailure refused={result.state === "refused" ? result.text : undefined} onRetry={reload} />;
  if (result.data.length === 0) return <Row id="invoices" label={t("billing.nothingBought")} hint={t("billing.nothingBoughtAbout")} />;
  const now = Date.now();
  return (
    <>
      {result.data.map((invoice, i) => {
        const canWithdraw = invoice.status === "paid" && invoice.withdrawUntil && new Date(invoice.withdrawUntil).getTime() > now;
        return (
          <Row
            key={invoice.id}
            id={i === 0 ? "invoices" : undefined}
            label={t("billing.productFor", productName(t, invoice.product, invoice.quantity), workspaceName(t, workspaces, invoice.organizationId))}
            hint={`${invoiceState(t, invoice)} · ${formatMoney(t.lang, invoice.amountCents, invoice.currency)}`}
            error={errors[invoice.id] || null}
          >
            {invoice.status === "pending" && invoice.checkoutUrl ? (
              <Button
                tone="primary"
                onClick={() => {
                  if (!open) return setErrors((e) => ({ ...e, [invoice.id]: t("billing.noOpener") }));
                  open(invoice.checkoutUrl!);
                  showReturn(invoice.id);
                }}
              >
                {t("billing.pay")}
              </Button>
            ) : null}
            {canWithdraw ? <Button onClick={() => setWithdrawing(invoice)}>{t("billing.withdraw")}</Button> : null}
          </Row>
        );
      })}
      <ConfirmDialog
        open={withdrawing !== null}
        title={t("billing.withdrawTitle")}
        description={withdrawing ? t("billing.withdrawAbout", day(t, withdrawing.withdrawUntil)) : ""}
        confirmLabel={t("billing.confirmWithdrawal")}
        cancelLabel={t("billing.keep")}
        tone="destructive"
        busy={busy}
        onConfirm={() => void withdraw()}
        onCancel={() => setWithdrawing(null)}
      />
    </>
  );
}

export function PlanSection() {
  const t = useTranslator();
  const frame = useFrame();
  const open = useOpenOutside();
  const back = parseCheckoutReturn(usePlatform().usePathname());
  const { result: usage, reload } = useCachedData<Allowance[]>("billing.usage", (c) => c.billing.usage({}) as Promise<Allowance[]>);
  const { result: spaces } = useCachedData<Workspace[]>("workspaces.list", (c) => c.workspaces.list({}) as Promise<Workspace[]>);
  const workspaces = spaces.state === "ready" ? spaces.data : [];
  const personal = usage.state === "ready" ? usage.data.find((a) => a.organizationId === null) : undefined;
  const organizations = workspaces.filter((w) => w.organizationId !== null);
  const planName = personal ? t(personal.plan === "free" ? "billing.planFree" : personal.plan === "individual" ? "billing.planIndividual" : "billing.planOrganization") : "";
  return (
    <div data-plan-section="">
      {back ? <CheckoutReturn back={back} onClose={() => frame?.openSettings("plan")} /> : null}
      <Group title={t("settingsIndex.plan.plan")}>
        {usage.state === "loading" ? <RowSkeleton /> : null}
        {usage.state === "failed" || usage.state === "refused" ? <LoadFailure refused={usage.state === "refused" ? usage.text : undefined} onRetry={reload} /> : null}
        {usage.state === "ready" ? (
          <Row
            id="plan"
            label={planName || t("settingsIndex.plan.plan")}
            hint={
              personal
                ? [t("billing.perMonth", formatDuration(t, personal.limitMs)), personal.boughtMs > 0 ? t("billing.ofBoughtHours", formatDuration(t, personal.boughtMs)) : null].filter(Boolean).join(" · ")
                : null
            }
          >
            {frame ? (
              <Button tone="primary" onClick={() => frame.openPlans()}>
                {t("billing.seePlans")}
              </Button>
            ) : null}
          </Row>
        ) : null}
      </Group>
      <Subscriptions open={open} />
      <Group title={t("billing.seatsFromOrganizations")}>
        {organizations.length === 0 ? (
          <Row id="seats" label={t("billing.noneYet")} hint={t("billing.noneYetAbout")} />
        ) : (
          organizations.map((w, i) => (
            <Row key={w.organizationId} id={i === 0 ? "seats" : undefined} label={w.name} hint={w.seat ? t("billing.paidByOrganization") : t("billing.noSeatThere")}>
              <span className="text-meta text-soft">{w.seat ? t("billing.premiumSeat") : t("billing.noSeat")}</span>
            </Row>
          ))
        )}
      </Group>
      <Group title={t("billing.invoices")}>
        <Invoices open={open} workspaces={workspaces} />
      </Group>
    </div>
  );
}
