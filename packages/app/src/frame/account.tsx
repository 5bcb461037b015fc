// The account row at the foot of the sidebar, its menu (theme, text size, language, sign-out) and
// the account's own choices applied when the frame starts.
import { dataOr, useCachedData, useClient } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { SignOut } from "@zuvo/icons";
import { ConfirmDialog, TEXT_SIZES, cn, setTextSize, showToast, useTextSize, type TextSize } from "@zuvo/ui";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { UI_LANGUAGES, normaliseLanguage } from "../i18n/languages";
import { useTranslator } from "../i18n/react";
import { setLanguage } from "../i18n/translator";
import { usePlatform, useRecordingActive, type ThemeChoice } from "../platform";
import { RailPanel } from "./rail-panel";

/** How long the live recorder's last upload pass may take before signing out. */
export const SIGN_OUT_UPLOAD_MS = 20_000;
const THEMES: ThemeChoice[] = ["light", "dark", "system"];

interface ProfileLite {
  name: string;
  language: string;
}
interface PrefsLite {
  theme: ThemeChoice;
  textSize: TextSize;
}

/** Applies the account's theme and text size once, and its interface language whenever known. */
export function useAccountChoices(): void {
  const { useTheme } = usePlatform();
  const { setTheme } = useTheme();
  const { result: prefs } = useCachedData<PrefsLite>("me.prefs", (c) => c.me.prefs() as Promise<PrefsLite>);
  const { result: me } = useCachedData<ProfileLite>("me.get", (c) => c.me.get() as Promise<ProfileLite>);
  const applied = useRef(false);
  useEffect(() => {
    if (applied.current || prefs.state !== "ready") return;
    applied.current = true;
    setTheme(prefs.data.theme);
    if ((TEXT_SIZES as readonly string[]).includes(prefs.data.textSize)) setTextSize(prefs.data.textSize);
  }, [prefs, setTheme]);
  const language = me.state === "ready" ? me.data.language : null;
  useEffect(() => {
    if (language) setLanguage(normaliseLanguage(language));
  }, [language]);
}

/** Saves one choice to the account; a refusal or failure shows `failedText`. */
function useSaveChoice() {
  const client = useClient();
  return useCallback(
    (save: (c: typeof client) => Promise<unknown>, failedText: string) => {
      save(client).then(
        (answer) => {
          if (isRefusal(answer)) showToast({ id: "account-choice", tone: "error", title: failedText });
        },
        () => showToast({ id: "account-choice", tone: "error", title: failedText }),
      );
    },
    [client],
  );
}

/** Sign-out: refused while recording, after the last upload pass asks about unsent recordings. */
export function useSignOut() {
  const t = useTranslator();
  const platform = usePlatform();
  const recording = useRecordingActive();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const auth = platform.auth;

  const finish = useCallback(async () => {
    setAsking(false);
    try {
      await auth?.signOut();
    } catch {
      showToast({ id: "sign-out", tone: "error", title: t("account.signOutFailed") });
    }
  }, [auth, t]);

  const start = useCallback(async () => {
    if (recording) {
      showToast({ id: "sign-out", tone: "error", title: t("account.finishFirst") });
      return;
    }
    setBusy(true);
    let unsent = 0;
    try {
      unsent = (await platform.live?.beforeSignOut?.(SIGN_OUT_UPLOAD_MS)) ?? 0;
    } catch {
      unsent = 1;
    }
    setBusy(false);
    if (unsent > 0) setAsking(true);
    else await finish();
  }, [recording, platform.live, t, finish]);

  const dialog = (
    <ConfirmDialog
      open={asking}
      title={t("account.unsentTitle")}
      description={t("account.unsentBody")}
      confirmLabel={t("account.signOutAnyway")}
      cancelLabel={t("account.staySignedIn")}
      initialFocus="cancel"
      tone="destructive"
      onConfirm={() => void finish()}
      onCancel={() => setAsking(false)}
    />
  );
  return { available: Boolean(auth), start, busy, dialog };
}

