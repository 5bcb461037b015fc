// Plans and billing: the share of an allowance used, quantities kept in range, the service's
// refusal messages in words, money, and the checkout: nothing is sent by card before the currency
// is known, and only an https payment page is handed to the browser; when the upsell card shows,
// and what coming back from a checkout shows.
import { describe, expect, it } from "vitest";
import {
  type CheckoutContext,
  type Purchase,
  billingRefusalText,
  clampQuantity,
  codeEntry,
  formatMoney,
  payLabel,
  productName,
  runCheckout,
  usageLevel,
  usageShare,
  checkoutReturnPath,
  checkoutReturnState,
  parseCheckoutReturn,
  CONFIRMING_MS,
  type ReturnInvoice,
} from "../src/billing/model";
import { upsellPrompt, type Allowance } from "../src/billing/allowance";
import { upsellTitle } from "../src/billing/offer";
import { describeRefusal, loadCatalog, translatorFor } from "../src/index";

const t = translatorFor("en");
const MIN = 60_000;
/** Text as read: the catalog keeps short words on the next word's line with no-break spaces. */
const words = (s: string) => s.replace(/\u00a0/g, " ");
const read = <T extends object>(result: T): T => ("text" in result ? { ...result, text: words(String(result.text)) } : result);

describe("an allowance's share", () => {
  it.each([
    { limit: 90, bought: 0, used: 0, level: "ok" },
    { limit: 90, bought: 0, used: 71, level: "ok" },
    { limit: 90, bought: 0, used: 72, level: "near" },
    { limit: 90, bought: 0, used: 89, level: "near" },
    { limit: 90, bought: 0, used: 90, level: "over" },
    { limit: 90, bought: 0, used: 200, level: "over" },
    // bought hours raise the total
    { limit: 90, bought: 300, used: 90, level: "ok" },
    // nothing to use: the share is 0, not "over"
    { limit: 0, bought: 0, used: 0, level: "ok" },
  ])("$used of $limit + $bought min is $level", ({ limit, bought, used, level }) => {
    expect(usageLevel({ limitMs: limit * MIN, boughtMs: bought * MIN, usedMs: used * MIN })).toBe(level);
  });

  it("is 0 when there is nothing to use", () => {
    expect(usageShare({ limitMs: 0, boughtMs: 0, usedMs: 5 * MIN })).toBe(0);
  });
});

describe("quantities", () => {
  it.each([
    ["hours", 501, 500],
    ["hours", 4, 5],
    ["hours", 0, 5],
    ["hours", -3, 5],
    ["hours", 12, 12],
    ["hours", 7.6, 8],
    ["hours", Number.NaN, 5],
    ["seats", 501, 500],
    ["seats", 0, 1],
    ["seats", 1, 1],
  ] as const)("%s %d snaps to %d", (product, asked, kept) => {
    expect(clampQuantity(product, asked)).toBe(kept);
  });

  it("takes discount codes in upper case, at most 32 characters", () => {
    expect(codeEntry("spring25")).toBe("SPRING25");
    expect(codeEntry("x".repeat(40))).toHaveLength(32);
  });
});

describe("refusals of a quote or a checkout", () => {
  it.each([
    ["not on sale yet", "Not on sale yet."],
    ["only an owner or admin can buy seats", "Only an owner or admin can buy seats."],
    ["that code isn't valid", "That code isn't valid."],
    ["that code isn't for this plan", "That code isn't for this plan."],
    ["that code has been used up", "That code has been used up."],
    ["you've used that code already", "You've used that code already."],
    ["that code is waiting in a checkout you haven't paid yet", "That code is waiting in a checkout you haven't paid yet."],
    ["your Individual plan already renews by itself", "Your Individual plan already renews by itself."],
    // other messages become sentences
    ["card declined by the bank", "Card declined by the bank."],
    ["Try later!", "Try later!"],
  ])("%j reads %j", (message, text) => {
    expect(words(billingRefusalText(t, { error: "invalid", message }, describeRefusal))).toBe(text);
  });

  it("words a refusal without a message as every refusal is worded", () => {
    expect(billingRefusalText(t, { error: "rate" }, describeRefusal)).toBe(describeRefusal({ error: "rate" }));
  });

  it("uses the Persian words for the known messages", async () => {
    await loadCatalog("fa");
    const fa = translatorFor("fa");
    expect(billingRefusalText(fa, { error: "invalid", message: "that code isn't valid" }, describeRefusal)).toBe(fa("billing.refused.codeInvalid"));
    expect(fa("billing.refused.codeInvalid")).toContain("کد");
  });
});

