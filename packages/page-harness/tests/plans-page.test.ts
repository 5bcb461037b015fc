// Plans and billing in Debian's Chromium against the loopback fake service, which checks every
// call against the contract: the plans page with live quotes, a card checkout whose payment page
// goes to the platform's opener while the window stays on the app, a card payment before the
// currency is known, a refused code, the usage section near and over its minutes, the upsell card
// once the free minutes are used up, and what coming back from a checkout shows.
import type { FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PageRig } from "../src/index";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { eventually, has, rpcInputs, shown } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
const ORG = "0190a6c2-4b1e-7000-8000-00000000b001";
const MIN = 60_000;
let rig: PageRig;
let fake: FakeService;
let started: FixtureRig | undefined;

beforeAll(async () => {
  started = await startFixtureRig("plans");
  ({ rig, fake } = started);
});
afterAll(async () => {
  await started?.close();
});

const weekStart = new Date("2026-12-14T00:00:00Z");
const resetsAt = new Date("2027-01-01T00:00:00Z");
function allowance(organizationId: string | null, usedMin: number, limitMin = 90, plan: "free" | "individual" | "organization" = "free") {
  return { organizationId, plan, weekStart, resetsAt, limitMs: limitMin * MIN, usedMs: usedMin * MIN, boughtMs: 0, returnedMs: 0 };
}

beforeEach(() => {
  fake.log.length = 0;
  fake.problems.length = 0;
  fake.state.billing.checkouts = [];
  fake.state.billing.codes.clear();
  fake.state.billing.invoices = [];
  fake.state.billing.offer = { offer: null, prompt: null };
  fake.state.billing.promptsSeen = [];
  fake.state.usage = [allowance(null, 10)];
  fake.state.workspaces = [{ organizationId: null, name: "Personal", role: null, seat: false, active: true }];
});

async function open(path: string): Promise<Page> {
  const page = await rig.browser.page();
  await page.goto(`${rig.origin}/plans.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(path)}`);
  return page;
}

/** Polls until the assertion holds; the page waits on the fake and on a machine that may be busy. */
const calls = (method: string) => rpcInputs(fake, method);
const opened = (page: Page) => page.evaluate(() => window.__opened);
const card = (page: Page, id: string) => page.locator(`[data-plan-card="${id}"]`);

