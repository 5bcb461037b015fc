// The plans page over the window: personal and organization plans, monthly or yearly, by card or
// crypto, each price a live quote, with a discount code; every "Pay" goes through the checkout.
import { useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { cn, ErrorLine } from "@zuvo/ui";
import { useEffect, useState, type ReactNode } from "react";
import { useFrame } from "../frame/overlays";
import { useTranslator } from "../i18n/react";
import { describeRefusal } from "../i18n/translator";
import { Feature, GatewayContext, IndividualFeatures, PayBox, type ShownQuote, useCheckout, useGateway, type Checkout } from "./checkout";
import {
  type Allowance,
  type Currency,
  type Gateway,
  type Product,
  type Purchase,
  CODE_MAX,
  FREE_MINUTES,
  HOURS_MIN,
  QUANTITY_MAX,
  SEAT_HOURS,
  billingRefusalText,
  clampQuantity,
  codeEntry,
  formatMoney,
  quantityMin,
} from "./model";
import { type Offer, OfferBadge, useOffer } from "./offer";
import { addBillingTexts } from "../i18n/catalogs/billing-en";

addBillingTexts();

type Prices = Partial<Record<Product, number | null>>;
interface Workspace {
  organizationId: string | null;
  name: string;
  role: "owner" | "admin" | "member" | null;
  seat: boolean;
}

type QuoteState = { state: "loading" } | { state: "none" } | { state: "refused"; text: string } | { state: "ready"; quote: ShownQuote };

/** A live quote of a purchase with the page's gateway and code. */
function useQuote(purchase: Purchase, unitCents: number | null | undefined): QuoteState {
  const t = useTranslator();
  const client = useClient();
  const gateway = useGateway();
  const [shown, setShown] = useState<{ key: string; value: QuoteState } | null>(null);
  const key = JSON.stringify([purchase, gateway]);
  useEffect(() => {
    if (unitCents === null) return;
    let live = true;
    client.billing
      .quote({ ...purchase, ...(purchase.code ? { code: purchase.code } : {}), gateway })
      .then(
        (answer) => {
          if (!live) return;
          if (isRefusal(answer)) {
            const none = answer.message === "not on sale yet";
            setShown({ key, value: none ? { state: "none" } : { state: "refused", text: billingRefusalText(t, answer, describeRefusal) } });
            return;
          }
          setShown({ key, value: { state: "ready", quote: answer as ShownQuote } });
        },
        () => {},
      );
    return () => {
      live = false;
    };
    // the key holds the purchase and the gateway
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, key, unitCents]);
  if (unitCents === null) return { state: "none" };
  return shown?.key === key ? shown.value : { state: "loading" };
}

function Price({ quote, per }: { quote: QuoteState; per: string }) {
  const t = useTranslator();
  if (quote.state === "none") return <p className="m-0 text-title font-semibold text-soft">{t("billing.notOnSale")}</p>;
  if (quote.state === "loading") return <p className="m-0 text-meta text-soft" data-price-loading="">{t("billing.loadingPrice")}</p>;
  if (quote.state === "refused") return <ErrorLine text={quote.text} />;
  const { totalCents, listCents, currency } = quote.quote;
  return (
    <p className="m-0 flex items-baseline gap-2" data-price="">
      <span className="text-title font-semibold text-fg">{formatMoney(t.lang, totalCents, currency)}</span>
      {listCents > totalCents ? (
        <s className="text-meta text-soft" aria-label={t("billing.listPrice")}>
          {formatMoney(t.lang, listCents, currency)}
        </s>
      ) : null}
      <span className="text-meta text-soft">{per}</span>
    </p>
  );
}

function Card({ name, badge, about, children, current, id }: { name: string; badge?: ReactNode; about: string; children?: ReactNode; current?: boolean; id: string }) {
  const t = useTranslator();
  return (
    <section data-plan-card={id} className={cn("flex min-w-0 flex-1 flex-col rounded-card border p-4", current ? "border-primary" : "border-line")}>
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="m-0 text-label font-semibold text-fg">{name}</h3>
        {current ? <span className="rounded-pill bg-hover px-2 py-0.5 text-meta text-fg">{t("billing.yourPlan")}</span> : null}
        {badge}
      </div>
      <p className="m-0 mt-1 text-meta text-soft">{about}</p>
      {children}
    </section>
  );
}

function Stepper({ label, value, min, less, more, onChange }: { label: string; value: number; min: number; less: string; more: string; onChange(n: number): void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  return (
    <div className="mt-3 flex items-center gap-2">
      <button type="button" aria-label={less} disabled={value <= min} onClick={() => onChange(value - 1)} className="press size-8 rounded-control border border-line disabled:opacity-50">
        −
      </button>
      <input
        aria-label={label}
        inputMode="numeric"
        value={text}
        onChange={(e) => setText(e.target.value.replace(/[^0-9]/g, ""))}
        onBlur={() => onChange(Number(text))}
        onKeyDown={(e) => {
          if (e.key === "Enter") onChange(Number(text));
        }}
        className="h-8 w-16 rounded-control border border-line bg-card px-2 text-center text-body"
      />
      <button type="button" aria-label={more} disabled={value >= QUANTITY_MAX} onClick={() => onChange(value + 1)} className="press size-8 rounded-control border border-line disabled:opacity-50">
        +
      </button>
    </div>
  );
}

function Choice<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: ReadonlyArray<[T, string]>; onChange(v: T): void }) {
  return (
    <div role="radiogroup" aria-label={label} className="flex items-center gap-2">
      <span className="text-meta text-soft">{label}</span>
      <div className="flex rounded-pill border border-line p-0.5">
        {options.map(([v, text]) => (
          <button
            key={v}
            type="button"
            role="radio"
            aria-checked={value === v}
            onClick={() => onChange(v)}
            className={cn("press rounded-pill px-3 py-1 text-meta", value === v ? "bg-primary text-on-primary" : "text-soft hover:text-fg")}
          >
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

function offerFor(offer: Offer | null | undefined, product: Product): Offer | null {
  return offer && offer.product === product ? offer : null;
}

function IndividualCard({ product, prices, checkout, code, current, currency, offer }: { product: Product; prices: Prices; checkout: Checkout; code: string; current: boolean; currency: string; offer: Offer | null }) {
  const t = useTranslator();
  const purchase: Purchase = { product, organizationId: null, quantity: 1, ...(code ? { code } : {}) };
  const quote = useQuote(purchase, prices[product]);
  const perText = product === "individual_year" ? t("billing.perYearShort") : t("billing.perMonthShort");
  return (
    <Card
      id="individual"
      name={t("billing.individual")}
      current={current}
      badge={offer ? <OfferBadge offer={offer} /> : <span className="rounded-pill bg-hover px-2 py-0.5 text-meta text-fg">{t("billing.popular")}</span>}
      about={current ? t("billing.individualAboutCurrent") : t("billing.individualAbout")}
    >
      <div className="mt-3">
        <Price quote={quote} per={perText} />
      </div>
      <IndividualFeatures className="mt-3" />
      <PayBox id="individual" purchase={purchase} checkout={checkout} unitCents={prices[product]} quote={quote.state === "ready" ? quote.quote : null} currency={currency} className="mt-auto pt-3" />
    </Card>
  );
}

function HoursCard({ prices, checkout, code, currency }: { prices: Prices; checkout: Checkout; code: string; currency: string }) {
  const t = useTranslator();
  const [hours, setHours] = useState(HOURS_MIN);
  const purchase: Purchase = { product: "hours", organizationId: null, quantity: hours, ...(code ? { code } : {}) };
  const unit: Purchase = { product: "hours", organizationId: null, quantity: HOURS_MIN, ...(code ? { code } : {}) };
  const quote = useQuote(purchase, prices.hours);
  const unitQuote = useQuote(unit, prices.hours);
  const perHour: QuoteState =
    unitQuote.state === "ready"
      ? { state: "ready", quote: { ...unitQuote.quote, totalCents: Math.round(unitQuote.quote.totalCents / HOURS_MIN), listCents: Math.round(unitQuote.quote.listCents / HOURS_MIN) } }
      : unitQuote;
  return (
    <Card id="hours" name={t("billing.extraHours")} about={t("billing.extraAbout")}>
      <div className="mt-3">
        <Price quote={perHour} per={t("billing.anHour")} />
      </div>
      <ul className="m-0 mt-3 flex flex-col gap-1 ps-4">
        <Feature>{t("billing.fromHours", t("billing.hours", HOURS_MIN))}</Feature>
        <Feature>{t("billing.anyPlan")}</Feature>
        <Feature>{t("billing.personalOnly")}</Feature>
        <Feature>{t("billing.neverExpire")}</Feature>
      </ul>
      <Stepper label={t("billing.hoursLabel")} value={hours} min={quantityMin("hours")} less={t("billing.fewerHours")} more={t("billing.moreHours")} onChange={(n) => setHours(clampQuantity("hours", n))} />
      <PayBox id="hours" purchase={purchase} checkout={checkout} unitCents={prices.hours} quote={quote.state === "ready" ? quote.quote : null} currency={currency} className="mt-auto pt-3" />
    </Card>
  );
}

function OrganizationCard({ yearly, prices, checkout, code, workspaces, currency }: { yearly: boolean; prices: Prices; checkout: Checkout; code: string; workspaces: Workspace[]; currency: string }) {
  const t = useTranslator();
  const frame = useFrame();
  const product: Product = yearly ? "seats_year" : "seats_month";
  const buyable = workspaces.filter((w) => w.organizationId !== null && (w.role === "owner" || w.role === "admin"));
  const seated = workspaces.filter((w) => w.organizationId !== null && w.seat);
  const [orgId, setOrgId] = useState<string | null>(null);
  const org = buyable.find((w) => w.organizationId === orgId) ?? buyable[0] ?? null;
  const [seats, setSeats] = useState(1);
  const purchase: Purchase = { product, organizationId: org?.organizationId ?? null, quantity: seats, ...(code ? { code } : {}) };
  const quote = useQuote({ product, organizationId: org?.organizationId ?? null, quantity: 1, ...(code ? { code } : {}) }, prices[product]);
  const total = useQuote(purchase, org ? prices[product] : null);
  return (
    <Card id="organization" name={t("billing.organization")} about={t("billing.orgAbout")}>
      <div className="mt-3">
        <Price quote={quote} per={yearly ? t("billing.aSeatYear") : t("billing.aSeatMonth")} />
      </div>
      <ul className="m-0 mt-3 flex flex-col gap-1 ps-4">
        <Feature>{t("billing.unlimited")}</Feature>
        <Feature>{t("billing.perMonthPerSeat", t("billing.hours", SEAT_HOURS))}</Feature>
        <Feature>{t("billing.everythingInIndividual")}</Feature>
        <Feature>{t("billing.invitePeople")}</Feature>
        <Feature>{t("billing.yourLogo")}</Feature>
        <Feature>{t("billing.oneBill")}</Feature>
      </ul>
      {seated.length ? <p className="m-0 mt-3 text-meta text-fg">{t("billing.haveSeat", seated.map((w) => w.name).join(", "))}</p> : null}
      {org ? (
        <>
          {buyable.length > 1 ? (
            <label className="mt-3 flex items-center gap-2 text-meta text-soft">
              {t("billing.organizationPicker")}
              <select value={org.organizationId ?? ""} onChange={(e) => setOrgId(e.target.value)} className="h-8 rounded-control border border-line bg-card px-2 text-meta text-fg">
                {buyable.map((w) => (
                  <option key={w.organizationId} value={w.organizationId!}>
                    {w.name}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          <p className="m-0 mt-3 text-meta text-fg">{t("billing.seatsFor", org.name)}</p>
          <Stepper label={t("billing.seatsFor", org.name)} value={seats} min={quantityMin("seats")} less={t("billing.fewerSeats")} more={t("billing.moreSeats")} onChange={(n) => setSeats(clampQuantity("seats", n))} />
          <PayBox id="seats" purchase={purchase} checkout={checkout} unitCents={prices[product]} quote={total.state === "ready" ? total.quote : null} currency={currency} className="mt-auto pt-3" />
        </>
      ) : (
        <div className="mt-auto pt-3">
          <p className="m-0 text-meta text-soft">{t("billing.ownersBuy")}</p>
          <button type="button" onClick={() => frame?.openSettings("workspaces", "new-organization")} className="press mt-2 h-9 rounded-pill border border-line px-4 text-label text-fg hover:bg-hover">
            {t("billing.createOrganization")}
          </button>
        </div>
      )}
    </Card>
  );
}

export function PlansPage() {
  const t = useTranslator();
  const { result: methods } = useCachedData<Gateway[]>("billing.methods", (c) => c.billing.methods({}) as Promise<Gateway[]>);
  const { result: currencyResult } = useCachedData<Currency>("billing.currency", (c) => c.billing.currency({}) as Promise<Currency>);
  const { result: pricesResult } = useCachedData<Prices>("billing.prices", (c) => c.billing.prices({}) as Promise<Prices>);
  const { result: usage } = useCachedData<Allowance[]>("billing.usage", (c) => c.billing.usage({}) as Promise<Allowance[]>);
  const { result: spaces } = useCachedData<Workspace[]>("workspaces.list", (c) => c.workspaces.list({}) as Promise<Workspace[]>);
  const offer = useOffer();
  const [audience, setAudience] = useState<"personal" | "organization">("personal");
  const [period, setPeriod] = useState<"month" | "year">("month");
  const offered: Gateway[] = methods.state === "ready" && methods.data.length ? methods.data : ["molnpay"];
  const [picked, setPicked] = useState<Gateway | null>(null);
  const gateway: Gateway = picked && offered.includes(picked) ? picked : offered[0]!;
  const currency = currencyResult.state === "ready" ? currencyResult.data : null;
  const shownCurrency = gateway === "polar" ? (currency ?? "USD") : "USD";
  const checkout = useCheckout(gateway, currency);
  const [codeText, setCodeText] = useState("");
  const [code, setCode] = useState("");
  const prices: Prices = pricesResult.state === "ready" ? pricesResult.data : {};
  const personal = usage.state === "ready" ? usage.data.find((a) => a.organizationId === null) : undefined;
  const plan = personal?.plan ?? null;
  const individual: Product = period === "year" ? "individual_year" : "individual_month";
  const workspaces = spaces.state === "ready" ? spaces.data : [];

  return (
    <GatewayContext.Provider value={gateway}>
      <div data-plans-page="" className="flex-1 overflow-y-auto p-6">
        <h2 className="m-0 text-title font-semibold text-fg">{t("billing.title")}</h2>
        <p className="m-0 mt-1 max-w-[640px] text-meta text-soft">{t("billing.intro")}</p>
        <div className="mt-4 flex flex-wrap items-center gap-4">
          <Choice<"personal" | "organization">
            label={t("billing.plansFor")}
            value={audience}
            options={[
              ["personal", t("billing.personal")],
              ["organization", t("billing.organization")],
            ]}
            onChange={setAudience}
          />
          <Choice<"month" | "year">
            label={t("billing.billed")}
            value={period}
            options={[
              ["month", t("billing.monthly")],
              ["year", t("billing.yearly")],
            ]}
            onChange={setPeriod}
          />
          {offered.length > 1 ? (
            <Choice<Gateway>
              label={t("billing.paymentMethod")}
              value={gateway}
              options={offered.map((g) => [g, g === "polar" ? t("billing.card") : t("billing.crypto")] as [Gateway, string])}
              onChange={setPicked}
            />
          ) : null}
        </div>
        {gateway === "polar" ? <p className="m-0 mt-2 text-meta text-soft">{t("billing.taxOnTop")}</p> : null}
        <div className="mt-4 flex flex-wrap items-stretch gap-3">
          {audience === "personal" ? (
            <>
              <Card id="free" name={t("billing.free")} about={t("billing.freeAbout")} current={plan === "free"}>
                <p className="m-0 mt-3 text-title font-semibold text-fg">{formatMoney(t.lang, 0, shownCurrency)}</p>
                <ul className="m-0 mt-3 flex flex-col gap-1 ps-4">
                  <Feature>{t("billing.perMonth", t("billing.minutes", FREE_MINUTES))}</Feature>
                  <Feature>{t("billing.freeTranscripts")}</Feature>
                  <Feature>{t("billing.freeSearch")}</Feature>
                  <Feature>{t("billing.freeDevices")}</Feature>
                </ul>
              </Card>
              <IndividualCard product={individual} prices={prices} checkout={checkout} code={code} current={plan === "individual"} currency={shownCurrency} offer={offerFor(offer?.offer, individual)} />
              <HoursCard prices={prices} checkout={checkout} code={code} currency={shownCurrency} />
            </>
          ) : (
            <OrganizationCard yearly={period === "year"} prices={prices} checkout={checkout} code={code} workspaces={workspaces} currency={shownCurrency} />
          )}
        </div>
        <form
          className="mt-4 flex items-center gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            setCode(codeText.trim());
          }}
        >
          <input
            aria-label={t("billing.discountCode")}
            placeholder={t("billing.discountCode")}
            value={codeText}
            maxLength={CODE_MAX}
            onChange={(e) => setCodeText(codeEntry(e.target.value))}
            className="h-8 w-48 rounded-control border border-line bg-card px-2 text-meta uppercase"
          />
          <button type="submit" disabled={codeText.trim().length < 3 || codeText.trim() === code} className="press h-8 rounded-pill border border-line px-3 text-meta text-soft hover:bg-hover disabled:opacity-50">
            {code !== "" && codeText.trim() === code ? t("billing.applied") : t("billing.apply")}
          </button>
        </form>
        <p className="m-0 mt-4 text-meta text-soft">{t("billing.pricesIn", shownCurrency)}</p>
        <p className="m-0 text-meta text-soft">{t("billing.taxNotIncluded")}</p>
      </div>
    </GatewayContext.Provider>
  );
}