describe("money and names", () => {
  it.each([
    [1200, "USD", "$12"],
    [1250, "USD", "$12.50"],
    [0, "EUR", "€0"],
    [99, "GBP", "£0.99"],
  ])("%d cents in %s is %s", (cents, currency, text) => {
    expect(words(formatMoney("en", cents, currency))).toBe(text);
  });

  it.each([
    ["individual_month", 1, "Individual, a month"],
    ["seats_year", 1, "1 seat, a year"],
    ["seats_month", 3, "3 seats, a month"],
    ["hours", 5, "5 hours of recording"],
    ["api_credit", 25, "$25 for the API wallet"],
  ] as const)("%s × %d is %s", (product, quantity, name) => {
    expect(words(productName(t, product, quantity))).toBe(name);
  });

  it.each([
    [{ busy: true, price: 1200, amountCents: 1200 }, "Opening…"],
    [{ busy: false, price: null, amountCents: null }, "Not on sale yet"],
    [{ busy: false, price: undefined, amountCents: null }, "Pay"],
    [{ busy: false, price: 1200, amountCents: 3600 }, "Pay $36"],
  ])("the pay button %j reads %s", (state, label) => {
    expect(words(payLabel(t, { ...state, currency: "USD" }))).toBe(label);
  });
});

describe("a checkout", () => {
  function context(answer: unknown, more: Partial<CheckoutContext> = {}) {
    const sent: Array<Record<string, unknown>> = [];
    const opened: string[] = [];
    const ctx: CheckoutContext = {
      client: {
        billing: {
          checkout: async (input) => {
            sent.push(input);
            if (answer instanceof Error) throw answer;
            return answer;
          },
        },
      },
      gateway: "polar",
      currency: "EUR",
      t,
      describeRefusal,
      open: (url) => opened.push(url),
      ...more,
    };
    return { ctx, sent, opened };
  }
  const individual: Purchase = { product: "individual_month", organizationId: null, quantity: 1 };
  const URL = "https://pay.example.test/checkout/1";

  it("by card before the currency is known sends nothing and fails in words", async () => {
    const { ctx, sent, opened } = context({ invoiceId: "x", invoiceUrl: URL }, { currency: null });
    expect(read(await runCheckout(ctx, individual))).toEqual({ state: "failed", text: "Something went wrong. Try again." });
    expect(sent).toEqual([]);
    expect(opened).toEqual([]);
  });

  it.each([
    ["card, known currency", "polar", "EUR", individual, "EUR"],
    ["crypto, always dollars", "molnpay", null, individual, "USD"],
    ["API credit by card, in dollars", "polar", null, { product: "api_credit", organizationId: null, quantity: 10 }, "USD"],
  ] as const)("%s: sends the purchase with its currency and opens the page", async (_, gateway, currency, purchase, sentCurrency) => {
    const { ctx, sent, opened } = context({ invoiceId: "x", invoiceUrl: URL }, { gateway, currency });
    expect(await runCheckout(ctx, { ...purchase, code: "SPRING" })).toEqual({ state: "opened", url: URL, invoiceId: "x" });
    expect(sent).toEqual([{ ...purchase, code: "SPRING", gateway, currency: sentCurrency, startNow: true }]);
    expect(opened).toEqual([URL]);
  });

  it("opens nothing for a purchase granted at once", async () => {
    const { ctx, opened } = context({ invoiceId: "x", granted: true });
    expect(await runCheckout(ctx, individual)).toEqual({ state: "granted" });
    expect(opened).toEqual([]);
  });

  it.each([
    ["a refusal", { error: "invalid", message: "that code has been used up" }, "That code has been used up."],
    ["no answer", new Error("offline"), "Something went wrong. Try again."],
    ["an address that isn't https", { invoiceId: "x", invoiceUrl: "file:///etc/passwd" }, "Something went wrong. Try again."],
  ])("after %s opens nothing and says why", async (_, answer, text) => {
    const { ctx, opened } = context(answer);
    expect(read(await runCheckout(ctx, individual))).toEqual({ state: "failed", text });
    expect(opened).toEqual([]);
  });
});