describe("the plans page", () => {
  it("shows the plans with live card prices, the free plan as yours, and the organization card for owners", async () => {
    fake.state.workspaces = [
      { organizationId: null, name: "Personal", role: null, seat: false, active: true },
      { organizationId: ORG, name: "Acme", role: "owner", seat: true, active: false },
    ];
    const page = await open("/app/plans");
    const dialog = page.getByRole("dialog", { name: "Plans" });
    await dialog.getByRole("heading", { name: "Select your plan" }).waitFor();
    await card(page, "free").getByText("Your plan").waitFor();
    // by card (the first method the service lists), in the currency it reports
    await eventually(() => card(page, "individual").locator("[data-price]").textContent()).toMatch(/€12/);
    await eventually(() => card(page, "hours").locator("[data-price]").textContent()).toMatch(/€2\.50/);
    await page.getByText(shown("Prices in EUR.")).waitFor();
    if (shots) await page.screenshot({ path: `${shots}/plans-page.png`, fullPage: true });
    expect(calls("billing.quote")).toContainEqual({ product: "individual_month", organizationId: null, quantity: 1, gateway: "polar" });

    // yearly, then crypto: quotes follow, in dollars
    await page.getByRole("radio", { name: "Yearly" }).click();
    await eventually(() => card(page, "individual").locator("[data-price]").textContent()).toMatch(/€120/);
    await page.getByRole("radio", { name: "Crypto" }).click();
    await eventually(() => card(page, "individual").locator("[data-price]").textContent()).toMatch(/\$120/);
    expect(calls("billing.quote")).toContainEqual({ product: "individual_year", organizationId: null, quantity: 1, gateway: "molnpay" });

    // seats for the organization the user owns; the quantity snaps into range
    await page.getByRole("radio", { name: "Organization" }).click();
    await card(page, "organization").getByText(has("Seats for Acme")).first().waitFor();
    const seats = card(page, "organization").getByRole("textbox", { name: has("Seats for Acme") });
    await seats.fill("501");
    await seats.press("Enter");
    await eventually(() => seats.inputValue()).toBe("500");
    await seats.fill("0");
    await seats.press("Enter");
    await eventually(() => seats.inputValue()).toBe("1");
    expect(fake.problems).toEqual([]);
    await page.close();
  });

  it("pays by card only with the 14-day box, opens the payment page outside and stays on the app", async () => {
    const page = await open("/app/plans");
    const individual = card(page, "individual");
    await eventually(() => individual.locator("[data-price]").textContent()).toMatch(/€12/);
    const pay = individual.getByRole("button", { name: shown("Pay €12") });
    expect(await pay.isDisabled()).toBe(true);
    await individual.getByRole("checkbox").check();
    await individual.getByText(has("Renews at €12 a month until you cancel.")).waitFor();
    const address = page.url();
    await pay.click();
    await eventually(() => opened(page)).toHaveLength(1);
    const [checkout] = fake.state.billing.checkouts;
    expect(checkout).toMatchObject({ product: "individual_month", organizationId: null, quantity: 1, gateway: "polar", currency: "EUR", startNow: true });
    expect(await opened(page)).toEqual([`${fake.state.billing.payBase}/${checkout!.invoiceId}`]);
    expect(page.url()).toBe(address);
    expect(fake.problems).toEqual([]);
    await page.close();
  });

  it("sends nothing by card before the currency is known", async () => {
    fake.script("billing.currency", { stall: true, answer: "EUR" });
    const page = await open("/app/plans");
    const hours = card(page, "hours");
    await hours.getByRole("checkbox").check();
    await hours.getByRole("button", { name: /^Pay/ }).click();
    await hours.getByRole("alert").getByText(shown("Something went wrong. Try again.")).waitFor();
    expect(calls("billing.checkout")).toEqual([]);
    expect(await opened(page)).toEqual([]);
    await page.close();
  });

  it("shows a refused code in words, under the price and under the button", async () => {
    fake.state.billing.codes.set("USED1", { percent: 50, refusal: "that code has been used up" });
    const page = await open("/app/plans");
    await page.getByRole("textbox", { name: "Discount code" }).fill("used1");
    expect(await page.getByRole("textbox", { name: "Discount code" }).inputValue()).toBe("USED1");
    await page.getByRole("button", { name: "Apply" }).click();
    const individual = card(page, "individual");
    await individual.getByRole("alert").getByText(shown("That code has been used up.")).first().waitFor();
    await individual.getByRole("checkbox").check();
    await individual.getByRole("button", { name: /^Pay/ }).click();
    await eventually(() => calls("billing.checkout")).toHaveLength(1);
    expect(calls("billing.checkout")[0]).toMatchObject({ code: "USED1" });
    await eventually(() => individual.getByRole("alert").count()).toBe(2);
    expect(await opened(page)).toEqual([]);
    await page.close();
  });
});

