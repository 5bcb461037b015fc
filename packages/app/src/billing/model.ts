// What the plans page, the checkout and the usage and plan settings share: the allowances and
// their share used, quantity limits, money and product names, the service's refusal messages in
// words, and one checkout at a time.
import { isRefusal } from "@zuvo/contract/refusal";
import type { Translator } from "../i18n/translator";
import { addBillingTexts } from "../i18n/catalogs/billing-en";

addBillingTexts();

export { type Allowance, type Plan, type UsageLevel, NEAR_SHARE, OFFER_POLL_MS, personalAllowance, usageLevel, usageShare } from "./allowance";

export type Product = "individual_month" | "individual_year" | "seats_month" | "seats_year" | "hours" | "api_credit";
export type Gateway = "polar" | "molnpay";
export type Currency = "USD" | "EUR" | "GBP" | "CHF";

export const FREE_MINUTES = 90;
export const INDIVIDUAL_HOURS = 20;
export const SEAT_HOURS = 20;
export const HOURS_MIN = 5;
export const SEATS_MIN = 1;
export const QUANTITY_MAX = 500;
export const CODE_MAX = 32;

/** The least that can be bought of a product at once. */
export function quantityMin(product: "hours" | "seats"): number {
  return product === "hours" ? HOURS_MIN : SEATS_MIN;
}

/** A quantity snapped into its range (whole, from the product's least to 500). */
export function clampQuantity(product: "hours" | "seats", n: number): number {
  const min = quantityMin(product);
  if (!Number.isFinite(n)) return min;
  return Math.min(QUANTITY_MAX, Math.max(min, Math.round(n)));
}

/** A discount code as typed: upper case, at most 32 characters. */
export function codeEntry(text: string): string {
  return text.toUpperCase().slice(0, CODE_MAX);
}

/** Cents in the UI language with the currency: no decimals for whole amounts, two otherwise. */
export function formatMoney(lang: string, cents: number, currency: string): string {
  const whole = cents % 100 === 0;
  return new Intl.NumberFormat(lang, {
    style: "currency",
    currency,
    minimumFractionDigits: whole ? 0 : 2,
    maximumFractionDigits: whole ? 0 : 2,
  }).format(cents / 100);
}

/** The name of a product bought in `quantity`. */
export function productName(t: Translator, product: Product, quantity: number, currency = "USD"): string {
  switch (product) {
    case "individual_month":
    case "individual_year":
      return t(`billing.product.${product}`);
    case "seats_month":
    case "seats_year":
      return t(`billing.product.${product}`, t("billing.seats", quantity));
    case "hours":
      return t("billing.product.hours", t("billing.hours", quantity));
    case "api_credit":
      return t("billing.product.api_credit", formatMoney(t.lang, quantity * 100, currency));
  }
}

/** The service's refusal messages that have words of their own, by their catalog key. */
export const REFUSAL_MESSAGES: Readonly<Record<string, string>> = {
  "not on sale yet": "notOnSale",
  "only an owner or admin can buy seats": "ownerOnly",
  "that code isn't valid": "codeInvalid",
  "that code isn't for this plan": "codeOtherPlan",
  "that code has been used up": "codeUsedUp",
  "you've used that code already": "codeUsedByYou",
  "that code is waiting in a checkout you haven't paid yet": "codeWaiting",
  "your individual plan already renews by itself": "alreadyRenews",
};

/** A message as a sentence: a capital first letter and a closing full stop. */
function sentence(message: string): string {
  const text = message.trim();
  const capital = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?…]$/.test(capital) ? capital : `${capital}.`;
}

/**
 * The words for a refusal of a quote or a checkout: the known messages in the catalog's words,
 * others as sentences in English, and a refusal without a message as `fallback` words it.
 */
export function billingRefusalText(t: Translator, refusal: { error: string; message?: string }, fallback: (r: { error: string; message?: string }) => string): string {
  const message = typeof refusal.message === "string" ? refusal.message.trim() : "";
  if (message === "") return fallback(refusal);
  const known = REFUSAL_MESSAGES[message.toLowerCase().replace(/[’‘]/g, "'").replace(/\.$/, "")];
  return known ? t(`billing.refused.${known}`) : sentence(message);
}

export interface Purchase {
  product: Product;
  organizationId: string | null;
  quantity: number;
  code?: string;
}

/** The part of the service a checkout reaches. */
export interface CheckoutClient {
  billing: { checkout(input: Record<string, unknown>): Promise<unknown> };
}

export type CheckoutResult = { state: "failed"; text: string } | { state: "granted" } | { state: "opened"; url: string; invoiceId: string | null };

export interface CheckoutContext {
  client: CheckoutClient;
  gateway: Gateway;
  /** The currency of card payments, null until the service told it. */
  currency: Currency | null;
  t: Translator;
  describeRefusal(r: { error: string; message?: string }): string;
  /** Opens an outside address (the payment page) in the browser. */
  open(url: string): void;
}

/** The currency a purchase is paid in, or null when the card gateway's is not known yet. */
export function checkoutCurrency(product: Product, gateway: Gateway, currency: Currency | null): Currency | null {
  if (product === "api_credit" || gateway === "molnpay") return "USD";
  return currency;
}

/**
 * One checkout: the payment page opens in the browser, or the purchase is active at once. With the
 * card gateway nothing is sent before the currency is known.
 */
