// Settings, Usage: this month's minutes per workspace with a bar of the share used, the last six
// months as a chart and a table, and what counts.
import { useCachedData } from "@zuvo/api-client";
import { cn } from "@zuvo/ui";
import { useFrame } from "../frame/overlays";
import { formatDate } from "../i18n/format";
import { useTranslator } from "../i18n/react";
import type { Translator } from "../i18n/translator";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "../settings/sections/rows";
import { type Allowance, formatDuration, usageLevel, usageShare, workspaceName } from "./model";
import { addBillingTexts } from "../i18n/catalogs/billing-en";

addBillingTexts();

interface Workspace {
  organizationId: string | null;
  name: string;
  role: "owner" | "admin" | "member" | null;
  seat: boolean;
}
interface UsageWeek {
  organizationId: string | null;
  weekStart: Date;
  endsAt?: Date;
  usedMs: number;
  limitMs: number;
}

const HISTORY_MONTHS = 6;

function planLine(t: Translator, a: Allowance, workspace: Workspace | undefined): string {
  if (a.organizationId === null) return t(a.plan === "free" ? "billing.planFree" : a.plan === "individual" ? "billing.planIndividual" : "billing.planOrganization");
  if (a.plan === "organization") return workspace?.seat ? t("billing.seatFromOrganization") : t("billing.planOrganization");
  return t("billing.ownPlanMinutes");
}

function resetsText(t: Translator, resetsAt: Date, now: number): string {
  const hours = Math.max(0, Math.floor((resetsAt.getTime() - now) / 3_600_000));
  return t("billing.resets", formatDate(t.lang, resetsAt, { day: "numeric", month: "long" }), t("billing.daysHours", Math.floor(hours / 24), hours % 24));
}

function AllowanceRow({ allowance, workspaces, first }: { allowance: Allowance; workspaces: readonly Workspace[]; first: boolean }) {
  const t = useTranslator();
  const frame = useFrame();
  const workspace = workspaces.find((w) => w.organizationId === allowance.organizationId);
  const level = usageLevel(allowance);
  const total = allowance.limitMs + allowance.boughtMs;
  const share = Math.min(1, usageShare(allowance));
  const resetsAt = allowance.resetsAt ? new Date(allowance.resetsAt) : null;
  const hint = [planLine(t, allowance, workspace), allowance.boughtMs > 0 ? t("billing.bought", formatDuration(t, allowance.boughtMs)) : null, resetsAt ? resetsText(t, resetsAt, Date.now()) : null]
    .filter(Boolean)
    .join(" · ");
  return (
    <div data-settings-row={first ? "this-week" : undefined} data-usage={allowance.organizationId ?? "personal"} data-level={level} className="px-3 py-2.5 data-[found]:bg-hover">
      <div className="flex items-baseline gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-body text-fg">{workspaceName(t, workspaces, allowance.organizationId)}</div>
          <div className="text-meta text-soft">{hint}</div>
        </div>
        <div className="shrink-0 text-meta text-fg" data-usage-figure="">
          {t("billing.usedOf", formatDuration(t, allowance.usedMs), formatDuration(t, total))}
        </div>
      </div>
      <div
        role="meter"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(share * 100)}
        aria-label={workspaceName(t, workspaces, allowance.organizationId)}
        className="mt-2 h-2 overflow-hidden rounded-pill bg-hover"
      >
        <div className={cn("h-full rounded-pill", level === "ok" ? "bg-soft" : "bg-record")} style={{ width: `${share * 100}%` }} />
      </div>
      {level === "near" ? <p className="m-0 mt-1 text-meta text-fg">{t("billing.almostUsed", formatDuration(t, Math.max(0, total - allowance.usedMs)))}</p> : null}
      {level === "over" ? (
        <div className="mt-1 flex items-center gap-3">
          <p className="m-0 flex-1 text-meta text-record">{t("billing.usedUp")}</p>
          {frame ? <Button onClick={() => frame.openPlans()}>{t("billing.seePlans")}</Button> : null}
        </div>
      ) : null}
    </div>
  );
}

interface MonthTotal {
  month: string;
  start: Date;
  usedMs: number;
  limitMs: number;
}

/** The weeks summed by the month they start in, oldest first; a month's limit is its last week's. */
export function monthTotals(weeks: readonly UsageWeek[], organizationId: string | null = null): MonthTotal[] {
  const months = new Map<string, MonthTotal>();
  for (const w of [...weeks].filter((x) => x.organizationId === organizationId).sort((a, b) => +new Date(a.weekStart) - +new Date(b.weekStart))) {
    const start = new Date(w.weekStart);
    const month = `${start.getUTCFullYear()}-${String(start.getUTCMonth() + 1).padStart(2, "0")}`;
    const entry = months.get(month) ?? { month, start: new Date(Date.UTC(start.getUTCFullYear(), start.getUTCMonth(), 1)), usedMs: 0, limitMs: 0 };
    entry.usedMs += w.usedMs;
    entry.limitMs = w.limitMs;
    months.set(month, entry);
  }
  return [...months.values()].slice(-HISTORY_MONTHS);
}