describe("the usage section", () => {
  it("marks 72 of 90 minutes near and 90 over, and sends the user to the plans from there", async () => {
    fake.state.workspaces = [
      { organizationId: null, name: "Personal", role: null, seat: false, active: true },
      { organizationId: ORG, name: "Acme", role: "member", seat: true, active: false },
    ];
    fake.state.usage = [allowance(null, 72), allowance(ORG, 90, 90, "organization")];
    fake.state.billing.history = [
      { organizationId: null, weekStart: new Date("2026-11-23T00:00:00Z"), usedMs: 30 * MIN, limitMs: 90 * MIN },
      { organizationId: null, weekStart: new Date("2026-11-30T00:00:00Z"), usedMs: 20 * MIN, limitMs: 90 * MIN },
      { organizationId: null, weekStart: new Date("2026-12-07T00:00:00Z"), usedMs: 72 * MIN, limitMs: 90 * MIN },
    ];
    const page = await open("/app/settings/usage");
    const personal = page.locator('[data-usage="personal"]');
    const acme = page.locator(`[data-usage="${ORG}"]`);
    await personal.getByText(shown("Almost used: 18 minutes left this month.")).waitFor();
    expect(await personal.getAttribute("data-level")).toBe("near");
    expect(await acme.getAttribute("data-level")).toBe("over");
    await acme.getByText(shown("Used up. New recordings filed here wait for next month.")).waitFor();
    expect(await acme.locator("[data-usage-figure]").textContent()).toMatch(shown("1 hour 30 min of 1 hour 30 min"));
    expect(await acme.textContent()).toMatch(has("Seat paid by the organization"));
    expect(calls("billing.history")).toEqual([{ months: 6, weeks: 8 }]);
    // the weeks summed by month, each with its limit
    const rows = page.locator("table tbody tr");
    await eventually(() => rows.allTextContents()).toEqual([expect.stringMatching(/^Nov 2026\s*50\sminutes\s*1\shour 30\smin$/), expect.stringMatching(/^Dec 2026\s*1\shour 12\smin\s*1\shour 30\smin$/)]);
    if (shots) await page.screenshot({ path: `${shots}/usage-section.png`, fullPage: true });
    await acme.getByRole("button", { name: "See plans" }).click();
    await page.getByRole("heading", { name: "Select your plan" }).waitFor();
    expect(fake.problems).toEqual([]);
    await page.close();
  });
});

describe("the plan section", () => {
  it("lists invoices and opens an unpaid one's payment page outside", async () => {
    const url = `${fake.state.billing.payBase}/pending-one`;
    fake.state.billing.invoices = [
      {
        id: "0190a6c2-4b1e-7000-8000-00000000b101",
        product: "hours",
        organizationId: null,
        quantity: 5,
        amountCents: 1250,
        currency: "EUR",
        status: "pending",
        checkoutUrl: url,
        createdAt: weekStart,
        paidAt: null,
        periodStart: null,
        periodEnd: null,
      },
    ];
    const page = await open("/app/settings/plan");
    const row = page.locator('[data-settings-row="invoices"]');
    await row.getByText(shown("5 hours of recording for Personal")).waitFor();
    await row.getByText(has("Not paid yet")).waitFor();
    const address = page.url();
    await row.getByRole("button", { name: "Pay" }).click();
    await eventually(() => opened(page)).toEqual([url]);
    expect(page.url()).toBe(address);
    await page.getByText(shown("None yet")).waitFor();
    await page.close();
  });
});

type InvoiceRow = (typeof fake.state.billing.invoices)[number];
function invoice(id: string, more: Partial<InvoiceRow> = {}): InvoiceRow {
  return {
    id,
    product: "hours",
    organizationId: null,
    quantity: 5,
    amountCents: 1250,
    currency: "EUR",
    status: "pending",
    checkoutUrl: `https://pay.example.test/checkout/${id}`,
    createdAt: weekStart,
    paidAt: null,
    periodStart: null,
    periodEnd: null,
    ...more,
  };
}

