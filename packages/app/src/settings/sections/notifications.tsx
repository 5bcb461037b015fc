// Notifications: this device's permission, which notices also come by push and by email, the
// weekly summary and the news by email, and titles in notifications.
import type { Prefs } from "@zuvo/contract";
import { Switch } from "@zuvo/ui";
import { useCallback, useRef, useState } from "react";
import { useTranslator } from "../../i18n/react";
import { usePlatform } from "../../platform";
import { usePrefs, usePrefsSave } from "./prefs";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "./rows";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addSettingsTexts();

export const NOTICE_KINDS = ["notes_ready", "event_reminder", "invitation", "seat", "usage", "plan", "share", "message"] as const;
export type NoticeKind = (typeof NOTICE_KINDS)[number];
type Channels = { push: boolean; email: boolean };

/** A kind's channels, with the defaults of kinds the account has never set. */
export function channelsOf(notifications: Prefs["notifications"], kind: NoticeKind): Channels {
  const set = (notifications as Partial<Record<NoticeKind, Channels>>)[kind];
  if (set) return set;
  return kind === "event_reminder" ? { push: true, email: false } : { push: true, email: true };
}

/** The whole notifications record with one kind's channel changed (the others as they are). */
export function withChannel(notifications: Prefs["notifications"], kind: NoticeKind, channel: keyof Channels, on: boolean): Prefs["notifications"] {
  return { ...notifications, [kind]: { ...channelsOf(notifications, kind), [channel]: on } };
}

type Permission = "granted" | "denied" | "default" | "system";

function permissionNow(nativeNotices: boolean): Permission {
  if (nativeNotices || typeof Notification === "undefined") return "system";
  return Notification.permission;
}

function DevicePermission() {
  const t = useTranslator();
  // A host that records on the device shows its notices through the system, not the page.
  const native = Boolean(usePlatform().live);
  const [permission, setPermission] = useState<Permission>(() => permissionNow(native));
  return (
    <Group title={t("settings.onThisDeviceTitle")}>
      <Row
        id="device-notifications"
        label={t("settingsIndex.notifications.device-notifications")}
        hint={
          permission === "granted"
            ? t("settings.notificationsAllowed")
            : permission === "denied"
              ? t("settings.notificationsBlocked")
              : permission === "system"
                ? t("settings.notificationsSystem")
                : t("settings.notificationsAsk")
        }
      >
        {permission === "default" ? (
          <Button onClick={() => void Notification.requestPermission().then(setPermission, () => undefined)}>{t("settings.allow")}</Button>
        ) : null}
      </Row>
    </Group>
  );
}

export function NotificationsSection() {
  const t = useTranslator();
  const { result, reload, set } = usePrefs();
  const currentRef = useRef<Prefs | null>(null);
  currentRef.current = result.state === "ready" ? result.data : null;
  const current = useCallback(() => currentRef.current, []);
  const { save, errors } = usePrefsSave(set, current);
  if (result.state !== "ready") {
    return (
      <>
        <DevicePermission />
        <Group title={t("settings.tellMeWhen")}>
          {result.state === "loading" ? <RowSkeleton /> : <LoadFailure refused={result.state === "refused" ? t("shared.notAvailable") : undefined} onRetry={reload} />}
        </Group>
      </>
    );
  }
  const prefs = result.data;
  const flip = (kind: NoticeKind, channel: keyof Channels, on: boolean) => {
    const latest = currentRef.current ?? prefs;
    void save("notifications", withChannel(latest.notifications, kind, channel, on), kind);
  };
  return (
    <>
      <DevicePermission />
      <Group title={t("settings.tellMeWhen")} description={t("settings.tellMeWhenHint")}>
        <div aria-hidden="true" className="flex justify-end gap-3 px-3 pt-2 text-caption text-soft">
          <span className="w-9 text-center">{t("settings.push")}</span>
          <span className="w-9 text-center">{t("settings.email")}</span>
        </div>
        {NOTICE_KINDS.map((kind) => {
          const c = channelsOf(prefs.notifications, kind);
          const name = t(`settings.notice.${kind}`);
          return (
            <Row key={kind} id={kind} label={name} hint={t.has(`settings.notice.${kind}Hint`) ? t(`settings.notice.${kind}Hint`) : undefined} error={errors[kind]}>
              <Switch checked={c.push} label={t("settings.pushOf", name)} onChange={(v) => flip(kind, "push", v)} />
              <Switch checked={c.email} label={t("settings.emailOf", name)} onChange={(v) => flip(kind, "email", v)} />
            </Row>
          );
        })}
        <Row id="security" label={t("settings.notice.security")} hint={t("settings.notice.securityHint")}>
          <Switch checked disabled label={t("settings.pushOf", t("settings.notice.security"))} onChange={() => {}} />
          <Switch checked disabled label={t("settings.emailOf", t("settings.notice.security"))} onChange={() => {}} />
        </Row>
      </Group>
      <Group title={t("settings.byEmail")}>
        <Row id="digest" label={t("settingsIndex.notifications.digest")} hint={t("settings.digestHint")} error={errors.digest}>
          <Switch checked={prefs.digest} label={t("settingsIndex.notifications.digest")} onChange={(v) => void save("digest", v)} />
        </Row>
        <Row label={t("settings.newsAndOffers")} error={errors.newsAndOffers}>
          <Switch checked={prefs.newsAndOffers} label={t("settings.newsAndOffers")} onChange={(v) => void save("newsAndOffers", v)} />
        </Row>
      </Group>
      <Group title={t("settings.privacyTitle")}>
        <Row id="titles" label={t("settingsIndex.notifications.titles")} hint={t("settings.titlesHint")} error={errors.notificationTitles}>
          <Switch checked={prefs.notificationTitles} label={t("settingsIndex.notifications.titles")} onChange={(v) => void save("notificationTitles", v)} />
        </Row>
      </Group>
    </>
  );
}