function Choices<T extends string>({ label, value, options, onPick }: { label: string; value: T; options: Array<[T, string]>; onPick: (v: T) => void }) {
  return (
    <div role="radiogroup" aria-label={label} className="mt-1 flex rounded-pill bg-chip p-0.5">
      {options.map(([v, name]) => (
        <button
          key={v}
          type="button"
          role="radio"
          aria-checked={v === value}
          onClick={() => onPick(v)}
          className={cn("press h-7 flex-1 rounded-pill px-2 text-meta", v === value ? "bg-card text-fg shadow-quiet" : "text-soft hover:text-fg")}
        >
          {name}
        </button>
      ))}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="px-3 py-2">
      <div className="text-caption font-medium text-muted">{title}</div>
      {children}
    </div>
  );
}

function AccountMenu({ name, onClose, signOut }: { name: string; onClose: () => void; signOut: ReturnType<typeof useSignOut> }) {
  const t = useTranslator();
  const { useTheme } = usePlatform();
  const theme = useTheme();
  const size = useTextSize();
  const save = useSaveChoice();
  return (
    <RailPanel label={t("account.menu", name)} className="bottom-14 w-[300px] py-2" onClose={onClose}>
      <div className="truncate px-3 pb-1 text-label font-medium">{name}</div>
      <Section title={t("account.theme")}>
        <Choices
          label={t("account.theme")}
          value={theme.theme}
          options={THEMES.map((v) => [v, t(`account.${v}`)])}
          onPick={(v) => {
            theme.setTheme(v);
            save((c) => c.me.savePrefs({ theme: v }), t("account.themeNotSaved"));
          }}
        />
      </Section>
      <Section title={t("account.textSize")}>
        <Choices
          label={t("account.textSize")}
          value={size}
          options={TEXT_SIZES.map((v) => [v, t(`account.${v}`)])}
          onPick={(v) => {
            setTextSize(v);
            save((c) => c.me.savePrefs({ textSize: v }), t("account.textSizeNotSaved"));
          }}
        />
      </Section>
      <Section title={t("account.language")}>
        <select
          aria-label={t("account.language")}
          value={t.lang}
          onChange={(e) => {
            const code = e.target.value;
            setLanguage(code);
            save((c) => c.me.updateProfile({ language: code }), t("account.languageNotSaved"));
          }}
          className="mt-1 h-8 w-full rounded-control border border-line bg-card px-2 text-body"
        >
          {UI_LANGUAGES.map((l) => (
            <option key={l.code} value={l.code} lang={l.code}>
              {l.name}
            </option>
          ))}
        </select>
      </Section>
      {signOut.available ? (
        <button
          type="button"
          disabled={signOut.busy}
          onClick={() => {
            onClose();
            void signOut.start();
          }}
          className="mt-1 flex w-full items-center gap-2 px-3 py-2 text-start text-body text-soft hover:bg-hover hover:text-fg disabled:opacity-50"
        >
          <SignOut aria-hidden="true" />
          {t("account.signOut")}
        </button>
      ) : null}
    </RailPanel>
  );
}

/** The user's name at the foot of the sidebar; opens the account menu. */
export function AccountRow() {
  const t = useTranslator();
  const { result } = useCachedData<ProfileLite>("me.get", (c) => c.me.get() as Promise<ProfileLite>);
  const profile = dataOr(result, null as ProfileLite | null);
  const name = profile?.name ?? "";
  const [open, setOpen] = useState(false);
  const signOut = useSignOut();
  // without an account (no service, or not known yet) there is no row
  if (!profile) return signOut.dialog;
  return (
    <>
      <button
        type="button"
        aria-label={t("account.menu", name)}
        aria-expanded={open}
        onClick={() => setOpen(true)}
        className="press flex h-11 w-full min-w-0 items-center gap-2 rounded-item px-2 text-start text-label text-fg hover:bg-hover"
      >
        <span aria-hidden="true" className="flex size-7 shrink-0 items-center justify-center rounded-full bg-chip text-caption">
          {name.slice(0, 1)}
        </span>
        <span className="truncate">{name}</span>
      </button>
      {open ? <AccountMenu name={name} onClose={() => setOpen(false)} signOut={signOut} /> : null}
      {signOut.dialog}
    </>
  );
}