export async function runCheckout(ctx: CheckoutContext, purchase: Purchase): Promise<CheckoutResult> {
  const currency = checkoutCurrency(purchase.product, ctx.gateway, ctx.currency);
  if (currency === null) return { state: "failed", text: ctx.t("billing.checkoutFailed") };
  let answer: unknown;
  try {
    answer = await ctx.client.billing.checkout({
      product: purchase.product,
      organizationId: purchase.organizationId,
      quantity: purchase.quantity,
      ...(purchase.code ? { code: purchase.code } : {}),
      gateway: ctx.gateway,
      currency,
      startNow: true,
    });
  } catch {
    return { state: "failed", text: ctx.t("billing.checkoutFailed") };
  }
  if (isRefusal(answer)) return { state: "failed", text: billingRefusalText(ctx.t, answer, ctx.describeRefusal) };
  const done = answer as { granted?: boolean; invoiceUrl?: string; invoiceId?: string };
  if (done.granted === true) return { state: "granted" };
  if (typeof done.invoiceUrl === "string" && /^https:\/\//i.test(done.invoiceUrl)) {
    ctx.open(done.invoiceUrl);
    return { state: "opened", url: done.invoiceUrl, invoiceId: typeof done.invoiceId === "string" && done.invoiceId !== "" ? done.invoiceId : null };
  }
  return { state: "failed", text: ctx.t("billing.checkoutFailed") };
}

/** The label of a "Pay" button. */
export function payLabel(t: Translator, o: { busy: boolean; price: number | null | undefined; amountCents: number | null; currency: string }): string {
  if (o.busy) return t("billing.opening");
  if (o.price === null) return t("billing.notOnSale");
  if (o.amountCents === null) return t("billing.pay");
  return t("billing.payAmount", formatMoney(t.lang, o.amountCents, o.currency));
}

/** A duration as hours and minutes in the UI language ("20 hours", "1 hour 30 min", "72 min"). */
export function formatDuration(t: Translator, ms: number): string {
  const minutes = Math.round(ms / 60_000);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return t("billing.minutes", rest);
  if (rest === 0) return t("billing.hours", hours);
  return t("billing.hoursMinutes", hours, rest);
}

/** A workspace's name from the list, "Personal" for the personal one. */
export function workspaceName(t: Translator, workspaces: ReadonlyArray<{ organizationId: string | null; name: string }>, organizationId: string | null): string {
  return workspaces.find((w) => w.organizationId === organizationId)?.name ?? (organizationId === null ? t("shared.personal") : "");
}

/** Where the plan settings show the purchase a checkout is paying for. */
export const CHECKOUT_RETURN_PATH = "/app/settings/plan";
/** How long a purchase that isn't paid yet reads as being confirmed, from the (last) return. */
export const CONFIRMING_MS = 20_000;
/** How often a purchase being confirmed is read again. */
export const RETURN_POLL_MS = 5_000;

export interface CheckoutReturn {
  invoiceId: string;
  /** The payment page was left without paying. */
  canceled: boolean;
}

/** The route that shows a checkout's purchase in the plan settings. */
export function checkoutReturnPath(invoiceId: string, canceled = false): string {
  const query = new URLSearchParams({ checkout: invoiceId });
  if (canceled) query.set("canceled", "1");
  return `${CHECKOUT_RETURN_PATH}?${query}`;
}

/** The checkout a route comes back from (`?checkout=<invoice id>`, `&canceled=1` when not paid), or null. */
export function parseCheckoutReturn(path: string): CheckoutReturn | null {
  const at = path.indexOf("?");
  if (at < 0 || path.slice(0, at) !== CHECKOUT_RETURN_PATH) return null;
  const query = new URLSearchParams(path.slice(at + 1));
  const invoiceId = (query.get("checkout") ?? "").trim();
  if (invoiceId === "" || invoiceId.length > 100) return null;
  const canceled = query.get("canceled");
  return { invoiceId, canceled: canceled !== null && canceled !== "0" && canceled !== "false" };
}

export interface ReturnInvoice {
  id: string;
  status: "pending" | "paid" | "expired" | "refunded";
  periodEnd: Date | string | null;
}

export type ReturnState =
  | { state: "confirming" }
  | { state: "still" }
  | { state: "paid"; until: Date | null }
  | { state: "canceled" }
  | { state: "expired" }
  | { state: "refunded" }
  | { state: "missing" };

/**
 * What a return from a checkout shows: the purchase's state as the service last listed it (`null`:
 * not read since the return), still being confirmed for a while after the return when not paid.
 */
export function checkoutReturnState(invoices: readonly ReturnInvoice[] | null, back: CheckoutReturn, waitedMs: number): ReturnState {
  const waiting: ReturnState = waitedMs < CONFIRMING_MS ? { state: "confirming" } : { state: "still" };
  if (invoices === null) return waiting;
  const invoice = invoices.find((i) => i.id === back.invoiceId);
  if (!invoice) return { state: "missing" };
  switch (invoice.status) {
    case "paid":
      return { state: "paid", until: invoice.periodEnd ? new Date(invoice.periodEnd) : null };
    case "expired":
      return { state: "expired" };
    case "refunded":
      return { state: "refunded" };
    case "pending":
      return back.canceled ? { state: "canceled" } : waiting;
  }
}
