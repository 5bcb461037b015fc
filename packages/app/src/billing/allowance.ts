// The allowances of `billing.usage` and when their minutes run out, and the rule for the upsell
// card. No texts here: the frame reads it on its first load, before the billing screens' chunks.

export type Plan = "free" | "individual" | "organization";

export const NEAR_SHARE = 0.8;
/** How often the time-limited offer is asked for again. */
export const OFFER_POLL_MS = 300_000;

export interface Allowance {
  organizationId: string | null;
  plan: Plan;
  limitMs: number;
  boughtMs: number;
  usedMs: number;
  returnedMs?: number;
  resetsAt?: Date | string;
}

export type UsageLevel = "ok" | "near" | "over";

/** The share of the month's minutes used: 0 when there are none to use. */
export function usageShare(a: Pick<Allowance, "limitMs" | "boughtMs" | "usedMs">): number {
  const total = a.limitMs + a.boughtMs;
  return total > 0 ? a.usedMs / total : 0;
}

/** "near" from 80 % used, "over" once all is used. */
export function usageLevel(a: Pick<Allowance, "limitMs" | "boughtMs" | "usedMs">): UsageLevel {
  const share = usageShare(a);
  return share >= 1 ? "over" : share >= NEAR_SHARE ? "near" : "ok";
}

/** The personal workspace's allowance, when the service listed one. */
export function personalAllowance(rows: readonly Allowance[] | null | undefined): Allowance | undefined {
  return rows?.find((a) => a.organizationId === null);
}

/** The prompt `billing.offer` hands out with its offer. */
export interface UpsellPrompt {
  key: string;
  kind: "full_price" | "offer";
}

/**
 * The prompt whose card shows now, or null: the service has one, the personal free minutes are used
 * up, nothing covers the window (a recording, an overlay, the landing, the start dialog) and its
 * card was not shown before.
 */
export function upsellPrompt(o: {
  prompt: UpsellPrompt | null | undefined;
  personal: Allowance | undefined;
  blocked: boolean;
  shown: ReadonlySet<string>;
}): UpsellPrompt | null {
  const { prompt, personal } = o;
  if (o.blocked || !prompt || o.shown.has(prompt.key)) return null;
  if (!personal || personal.plan !== "free" || usageLevel(personal) !== "over") return null;
  return prompt;
}
