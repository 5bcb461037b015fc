// Account: the profile (picture, name, country, email), the ways to sign in, sign-out and the
// account's deletion.
import { useCachedData, useClient, useServiceAction } from "@zuvo/api-client";
import { isRefusal } from "@zuvo/contract/refusal";
import { User } from "@zuvo/icons";
import { ConfirmDialog } from "@zuvo/ui";
import { useMemo, useState } from "react";
import { useSignOut } from "../../frame/account";
import { formatDate } from "../../i18n/format";
import { useTranslator } from "../../i18n/react";
import { describeRefusal, unreachableText } from "../../i18n/translator";
import { usePlatform, useRecordingActive } from "../../platform";
import { COUNTRY_CODES, countryName } from "../../welcome/countries";
import { normaliseSearch } from "../search";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "./rows";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addSettingsTexts();

export const NAME_MAX = 80;
export const CODE_MAX = 12;

interface Profile {
  id: string;
  name: string;
  email: string;
  image: string | null;
  country: string | null;
  language: string;
}

/**
 * What leaving the name field does: nothing to send for an empty or unchanged value (the field
 * shows the saved name again), else the trimmed name to save.
 */
export function nameToSave(typed: string, saved: string): string | null {
  const name = typed.trim().slice(0, NAME_MAX);
  return name === "" || name === saved ? null : name;
}

/**
 * The countries a profile may name: the ISO 3166-1 list the welcome screen offers. (Every code the
 * platform can name would add withdrawn ones such as "SU" and the alias "UK", a second United
 * Kingdom that the service would store as a country of its own.)
 */
export function countryCodes(): readonly string[] {
  return COUNTRY_CODES;
}

/** Whether a country matches the query: its code exactly, or the start of its name or of a word in it, in `lang` or English. */
export function countryMatches(query: string, code: string, lang: string): boolean {
  const q = normaliseSearch(query.trim());
  if (!q) return true;
  if (q === code.toLowerCase()) return true;
  return [countryName(lang, code), countryName("en", code)].some((name) => {
    const n = normaliseSearch(name);
    return n.startsWith(q) || n.split(/[\s\-–(),.]+/).some((w) => w.startsWith(q));
  });
}