describe("the upsell card", () => {
  it("opens once the free minutes are used up and nothing covers the window, is reported seen, and leads to the plans", async () => {
    fake.state.usage = [allowance(null, 90)];
    fake.state.billing.offer = {
      offer: { id: "0190a6c2-4b1e-7000-8000-00000000b401", percent: 50, product: "individual_month", listCents: 1200, totalCents: 600, endsAt: new Date(Date.now() + 3.5 * 86_400_000) },
      prompt: { key: "half-off-1", kind: "offer" },
    };
    const page = await open("/app/plans");
    const upsell = page.locator("[data-upsell]");
    const plans = page.getByRole("dialog", { name: "Plans" });
    await plans.getByRole("heading", { name: "Select your plan" }).waitFor();
    await eventually(() => calls("billing.offer").length > 0 && calls("billing.usage").length > 0).toBe(true);
    // not over the plans page
    expect(await upsell.count()).toBe(0);
    await plans.getByRole("button", { name: "Close" }).click();
    await upsell.getByRole("heading", { name: "Half off your first month" }).waitFor();
    await upsell.getByText(has("3 days left")).waitFor();
    expect(await upsell.textContent()).toMatch(has("Ask the assistant about any meeting"));
    await page.getByRole("button", { name: "Upgrade plan" }).waitFor();
    await eventually(() => fake.state.billing.promptsSeen).toEqual(["half-off-1"]);
    if (shots) await page.screenshot({ path: `${shots}/upsell.png` });

    await upsell.getByRole("button", { name: shown("Get it for $6") }).click();
    await plans.getByRole("heading", { name: "Select your plan" }).waitFor();
    expect(await upsell.count()).toBe(0);
    // once per prompt: closing the plans doesn't bring it back
    await plans.getByRole("button", { name: "Close" }).click();
    await plans.waitFor({ state: "detached" });
    expect(await upsell.count()).toBe(0);
    expect(fake.state.billing.promptsSeen).toEqual(["half-off-1"]);
    expect(fake.problems).toEqual([]);
    await page.close();
  });
});

describe("coming back from a checkout", () => {
  it("shows the purchase being confirmed until the service has it paid", async () => {
    const page = await open("/app/plans");
    const hours = card(page, "hours");
    await eventually(() => hours.locator("[data-price]").textContent()).toMatch(/€2\.50/);
    await hours.getByRole("checkbox").check();
    await hours.getByRole("button", { name: shown("Pay €12.50") }).click();
    await eventually(() => opened(page)).toHaveLength(1);
    const back = page.locator("[data-checkout-return]");
    await back.getByRole("heading", { name: shown("Confirming your payment…") }).waitFor();
    await back.getByText(shown("This takes a moment.")).waitFor();
    const [row] = fake.state.billing.invoices;
    expect(await opened(page)).toEqual([row!.checkoutUrl]);
    const usageRead = calls("billing.usage").length;

    // the service confirms it: the page reads it again by itself
    Object.assign(row!, { status: "paid", paidAt: new Date(), checkoutUrl: null });
    await back.getByRole("heading", { name: shown("5 hours of recording: paid") }).waitFor();
    await back.getByText(shown("It's yours now. Thank you.")).waitFor();
    await page.locator('[data-settings-row="invoices"]').getByText(has("Paid")).waitFor();
    await eventually(() => calls("billing.usage").length).toBeGreaterThan(usageRead);
    await back.getByRole("button", { name: "Close" }).click();
    await back.waitFor({ state: "detached" });
    expect(await page.locator("[data-plan-section]").count()).toBe(1);
    expect(fake.problems).toEqual([]);
    await page.close();
  });

  const ID = "0190a6c2-4b1e-7000-8000-00000000b301";
  it.each([
    ["left unpaid", `checkout=${ID}&canceled=1`, invoice(ID), "Payment canceled", "Nothing was charged. You can still pay it until the link expires."],
    ["paid for a month", `checkout=${ID}`, invoice(ID, { product: "individual_month", quantity: 1, status: "paid", paidAt: weekStart, periodStart: weekStart, periodEnd: new Date("2027-01-16T12:00:00Z"), checkoutUrl: null }), "Individual, a month: paid", "Active until"],
    ["expired", `checkout=${ID}`, invoice(ID, { status: "expired" }), "That checkout expired", null],
    ["not the user's", `checkout=${ID}`, invoice("0190a6c2-4b1e-7000-8000-00000000b302"), "We couldn't find that purchase", null],
  ])("a purchase %s shows so", async (_, query, row, title, about) => {
    fake.state.billing.invoices = [row];
    const page = await open(`/app/settings/plan?${query}`);
    const back = page.locator("[data-checkout-return]");
    await back.getByRole("heading", { name: shown(title) }).waitFor();
    if (about) await back.getByText(has(about)).waitFor();
    // the plan section is the one open
    await page.locator('[data-settings-row="invoices"]').waitFor();
    expect(fake.problems).toEqual([]);
    await page.close();
  });
});
