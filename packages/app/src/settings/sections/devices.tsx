// Devices: this device and the others signed in, which can be removed; and the privacy section's
// list of signed-in devices, connected assistants, the data and the mood of the day.
import { useCachedData, useClient } from "@zuvo/api-client";
import { ConfirmDialog, Switch, type ConfirmDialogProps } from "@zuvo/ui";
import { useEffect, useState } from "react";
import { useSignOut } from "../../frame/account";
import { relativeTime } from "../../frame/notifications";
import { formatDate } from "../../i18n/format";
import { useTranslator } from "../../i18n/react";
import { attempt } from "../../i18n/translator";
import { usePlatform, useRecordingActive } from "../../platform";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "./rows";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addSettingsTexts();

interface Device {
  id: string;
  name: string;
  platform: "web" | "macos" | "windows" | "linux" | "ios" | "android";
  lastSeenAt: string | Date;
  current: boolean;
}

function useDevices() {
  return useCachedData<Device[]>("me.devices", (c) => c.me.devices() as Promise<Device[]>);
}

/** Removes a device after its confirmation; it leaves the cached list on success. */
function useRemoveDevice(set: (change: (list: Device[]) => Device[]) => void) {
  const client = useClient();
  const [asking, setAsking] = useState<Device | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const remove = async (device: Device) => {
    setAsking(null);
    const text = await attempt(() => client.me.removeDevice({ id: device.id }));
    if (text === null) set((list) => list.filter((d) => d.id !== device.id));
    else setErrors((e) => ({ ...e, [device.id]: text }));
  };
  return { asking, setAsking, errors, remove };
}

/** The devices list while it loads, or after its read failed or was refused. */
function DevicesNotReady({ state, reload }: { state: "loading" | "failed" | "refused"; reload: () => void }) {
  const t = useTranslator();
  return state === "loading" ? <RowSkeleton /> : <LoadFailure refused={state === "refused" ? t("shared.notAvailable") : undefined} onRetry={reload} />;
}

/** The question before taking a device or an assistant away; its focus starts on Cancel. */
function AskFirst(props: Omit<ConfirmDialogProps, "tone" | "initialFocus" | "cancelLabel">) {
  const t = useTranslator();
  return <ConfirmDialog {...props} tone="destructive" initialFocus="cancel" cancelLabel={t("common.cancel")} />;
}