function CountryPicker({ current, onPick, onClose }: { current: string | null; onPick: (code: string) => void; onClose: () => void }) {
  const t = useTranslator();
  const [query, setQuery] = useState("");
  const sorted = useMemo(() => {
    const collator = new Intl.Collator(t.lang);
    return countryCodes()
      .map((code) => ({ code, name: countryName(t.lang, code) }))
      .sort((a, b) => collator.compare(a.name, b.name));
  }, [t.lang]);
  const shown = sorted.filter((c) => countryMatches(query, c.code, t.lang));
  return (
    <div role="group" aria-label={t("settings.countries")} className="px-3 pb-3">
      <input
        type="search"
        autoFocus
        aria-label={t("settings.searchCountries")}
        placeholder={t("settings.searchCountries")}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            onClose();
          }
        }}
        className="h-8 w-full rounded-control border border-line bg-card px-2 text-body"
      />
      {shown.length === 0 ? (
        <p className="m-0 mt-2 text-meta text-soft">{t("settings.noCountry", query.trim())}</p>
      ) : (
        <ul role="listbox" aria-label={t("settings.countries")} className="m-0 mt-2 max-h-56 list-none overflow-y-auto p-0">
          {shown.map((c) => (
            <li key={c.code} role="option" aria-selected={c.code === current}>
              <button type="button" onClick={() => onPick(c.code)} className="press w-full rounded-control px-2 py-1 text-start text-body hover:bg-hover">
                {c.name}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Details({ profile, set }: { profile: Profile; set: (change: (p: Profile) => Profile) => void }) {
  const t = useTranslator();
  const client = useClient();
  const [name, setName] = useState(profile.name);
  const [nameError, setNameError] = useState<string | null>(null);
  const [countryError, setCountryError] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);

  const save = async (field: "name" | "country", value: string, previous: string | null, fail: (text: string) => void) => {
    set((p) => ({ ...p, [field]: value }));
    try {
      const answer = await client.me.updateProfile({ [field]: value });
      if (!isRefusal(answer)) return;
      fail(describeRefusal(answer));
    } catch {
      fail(unreachableText());
    }
    set((p) => ({ ...p, [field]: previous }));
    if (field === "name") setName(previous ?? "");
  };

  return (
    <Group title={t("settings.details")}>
      <Row id="picture" label={t("settingsIndex.account.picture")}>
        {profile.image ? (
          <img src={profile.image} alt="" className="size-10 rounded-full object-cover" />
        ) : (
          <span className="flex size-10 items-center justify-center rounded-full bg-chip text-soft" aria-hidden="true">
            <User />
          </span>
        )}
      </Row>
      <Row id="name" label={<label htmlFor="settings-name">{t("settingsIndex.account.name")}</label>} error={nameError}>
        <input
          id="settings-name"
          value={name}
          maxLength={NAME_MAX}
          onChange={(e) => setName(e.target.value)}
          onBlur={() => {
            const next = nameToSave(name, profile.name);
            if (next === null) {
              setName(profile.name);
              return;
            }
            setName(next);
            setNameError(null);
            void save("name", next, profile.name, setNameError);
          }}
          className="h-8 w-56 rounded-control border border-line bg-card px-2 text-body"
        />
      </Row>
      <Row
        id="country"
        label={t("settingsIndex.account.country")}
        hint={profile.country ? t("settings.countryIs", countryName(t.lang, profile.country)) : t("settings.chooseCountry")}
        error={countryError}
      >
        <Button aria-expanded={picking} onClick={() => setPicking((v) => !v)}>
          {t("settings.change")}
        </Button>
      </Row>
      {picking ? (
        <CountryPicker
          current={profile.country}
          onClose={() => setPicking(false)}
          onPick={(code) => {
            setPicking(false);
            setCountryError(null);
            if (code !== profile.country) void save("country", code, profile.country, setCountryError);
          }}
        />
      ) : null}
      <Row id="email" label={t("settingsIndex.account.email")}>
        <span className="text-body text-soft" dir="ltr">
          {profile.email}
        </span>
      </Row>
    </Group>
  );
}

interface Deletion {
  email: string;
  paidUntil: string | Date | null;
  unusedCredit: boolean;
  blockedBy: Array<{ id: string; name: string }>;
  deletedWith: Array<{ id: string; name: string }>;
}

/** The text of a refused deletion: a wrong or expired code, an account the app can't delete, too many codes. */
export function deletionRefusalKey(refusal: { error: string; message?: string }): string {
  if (refusal.error === "invalid") return refusal.message === "expired" ? "settings.codeExpired" : "settings.codeWrong";
  if (refusal.error === "forbidden") return "settings.cantDeleteHere";
  if (refusal.error === "rate") return "settings.tooManyCodes";
  return "settings.deleteFailed";
}

/** Deleting the account: refused while recording, blocked by organizations only the user owns, then a code by email. */
function DeleteAccount() {
  const t = useTranslator();
  const platform = usePlatform();
  const recording = useRecordingActive();
  const { run, pending, error, clearError } = useServiceAction();
  const [step, setStep] = useState<null | { info: Deletion; codeSent: boolean }>(null);
  const [code, setCode] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const client = useClient();

  const start = async () => {
    setMessage(null);
    clearError();
    if (recording) {
      setMessage(t("account.finishFirst"));
      return;
    }
    let info: Deletion | null = null;
    const ok = await run(async (c) => {
      const answer = await c.me.deletion();
      if (!isRefusal(answer)) info = answer as Deletion;
      return answer;
    });
    if (!ok || !info) return;
    const found: Deletion = info;
    if (found.blockedBy.length > 0) {
      setMessage(t("settings.onlyOwner", found.blockedBy.map((o) => o.name)));
      return;
    }
    setStep({ info: found, codeSent: false });
  };

  const sendCode = async () => {
    setMessage(null);
    try {
      const answer = await client.me.sendDeletionCode();
      if (isRefusal(answer)) setMessage(t("settings.codeNotSent"));
      else setStep((s) => (s ? { ...s, codeSent: true } : s));
    } catch {
      setMessage(t("settings.codeNotSent"));
    }
  };

  const confirmDelete = async () => {
    setMessage(null);
    try {
      const answer = await client.me.deleteAccount({ code: code.trim() });
      if (isRefusal(answer)) {
        setMessage(t(deletionRefusalKey(answer)));
        return;
      }
    } catch {
      setMessage(t("settings.deleteFailed"));
      return;
    }
    setStep(null);
    await platform.auth?.deleteAccount?.();
  };

  const info = step?.info;
  const paidUntil = info?.paidUntil ? formatDate(t.lang, new Date(info.paidUntil), { dateStyle: "long" }) : null;
  return (
    <>
      <Row id="delete-account" label={t("settingsIndex.account.delete-account")} hint={t("settings.deleteHint")} error={message ?? error}>
        <Button tone="danger" disabled={pending} onClick={() => void start()}>
          {t("settingsIndex.account.delete-account")}
        </Button>
      </Row>
      <ConfirmDialog
        open={step !== null && !step.codeSent}
        title={t("settings.deleteTitle")}
        tone="destructive"
        initialFocus="cancel"
        cancelLabel={t("common.cancel")}
        confirmLabel={t("settings.sendCode")}
        onCancel={() => setStep(null)}
        onConfirm={() => void sendCode()}
        description={
          info ? (
            <span className="flex flex-col gap-2">
              <span>{t("settings.deleteEverything")}</span>
              {info.deletedWith.length > 0 ? <span>{t("settings.deletedWith", info.deletedWith.map((o) => o.name))}</span> : null}
              {paidUntil ? <span>{t("settings.planEnds", paidUntil)}</span> : null}
              {info.unusedCredit ? <span>{t("settings.creditGoes")}</span> : null}
              <span>{t("settings.codeWillCome", info.email)}</span>
              {message ? <span role="alert">{message}</span> : null}
            </span>
          ) : null
        }
      />
      <ConfirmDialog
        open={step?.codeSent === true}
        title={t("settings.deleteTitle")}
        tone="destructive"
        initialFocus="field"
        cancelLabel={t("common.cancel")}
        confirmLabel={t("settingsIndex.account.delete-account")}
        onCancel={() => setStep(null)}
        onConfirm={() => void confirmDelete()}
        description={info ? t("settings.typeCode", info.email) : null}
      >
        <label className="mt-3 block text-meta text-soft">
          {t("settings.code")}
          <input
            value={code}
            maxLength={CODE_MAX}
            inputMode="numeric"
            autoComplete="one-time-code"
            onChange={(e) => setCode(e.target.value)}
            className="mt-1 block h-9 w-full rounded-control border border-line bg-card px-2 text-body"
          />
        </label>
        <button type="button" onClick={() => void sendCode()} className="mt-2 text-meta text-primary underline">
          {t("settings.newCode")}
        </button>
        {message ? (
          <p role="alert" className="m-0 mt-2 text-meta text-record">
            {message}
          </p>
        ) : null}
      </ConfirmDialog>
    </>
  );
}

export function AccountSection() {
  const t = useTranslator();
  const { result, reload, set } = useCachedData<Profile>("me.get", (c) => c.me.get() as Promise<Profile>);
  const signOut = useSignOut();
  return (
    <>
      {result.state === "ready" ? (
        <Details key={result.data.id} profile={result.data} set={set} />
      ) : (
        <Group title={t("settings.details")}>
          {result.state === "loading" ? <RowSkeleton /> : <LoadFailure refused={result.state === "refused" ? t("shared.notAvailable") : undefined} onRetry={reload} />}
        </Group>
      )}
      <Group title={t("settings.signingIn")}>
        <Row
          id="email-code"
          label={t("settingsIndex.account.email-code")}
          hint={result.state === "ready" ? t("settings.emailCodeHint", result.data.email) : undefined}
        >
          <span className="text-meta text-soft">{t("settings.on")}</span>
        </Row>
      </Group>
      <Group title={t("settingsIndex.account.sign-out")}>
        {signOut.available ? (
          <Row id="sign-out" label={t("settingsIndex.account.sign-out")} hint={t("settings.onThisDevice")}>
            <Button disabled={signOut.busy} onClick={() => void signOut.start()}>
              {t("account.signOut")}
            </Button>
          </Row>
        ) : null}
        <DeleteAccount />
      </Group>
      {signOut.dialog}
    </>
  );
}
