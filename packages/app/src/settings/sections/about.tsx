// About: the version, the update check where the host can check, support and the licences.
import { useState } from "react";
import { useFrame } from "../../frame/overlays";
import { useTranslator } from "../../i18n/react";
import { usePlatform } from "../../platform";
import { LICENCES } from "./licences";
import { Button, Group, Row } from "./rows";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addSettingsTexts();

export type UpdateCheck =
  | { state: "idle" }
  | { state: "checking" }
  | { state: "current" }
  | { state: "ready"; version: string; install: () => Promise<unknown> | unknown }
  | { state: "restarting"; version: string; install: () => Promise<unknown> | unknown }
  | { state: "failed"; message: string }
  | { state: "installFailed"; version: string; install: () => Promise<unknown> | unknown };

/** The host's answer to a check as the row's state; anything unexpected is a failed check. */
export function updateCheckOf(answer: unknown): UpdateCheck {
  const a = (answer ?? {}) as { status?: unknown; version?: unknown; install?: unknown; message?: unknown };
  if (a.status === "current") return { state: "current" };
  if (a.status === "ready" && typeof a.version === "string" && typeof a.install === "function") {
    return { state: "ready", version: a.version, install: a.install as () => unknown };
  }
  return { state: "failed", message: typeof a.message === "string" && a.message ? a.message : "" };
}

function UpdateRow({ check }: { check: () => Promise<unknown> }) {
  const t = useTranslator();
  const [state, setState] = useState<UpdateCheck>({ state: "idle" });
  const run = async () => {
    setState({ state: "checking" });
    try {
      setState(updateCheckOf(await check()));
    } catch {
      setState({ state: "failed", message: "" });
    }
  };
  const install = async (s: Extract<UpdateCheck, { version: string }>) => {
    setState({ state: "restarting", version: s.version, install: s.install });
    try {
      await s.install();
    } catch {
      setState({ state: "installFailed", version: s.version, install: s.install });
    }
  };
  const hint =
    state.state === "idle"
      ? t("settings.updatesIdle")
      : state.state === "checking"
        ? t("settings.updatesChecking")
        : state.state === "current"
          ? t("settings.updatesNoneWaiting")
          : state.state === "failed"
            ? state.message || t("settings.updatesFailed")
            : state.state === "restarting"
              ? t("settings.updatesRestarting")
              : state.state === "installFailed"
                ? t("settings.updatesInstallFailed")
                : t("settings.updatesReady", state.version);
  return (
    <Row id="updates" label={t("settingsIndex.about.updates")} hint={<span aria-live="polite">{hint}</span>}>
      {state.state === "ready" || state.state === "installFailed" ? (
        <Button tone="primary" onClick={() => void install(state)}>
          {t("settings.updatesRestart")}
        </Button>
      ) : state.state === "restarting" ? null : (
        <Button disabled={state.state === "checking"} onClick={() => void run()}>
          {t("settings.updatesCheck")}
        </Button>
      )}
    </Row>
  );
}

export function AboutSection() {
  const t = useTranslator();
  const platform = usePlatform();
  const frame = useFrame();
  const [licences, setLicences] = useState(false);
  const about = platform.about;
  return (
    <>
      <Group title={t("settings.productName")}>
        <Row id="version" label={t("settingsIndex.about.version")} hint={about ? undefined : t("settings.webAlwaysLatest")}>
          <span className="text-body text-soft" dir="ltr">
            {about ? about.version : t("settings.web")}
          </span>
        </Row>
        {typeof about?.checkForUpdates === "function" ? <UpdateRow check={() => about.checkForUpdates()} /> : null}
      </Group>
      <Group title={t("settings.help")}>
        <Row id="support" label={t("settingsIndex.about.support")} hint={t("settings.supportHint")}>
          <Button onClick={() => frame?.openSettings("support")}>{t("settings.contact")}</Button>
        </Row>
      </Group>
      <Group title={t("settings.legal")}>
        <Row id="licences" label={t("settingsIndex.about.licences")} hint={t("settings.licencesHint")}>
          <Button aria-expanded={licences} onClick={() => setLicences((v) => !v)}>
            {licences ? t("settings.hide") : t("settings.show")}
          </Button>
        </Row>
        {licences ? (
          <ul className="m-0 list-none px-3 py-2 text-meta text-soft" dir="ltr">
            {LICENCES.map(([name, licence]) => (
              <li key={name}>
                {name} · {licence}
              </li>
            ))}
          </ul>
        ) : null}
        {platform.websiteUrl ? (
          <Row label={t("settings.madeBy")}>
            <a
              href={platform.websiteUrl}
              onClick={(e) => {
                if (!platform.openExternal) return;
                e.preventDefault();
                platform.openExternal(platform.websiteUrl!);
              }}
              className="text-meta text-primary underline"
            >
              {t("settings.maker")}
            </a>
          </Row>
        ) : null}
      </Group>
    </>
  );
}