function History({ weeks }: { weeks: readonly UsageWeek[] }) {
  const t = useTranslator();
  const months = monthTotals(weeks);
  if (months.length === 0) return null;
  const top = Math.max(1, ...months.map((m) => Math.max(m.usedMs, m.limitMs)));
  const W = 40;
  const H = 96;
  const name = (m: MonthTotal) => formatDate(t.lang, m.start, { month: "short", year: "numeric", timeZone: "UTC" });
  return (
    <Group title={t("billing.lastMonths", HISTORY_MONTHS)} description={t("billing.chartAbout")}>
      <div className="px-3 py-3">
        <svg viewBox={`0 0 ${months.length * W} ${H}`} className="h-24 w-full" role="img" aria-label={t("billing.chartAbout")} preserveAspectRatio="none">
          {months.map((m, i) => {
            const h = (m.usedMs / top) * (H - 4);
            const y = H - (m.limitMs / top) * (H - 4);
            return (
              <g key={m.month}>
                <rect x={i * W + 8} y={H - h} width={W - 16} height={h} className="fill-soft" />
                {m.limitMs > 0 ? <line x1={i * W + 2} x2={(i + 1) * W - 2} y1={y} y2={y} strokeDasharray="4 3" className="stroke-fg" strokeWidth={1.5} /> : null}
              </g>
            );
          })}
        </svg>
        <table className="mt-2 w-full text-meta">
          <thead>
            <tr className="text-soft">
              <th className="text-start font-normal">{t("billing.month")}</th>
              <th className="text-end font-normal">{t("billing.used")}</th>
              <th className="text-end font-normal">{t("billing.limit")}</th>
            </tr>
          </thead>
          <tbody>
            {months.map((m) => (
              <tr key={m.month} className="text-fg">
                <td>{name(m)}</td>
                <td className="text-end">{formatDuration(t, m.usedMs)}</td>
                <td className="text-end">{formatDuration(t, m.limitMs)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Group>
  );
}

export function UsageSection() {
  const t = useTranslator();
  const { result: usage, reload } = useCachedData<Allowance[]>("billing.usage", (c) => c.billing.usage({}) as Promise<Allowance[]>);
  const { result: spaces } = useCachedData<Workspace[]>("workspaces.list", (c) => c.workspaces.list({}) as Promise<Workspace[]>);
  const { result: history } = useCachedData<UsageWeek[]>(`billing.history:${HISTORY_MONTHS}`, (c) => c.billing.history({ months: HISTORY_MONTHS }) as Promise<UsageWeek[]>);
  const workspaces = spaces.state === "ready" ? spaces.data : [];
  const allowances = usage.state === "ready" ? usage.data : [];
  const personal = allowances.find((a) => a.organizationId === null);
  // organizations where the user has no seat count against Personal's minutes
  const seatless = workspaces.filter((w) => w.organizationId !== null && !w.seat && !allowances.some((a) => a.organizationId === w.organizationId));
  return (
    <div data-usage-section="">
      <Group title={t("billing.thisMonth")}>
        {usage.state === "loading" ? <RowSkeleton /> : null}
        {usage.state === "failed" ? <LoadFailure onRetry={reload} /> : null}
        {usage.state === "refused" ? <LoadFailure refused={usage.text} onRetry={reload} /> : null}
        {allowances.map((a, i) => (
          <AllowanceRow key={a.organizationId ?? "personal"} allowance={a} workspaces={workspaces} first={i === 0} />
        ))}
        {seatless.map((w) => (
          <Row key={w.organizationId} label={w.name} hint={t("billing.noSeatHere")}>
            <span className="text-meta text-soft">{t("billing.sharesPersonal")}</span>
          </Row>
        ))}
      </Group>
      {history.state === "ready" ? <History weeks={history.data} /> : null}
      <Group title={t("billing.whatCounts")} description={t("billing.whatCountsAbout")}>
        <Row id="bought" label={t("billing.boughtHours")}>
          <span className="text-meta text-fg">{formatDuration(t, personal?.boughtMs ?? 0)}</span>
        </Row>
        <Row id="returned" label={t("billing.givenBack")}>
          <span className="text-meta text-fg">{formatDuration(t, personal?.returnedMs ?? 0)}</span>
        </Row>
      </Group>
    </div>
  );
}