describe("the upsell card", () => {
  const free = (used: number, bought = 0): Allowance => ({ organizationId: null, plan: "free", limitMs: 90 * MIN, boughtMs: bought * MIN, usedMs: used * MIN });
  const prompt = { key: "free-used-2026-12", kind: "full_price" } as const;
  const none = new Set<string>();
  it.each([
    ["the free minutes used up", { personal: free(90) }, true],
    ["more than used up", { personal: free(130) }, true],
    ["minutes left", { personal: free(89) }, false],
    // bought hours still to use
    ["used up but hours bought", { personal: free(90, 300) }, false],
    ["a paid plan used up", { personal: { ...free(90), plan: "individual" as const } }, false],
    ["only an organization's minutes used up", { personal: undefined }, false],
    ["no prompt from the service", { personal: free(90), prompt: null }, false],
    ["something covers the window", { personal: free(90), blocked: true }, false],
    ["its card shown already", { personal: free(90), shown: new Set([prompt.key]) }, false],
    ["another prompt's card shown", { personal: free(90), shown: new Set(["offer-1"]) }, true],
  ])("%s: shows %s", (_, o, shows) => {
    const due = upsellPrompt({ prompt, blocked: false, shown: none, ...o });
    expect(due).toEqual(shows ? prompt : null);
  });

  it.each([
    ["full_price", null, "You've used this month's free minutes"],
    // a prompt for an offer that is gone reads as the used-up minutes
    ["offer", null, "You've used this month's free minutes"],
    ["full_price", { percent: 50 }, "You've used this month's free minutes"],
    ["offer", { percent: 50 }, "Half off your first month"],
    ["offer", { percent: 50, months: 1 }, "Half off your first month"],
    ["offer", { percent: 30 }, "30% off your first month"],
    ["offer", { percent: 40, months: 3 }, "40% off your first 3 months"],
  ] as const)("a %s prompt with the offer %j is titled %s", (kind, offer, title) => {
    expect(words(upsellTitle(t, kind, offer))).toBe(title);
  });
});

describe("coming back from a checkout", () => {
  const ID = "0190a6c2-4b1e-7000-8000-00000000b201";
  const invoice = (status: ReturnInvoice["status"], periodEnd: string | null = null): ReturnInvoice[] => [
    { id: "0190a6c2-4b1e-7000-8000-00000000b299", status: "paid", periodEnd: null },
    { id: ID, status, periodEnd },
  ];
  const back = { invoiceId: ID, canceled: false };
  const canceled = { invoiceId: ID, canceled: true };
  it.each([
    ["not read yet", null, back, 0, { state: "confirming" }],
    ["not read for a while", null, back, CONFIRMING_MS, { state: "still" }],
    ["not paid yet", invoice("pending"), back, CONFIRMING_MS - 1, { state: "confirming" }],
    ["not paid after a while", invoice("pending"), back, CONFIRMING_MS, { state: "still" }],
    ["paid for a period", invoice("paid", "2027-01-16T00:00:00Z"), back, 0, { state: "paid", until: new Date("2027-01-16T00:00:00Z") }],
    ["paid for good", invoice("paid"), back, 0, { state: "paid", until: null }],
    ["left unpaid", invoice("pending"), canceled, 0, { state: "canceled" }],
    // the service's word wins over the return address's
    ["left, yet paid", invoice("paid"), canceled, 0, { state: "paid", until: null }],
    ["expired", invoice("expired"), back, 0, { state: "expired" }],
    ["refunded", invoice("refunded"), back, 0, { state: "refunded" }],
    ["not listed", invoice("paid").slice(0, 1), back, 0, { state: "missing" }],
  ] as const)("%s shows %j", (_, list, from, waited, state) => {
    expect(checkoutReturnState(list, from, waited)).toEqual(state);
  });

  it.each([
    [checkoutReturnPath(ID), back],
    [checkoutReturnPath(ID, true), canceled],
    [`/app/settings/plan?checkout=${ID}&canceled=0`, back],
    ["/app/settings/plan", null],
    ["/app/settings/plan?checkout=", null],
    [`/app/settings/plan?checkout=${"a".repeat(101)}`, null],
    // only the plan section shows a purchase
    [`/app/settings/usage?checkout=${ID}`, null],
    [`/app/plans?checkout=${ID}`, null],
  ])("the route %s comes back from %j", (path, from) => {
    expect(parseCheckoutReturn(path)).toEqual(from);
  });
});