function useNow(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function DevicesSection() {
  const t = useTranslator();
  const { result, reload, set } = useDevices();
  const signOut = useSignOut();
  const removal = useRemoveDevice(set);
  const now = useNow();
  if (result.state !== "ready") {
    return (
      <Group title={t("settingsIndex.devices.this-device")}>
        <DevicesNotReady state={result.state} reload={reload} />
      </Group>
    );
  }
  const here = result.data.find((d) => d.current);
  const others = result.data.filter((d) => !d.current);
  return (
    <>
      <Group title={t("settingsIndex.devices.this-device")}>
        <Row id="this-device" label={here?.name ?? t(`settings.kind.${"web"}`)} hint={here ? t("settings.inUseNow", t(`settings.kind.${here.platform}`)) : undefined}>
          {signOut.available ? (
            <Button disabled={signOut.busy} onClick={() => void signOut.start()}>
              {t("account.signOut")}
            </Button>
          ) : null}
        </Row>
      </Group>
      <Group title={t("settingsIndex.devices.other-devices")} description={t("settings.otherDevicesHint")}>
        {others.length === 0 ? (
          <Row id="other-devices" label={t("settings.noOtherDevices")} hint={t("settings.noOtherDevicesHint")} />
        ) : (
          others.map((d, i) => (
            <Row
              key={d.id}
              id={i === 0 ? "other-devices" : undefined}
              label={d.name}
              hint={t("settings.lastSeen", t(`settings.kind.${d.platform}`), relativeTime(t, new Date(d.lastSeenAt), now))}
              error={removal.errors[d.id]}
            >
              <Button onClick={() => removal.setAsking(d)}>{t("settings.remove")}</Button>
            </Row>
          ))
        )}
      </Group>
      <AskFirst
        open={removal.asking !== null}
        title={removal.asking ? t("settings.removeDevice", removal.asking.name) : ""}
        description={t("settings.removeDeviceBody")}
        confirmLabel={t("settings.remove")}
        onCancel={() => removal.setAsking(null)}
        onConfirm={() => removal.asking && void removal.remove(removal.asking)}
      />
      {signOut.dialog}
    </>
  );
}

interface Consent {
  id: string;
  name?: string;
  createdAt: Date | null;
}
interface ConsentSource {
  consents(): Promise<Consent[] | { error: string }>;
  disconnect(id: string): Promise<{ ok: true } | { error: string }>;
}

function ConnectedApps({ oauth }: { oauth: ConsentSource }) {
  const t = useTranslator();
  const [list, setList] = useState<Consent[] | "loading" | "failed">("loading");
  const [asking, setAsking] = useState<Consent | null>(null);
  const [error, setError] = useState<Record<string, string>>({});
  const [loads, setLoads] = useState(0);
  useEffect(() => {
    let live = true;
    oauth.consents().then(
      (answer) => live && setList(Array.isArray(answer) ? answer : "failed"),
      () => live && setList("failed"),
    );
    return () => {
      live = false;
    };
  }, [oauth, loads]);
  const disconnect = async (c: Consent) => {
    setAsking(null);
    try {
      const answer = await oauth.disconnect(c.id);
      if ("ok" in answer) {
        setList((l) => (Array.isArray(l) ? l.filter((x) => x.id !== c.id) : l));
        return;
      }
    } catch {
      // shown below
    }
    setError((e) => ({ ...e, [c.id]: t("settings.disconnectFailed") }));
  };
  const nameOf = (c: Consent) => c.name || t("settings.anAssistant");
  return (
    <Group title={t("settingsIndex.privacy.connected-apps")} description={t("settings.connectedAppsHint")}>
      {list === "loading" ? (
        <RowSkeleton />
      ) : list === "failed" ? (
        <LoadFailure onRetry={() => setLoads((n) => n + 1)} />
      ) : list.length === 0 ? (
        <Row id="connected-apps" label={t("settings.nothingConnected")} hint={t("settings.nothingConnectedHint")} />
      ) : (
        list.map((c, i) => (
          <Row
            key={c.id}
            id={i === 0 ? "connected-apps" : undefined}
            label={nameOf(c)}
            hint={c.createdAt ? t("settings.connectedOn", formatDate(t.lang, new Date(c.createdAt), { dateStyle: "medium" })) : undefined}
            error={error[c.id]}
          >
            <Button onClick={() => setAsking(c)}>{t("settings.disconnect")}</Button>
          </Row>
        ))
      )}
      <AskFirst
        open={asking !== null}
        title={asking ? t("settings.disconnectTitle", nameOf(asking)) : ""}
        description={t("settings.disconnectBody")}
        confirmLabel={t("settings.disconnect")}
        onCancel={() => setAsking(null)}
        onConfirm={() => asking && void disconnect(asking)}
      />
    </Group>
  );
}

function Mood() {
  const t = useTranslator();
  const client = useClient();
  const { result, set } = useCachedData<{ mood: boolean }>("me.prefs", (c) => c.me.prefs() as Promise<{ mood: boolean }>);
  const [error, setError] = useState<string | null>(null);
  const on = result.state === "ready" ? result.data.mood : true;
  const change = async (next: boolean) => {
    setError(null);
    set((p) => ({ ...p, mood: next }));
    const text = await attempt(() => client.me.savePrefs({ mood: next }));
    if (text === null) return;
    set((p) => ({ ...p, mood: !next }));
    setError(text);
  };
  return (
    <Group title={t("settings.mood")}>
      <Row id="mood" label={t("settingsIndex.privacy.mood")} hint={t("settings.moodHint")} error={error}>
        {result.state === "ready" ? <Switch checked={on} label={t("settingsIndex.privacy.mood")} onChange={(v) => void change(v)} /> : <span className="text-meta text-soft">{t("settings.on")}</span>}
      </Row>
    </Group>
  );
}

/** The privacy list's devices: "Sign out" of another device asks first; of this one, refused while recording. */
function SignedInDevices() {
  const t = useTranslator();
  const { result, reload, set } = useDevices();
  const removal = useRemoveDevice(set);
  const recording = useRecordingActive();
  const signOut = useSignOut();
  const [refused, setRefused] = useState(false);
  const now = useNow();
  return (
    <Group title={t("settingsIndex.privacy.sessions")} description={t("settings.sessionsHint")}>
      {result.state !== "ready" ? (
        <DevicesNotReady state={result.state} reload={reload} />
      ) : (
        result.data.map((d, i) => (
          <Row
            key={d.id}
            id={i === 0 ? "sessions" : undefined}
            label={d.name}
            hint={d.current ? t("settings.inUseNow", t(`settings.kind.${d.platform}`)) : t("settings.lastSeenAt", relativeTime(t, new Date(d.lastSeenAt), now))}
            error={d.current && refused ? t("account.finishFirst") : removal.errors[d.id]}
          >
            <Button
              onClick={() => {
                if (d.current && recording) setRefused(true);
                else removal.setAsking(d);
              }}
            >
              {t("account.signOut")}
            </Button>
          </Row>
        ))
      )}
      <AskFirst
        open={removal.asking !== null}
        title={removal.asking ? t("settings.signOutDevice", removal.asking.name) : ""}
        description={t("settings.signOutDeviceBody")}
        confirmLabel={t("account.signOut")}
        onCancel={() => removal.setAsking(null)}
        onConfirm={() => {
          const d = removal.asking;
          if (!d) return;
          if (d.current) {
            removal.setAsking(null);
            void signOut.start();
          } else void removal.remove(d);
        }}
      />
      {signOut.dialog}
    </Group>
  );
}

export function PrivacySection() {
  const t = useTranslator();
  const platform = usePlatform();
  const [exportAsked, setExportAsked] = useState(false);
  const oauth = platform.oauth as ConsentSource | undefined;
  return (
    <>
      <SignedInDevices />
      {oauth && typeof oauth.consents === "function" ? <ConnectedApps oauth={oauth} /> : null}
      <Group title={t("settings.yourData")}>
        <Row id="encryption" label={t("settingsIndex.privacy.encryption")} hint={t("settings.encryptionHint")}>
          <span className="text-meta text-soft">{t("settings.on")}</span>
        </Row>
        <Row id="export" label={t("settingsIndex.privacy.export")} hint={t("settings.exportHint")} error={exportAsked ? t("shared.notAvailable") : null}>
          <Button onClick={() => setExportAsked(true)}>{t("settings.export")}</Button>
        </Row>
      </Group>
      <Mood />
    </>
  );
}
