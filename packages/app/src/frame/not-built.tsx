import { useTranslator } from "../i18n/react";

/** What a screen or overlay not in this build shows: a plain line naming it. */
export function NotBuilt({ name }: { name: string }) {
  const t = useTranslator();
  return <p className="m-0 p-6 text-body text-soft" data-not-built={name}>{t("frame.notBuilt", name)}</p>;
}
