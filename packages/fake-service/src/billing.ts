// The fake's billing: prices, quotes, checkouts, invoices, subscriptions and offers. Inputs reach
// it already checked against the contract; what it answers is checked again on the way out.
import { randomUUID } from "node:crypto";
import type { Invoice, Product, Subscription, UsageWeek, z } from "@zuvo/contract";

type Gateway = "polar" | "molnpay";
type Currency = "USD" | "EUR" | "GBP" | "CHF";
type Refusal = { error: string; message?: string };

export interface Checkout {
  product: z.infer<typeof Product>;
  organizationId: string | null;
  quantity: number;
  code?: string;
  gateway: Gateway;
  currency?: Currency;
  startNow?: boolean;
  invoiceId: string;
  granted: boolean;
}

/** A discount code: percent off, for some products (all when absent), or a refusal message. */
export interface FakeCode {
  percent: number;
  products?: Array<z.infer<typeof Product>>;
  refusal?: string;
}

export class FakeBilling {
  /** Unit prices in cents; null: not on sale. */
  prices: Record<z.infer<typeof Product>, number | null> = {
    individual_month: 1200,
    individual_year: 12000,
    seats_month: 1500,
    seats_year: 15000,
    hours: 250,
    api_credit: 100,
  };
  methods: Gateway[] = ["polar", "molnpay"];
  currency: Currency = "EUR";
  codes = new Map<string, FakeCode>();
  history: Array<z.infer<typeof UsageWeek>> = [];
  invoices: Array<z.infer<typeof Invoice>> = [];
  subscriptions: Array<z.infer<typeof Subscription>> = [];
  offer: unknown = { offer: null, prompt: null };
  /** Every checkout asked for, in order. */
  checkouts: Checkout[] = [];
  /** Keys reported by `billing.promptSeen`. */
  promptsSeen: string[] = [];
  /** The base of the checkout addresses handed out. */
  payBase = "https://pay.example.test/checkout";

  private quote(args: Record<string, unknown>): { listCents: number; discountCents: number; totalCents: number; currency: Currency } | Refusal {
    const product = args.product as z.infer<typeof Product>;
    const unit = this.prices[product];
    if (unit === null) return { error: "invalid", message: "not on sale yet" };
    const listCents = unit * (args.quantity as number);
    let discountCents = 0;
    if (typeof args.code === "string") {
      const code = this.codes.get(args.code.toUpperCase());
      if (!code) return { error: "invalid", message: "that code isn't valid" };
      if (code.refusal) return { error: "invalid", message: code.refusal };
      if (code.products && !code.products.includes(product)) return { error: "invalid", message: "that code isn't for this plan" };
      discountCents = Math.round((listCents * code.percent) / 100);
    }
    const currency: Currency = args.gateway === "polar" && product !== "api_credit" ? this.currency : "USD";
    return { listCents, discountCents, totalCents: listCents - discountCents, currency };
  }

  /** The answer of a billing method, or undefined for other methods. */
  answer(key: string, args: Record<string, unknown>, usage: unknown[]): unknown {
    switch (key) {
      case "billing.usage":
        return usage;
      case "billing.history":
        return this.history.slice(-(args.weeks as number));
      case "billing.prices":
        return this.prices;
      case "billing.methods":
        return this.methods;
      case "billing.currency":
        return this.currency;
      case "billing.quote": {
        const quote = this.quote(args);
        if ("error" in quote) return quote;
        const product = args.product as string;
        const interval = product.endsWith("_month") ? "month" : product.endsWith("_year") ? "year" : null;
        return { ...quote, renewal: interval ? { amountCents: quote.listCents, interval } : null };
      }
      case "billing.checkout": {
        const quote = this.quote(args);
        if ("error" in quote) return quote;
        if (args.product === "seats_month" || args.product === "seats_year") {
          if (args.organizationId === null) return { error: "invalid", message: "only an owner or admin can buy seats" };
        }
        const invoiceId = randomUUID();
        const granted = quote.totalCents === 0;
        this.checkouts.push({ ...(args as Omit<Checkout, "invoiceId" | "granted">), invoiceId, granted });
        const checkoutUrl = `${this.payBase}/${invoiceId}`;
        this.invoices.push({
          id: invoiceId,
          product: args.product as z.infer<typeof Product>,
          organizationId: args.organizationId as string | null,
          quantity: args.quantity as number,
          amountCents: quote.totalCents,
          currency: quote.currency,
          status: granted ? "paid" : "pending",
          checkoutUrl: granted ? null : checkoutUrl,
          createdAt: new Date(),
          paidAt: granted ? new Date() : null,
          periodStart: null,
          periodEnd: null,
        });
        return granted ? { invoiceId, granted: true } : { invoiceId, invoiceUrl: checkoutUrl };
      }
      case "billing.invoices":
        return this.invoices;
      case "billing.withdraw": {
        const invoice = this.invoices.find((i) => i.id === args.invoiceId);
        if (!invoice) return { error: "not_found" };
        if (!invoice.withdrawUntil || invoice.withdrawUntil.getTime() < Date.now()) return { error: "invalid", message: "the withdrawal window has closed" };
        invoice.status = "refunded";
        invoice.withdrawUntil = null;
        return { ok: true };
      }
      case "billing.subscriptions":
        return this.subscriptions;
      case "billing.cancelSubscription":
      case "billing.resumeSubscription": {
        const sub = this.subscriptions.find((s) => s.id === args.id);
        if (!sub) return { error: "not_found" };
        sub.status = key === "billing.cancelSubscription" ? "canceled" : "active";
        return { ok: true };
      }
      case "billing.saveOffer":
        return this.subscriptions.some((s) => s.id === args.id) ? { offer: null } : { error: "not_found" };
      case "billing.acceptSaveOffer":
        return { ok: true, until: null };
      case "billing.billingPortal":
        return { url: "https://pay.example.test/portal" };
      case "billing.offer":
        return this.offer;
      case "billing.promptSeen":
        this.promptsSeen.push(args.key as string);
        return { ok: true };
      default:
        return undefined;
    }
  }
}
