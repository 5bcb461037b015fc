import { RobotFace } from "@zuvo/icons";
import { cn } from "@zuvo/ui";
import type { ReactNode } from "react";
import { failureTexts } from "../i18n/translator";
import { useTranslator } from "../i18n/react";
import { useOptionalPlatform, useRecordingActive } from "../platform";
import { failureDetails } from "./report";

export function useFailureTexts(): { texts: Record<string, string>; lang: string; dir: "ltr" | "rtl" } {
  const t = useTranslator();
  return { texts: failureTexts(t.lang), lang: t.lang, dir: t.dir };
}

function HomeLink({ className }: { className?: string }) {
  const platform = useOptionalPlatform();
  const { texts } = useFailureTexts();
  const cls = cn("press inline-flex h-9 items-center rounded-pill border border-line px-4 text-label text-soft hover:bg-hover hover:text-fg", className);
  if (!platform) return <a className={cls} href="/app">{texts.home}</a>;
  const { Link } = platform;
  return (
    <Link href="/app" className={cls}>
      {texts.home}
    </Link>
  );
}

function PrimaryButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" onClick={onClick} className="press inline-flex h-9 items-center rounded-pill bg-primary px-4 text-label font-medium text-on-primary shadow-primary">
      {children}
    </button>
  );
}

function Details({ error }: { error: unknown }) {
  const { texts } = useFailureTexts();
  return (
    <details className="mt-2 max-w-full text-start text-caption text-muted">
      <summary>{texts.details}</summary>
      <pre className="selectable overflow-auto whitespace-pre-wrap">{failureDetails(error)}</pre>
    </details>
  );
}

export type FailureKind = "section" | "compact" | "screen" | "frame";

export interface FailureViewProps {
  kind: FailureKind;
  error: unknown;
  retry: () => void;
  /** The frame's window controls and drag strip (desktop). */
  windowBar?: ReactNode;
}

export function FailureView({ kind, error, retry, windowBar }: FailureViewProps) {
  const { texts, lang, dir } = useFailureTexts();
  const development = Boolean(useOptionalPlatform()?.development);
  const recording = useRecordingActive();
  const pathname = useOptionalPlatform()?.usePathname?.();
  if (kind === "compact") {
    return (
      <button
        type="button"
        lang={lang}
        dir={dir}
        onClick={retry}
        aria-label={`${texts.title} ${texts.retry}`}
        title={`${texts.title} ${texts.retry}`}
        className="press flex size-8 items-center justify-center rounded-full text-soft hover:bg-hover hover:text-fg"
      >
        <svg viewBox="0 0 256 256" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="20" strokeLinecap="round" strokeLinejoin="round">
          <path d="M200 72a88 88 0 1 0 16 72M200 32v40h-40" />
        </svg>
      </button>
    );
  }
  if (kind === "section") {
    return (
      <div role="status" lang={lang} dir={dir} className="flex items-center gap-3 rounded-card bg-card p-3 text-fg shadow-quiet">
        <RobotFace size={24} still follow={false} />
        <div className="min-w-0 flex-1 text-body">{texts.title}</div>
        <button type="button" onClick={retry} className="press h-[30px] rounded-pill border border-line px-[11px] text-small text-soft hover:bg-hover hover:text-fg">
          {texts.retry}
        </button>
        {development ? <Details error={error} /> : null}
      </div>
    );
  }
  const frame = kind === "frame";
  return (
    <div lang={lang} dir={dir} className={cn("flex flex-col bg-chrome text-fg", frame ? "fixed inset-0" : "h-full w-full")}>
      {frame ? (
        <div data-drag-region="" className="flex h-window-bar shrink-0 items-center justify-end">
          {windowBar}
        </div>
      ) : null}
      <div role="alert" className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
        <RobotFace size={frame ? 96 : 72} follow={false} />
        <h1 className="m-0 text-title">{texts.title}</h1>
        <p className="m-0 max-w-md text-body text-soft">
          {frame ? texts.frameBody : recording ? texts.recordingBody : texts.body}
        </p>
        <div className="mt-2 flex gap-2">
          <PrimaryButton onClick={retry}>{texts.retry}</PrimaryButton>
          {frame || pathname !== "/app" ? <HomeLink /> : null}
        </div>
        {development ? <Details error={error} /> : null}
      </div>
    </div>
  );
}

export type MissingKind = "page" | "setting" | "recording";

/** A missing page, setting or recording. */
export function MissingView({ kind = "page", action }: { kind?: MissingKind; action?: ReactNode }) {
  const { texts, lang, dir } = useFailureTexts();
  const title = kind === "recording" ? texts.recordingMissingTitle : kind === "page" ? texts.missingTitle : undefined;
  const body = kind === "recording" ? texts.recordingMissingBody : kind === "setting" ? texts.missingSetting : texts.missingBody;
  return (
    <div lang={lang} dir={dir} className="flex h-full w-full flex-col items-center justify-center gap-3 p-6 text-center text-fg">
      <RobotFace size={kind === "setting" ? 56 : 72} follow={false} />
      {title ? <h1 className="m-0 text-title">{title}</h1> : null}
      <p className="m-0 max-w-md text-body text-soft">{body}</p>
      {action ?? (kind === "setting" ? null : <HomeLink />)}
    </div>
  );
}

export function NotFoundView() {
  return <MissingView kind="page" />;
}
