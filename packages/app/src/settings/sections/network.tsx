// Network: what this application sent and received, from the page's traffic meter: the rate
// right now, the totals per kind of traffic over four periods, and starting the count again.
import { TRAFFIC_CATEGORIES, trafficMeter, type Totals, type TrafficMeter, type UpDown } from "@zuvo/recorder/traffic";
import { useEffect, useState, useSyncExternalStore } from "react";
import { formatBytes } from "../../i18n/format";
import { useTranslator } from "../../i18n/react";
import { Button, Group, Row } from "./rows";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addSettingsTexts();

export const PERIODS = [
  ["today", 1],
  ["week", 7],
  ["month", 30],
  ["all", 36_500],
] as const;

export interface NetworkUsage {
  totals: Record<(typeof PERIODS)[number][0], Totals>;
  rate: UpDown;
  persistent: boolean;
}

/** The meter's figures, read again on every change and every second (the rate falls with time). */
export function useNetworkUsage(meter: TrafficMeter = trafficMeter()): NetworkUsage {
  const version = useSyncExternalStore(
    (l) => meter.subscribe(l),
    () => meter.version,
  );
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), 1_000);
    return () => clearInterval(timer);
  }, []);
  void version;
  void tick;
  return {
    totals: Object.fromEntries(PERIODS.map(([id, days]) => [id, meter.totals(days)])) as NetworkUsage["totals"],
    rate: meter.rate(),
    persistent: meter.persistent,
  };
}

export function NetworkSection({ meter }: { meter?: TrafficMeter }) {
  const t = useTranslator();
  const m = meter ?? trafficMeter();
  const usage = useNetworkUsage(m);
  const [reset, setReset] = useState(false);
  const bytes = (n: number) => formatBytes(t.lang, n);
  const rate = (n: number) => (n > 0 ? t("settings.perSecond", bytes(n)) : t("settings.nothingNow"));
  return (
    <>
      <Group title={t("settingsIndex.network.now")} description={t("settings.networkIntro")}>
        <Row id="now" label={t("settings.sending")} hint={rate(usage.rate.up)} />
        <Row label={t("settings.receiving")} hint={rate(usage.rate.down)} />
      </Group>
      <Group title={t("settingsIndex.network.totals")} description={usage.persistent ? undefined : t("settings.countedSinceOpened")}>
        <div data-settings-row="totals" className="overflow-x-auto px-3 py-2">
          <table className="w-full text-meta" data-traffic-table="">
            <thead>
              <tr>
                <th scope="col" className="text-start font-normal text-soft" />
                {PERIODS.map(([id]) => (
                  <th key={id} scope="col" className="px-1 text-end font-normal text-soft">
                    {t(`settings.period.${id}`)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {TRAFFIC_CATEGORIES.map((c) => (
                <tr key={c} data-traffic={c} className="align-top">
                  <th scope="row" className="py-1 text-start font-normal">
                    <div className="text-fg">{t(`settings.traffic.${c}`)}</div>
                    <div className="text-soft">{t(`settings.traffic.${c}Hint`)}</div>
                  </th>
                  {PERIODS.map(([id]) => (
                    <td key={id} className="whitespace-nowrap px-1 py-1 text-end tabular-nums">
                      {/* arrows and amounts keep their order in a right-to-left page */}
                      <span dir="ltr">{t("settings.upDown", bytes(usage.totals[id][c].up), bytes(usage.totals[id][c].down))}</span>
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </Group>
      <Group title={t("settings.whyItAddsUp")}>
        <p className="m-0 px-3 py-2.5 text-meta text-soft">{t("settings.whyItAddsUpText")}</p>
      </Group>
      <Group title={t("settingsIndex.network.reset")}>
        <Row id="reset" label={t("settingsIndex.network.reset")} hint={reset ? t("settings.countingAgain") : t("settings.resetHint")}>
          <Button
            onClick={() => {
              m.reset();
              setReset(true);
            }}
          >
            {t("settingsIndex.network.reset")}
          </Button>
        </Row>
      </Group>
    </>
  );
}
