// The main window's notice card, in the bottom end corner: a ready update, a recording that was
// saved or stopped with an error, a capture side lost while the run goes on, a finished upload, a
// month without minutes. One card at a time; every new notice replaces the current one, and
// nothing but the user closes it, except the lost-side card, which goes when its sides are back.
import { cn, prefersReducedMotion } from "@zuvo/ui";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { elapsedText, keepShortWordsTogether } from "../i18n/format";
import { languageDirection } from "../i18n/languages";
import { currentLanguage, subscribeLanguage } from "../i18n/translator";
import { usePlatform } from "../platform";
import { downloadLabel, subscriptions, type NoticeHost, type StoppedRecording, type UpdateInfo } from "./host";

type Side = "mic" | "system";

type Notice =
  | { kind: "update"; update: UpdateInfo; failed?: string }
  | { kind: "saved"; summary: StoppedRecording; revealFailed?: boolean }
  | { kind: "lost"; sides: Side[] }
  | { kind: "error"; message: string }
  | { kind: "uploaded"; id: string }
  | { kind: "limit" };

const UPLOAD_TEXTS = {
  en: {
    uploadedTitle: "Uploaded",
    uploadedBody: "Its notes are being written. They show in the recording when they're ready.",
    open: "Open",
    limitTitle: "No minutes left this month",
    limitBody: "The recording stays on this computer and uploads by itself once you have minutes again.",
    lostMic: "The microphone was lost",
    lostSystem: "The computer's sound was lost",
    lostBoth: "The microphone and the computer's sound were lost",
    lostBody: "Zuvo keeps trying. The recording goes on and picks it up again as soon as it's back.",
  },
  fa: {
    uploadedTitle: "بارگذاری شد",
    uploadedBody: "یادداشتهایش در حال نوشته شدن است و وقتی آماده شود، در همین ضبط دیده میشود.",
    open: "باز کردن",
    limitTitle: "دقیقههای این ماه تمام شده است",
    limitBody: "ضبط روی همین رایانه میماند و وقتی دوباره دقیقه داشته باشید، خودش بارگذاری میشود.",
    lostMic: "میکروفون قطع شد",
    lostSystem: "صدای رایانه قطع شد",
    lostBoth: "میکروفون و صدای رایانه قطع شدند",
    lostBody: "Zuvo همچنان تلاش می‌کند. ضبط ادامه دارد و به محض برگشتن، دوباره ضبط می‌شود.",
  },
} as const;

const FADE_IN = "0.2s cubic-bezier(0.23, 1, 0.32, 1)";
const FADE_OUT_MS = 180;
const FADE_OUT_EASING = "cubic-bezier(0.45, 0, 0.55, 1)";

function noticeKey(notice: Notice): string {
  return notice.kind === "update" ? `update-${notice.update.version}` : notice.kind;
}

/** "1:02:03 in 2 pieces, encrypted on this computer." with the hours at least two digits. */
export function savedText(summary: StoppedRecording): string {
  const n = summary.pieces.length;
  return `${elapsedText(summary.durationMs)} in ${n} ${n === 1 ? "piece" : "pieces"}, encrypted on this computer.`;
}

export function UpdateToasts({ host }: { host: NoticeHost }) {
  const shell = host.inShell();
  const router = usePlatform().useRouter();
  const [notice, setNotice] = useState<Notice | null>(null);
  const [recording, setRecording] = useState(false);
  const limited = useRef(new Set<string>());
  // The capture sides lost in the running recording; the recorder keeps trying them.
  const lost = useRef(new Set<Side>());

  useEffect(() => {
    if (!shell) return;
    let live = true;
    const subs = subscriptions();
    subs.add(host.onUpdateReady((update) => setNotice({ kind: "update", update })));
    const sides = () => (["mic", "system"] as const).filter((side) => lost.current.has(side));
    // A lost-side card goes once no side is lost; any other card stays.
    const followLost = () =>
      setNotice((current) => {
        if (current?.kind !== "lost") return current;
        return lost.current.size > 0 ? { kind: "lost", sides: sides() } : null;
      });
    subs.add(
      host.listenRecorder({
        started: () => {
          setRecording(true);
          lost.current.clear();
          followLost();
        },
        stopped: () => {
          setRecording(false);
          lost.current.clear();
          followLost();
        },
        status: (status) => {
          const side = status.channel === "mic" || status.channel === "system" ? status.channel : null;
          if (!side) return;
          if (status.kind === "channelFailed") {
            lost.current.add(side);
            setNotice({ kind: "lost", sides: sides() });
          } else if (status.kind === "channelReady" && lost.current.delete(side)) {
            followLost();
          }
        },
      }),
    );
    subs.add(
      host.onRecordingStopped?.((summary) =>
        setNotice(summary.error ? { kind: "error", message: summary.error } : { kind: "saved", summary }),
      ),
    );
    subs.add(
      host.onUploadOutcome?.((outcome) => {
        if (outcome.result === "uploaded") setNotice({ kind: "uploaded", id: outcome.id });
        else if (outcome.result === "no_minutes" && !limited.current.has(outcome.id)) {
          limited.current.add(outcome.id);
          setNotice({ kind: "limit" });
        }
      }),
    );
    host.updateStatus().then(
      (update) => {
        if (live && update) setNotice({ kind: "update", update });
      },
      () => undefined,
    );
    return () => {
      live = false;
      subs.close();
    };
  }, [host, shell]);

  if (!shell) return null;

  const close = () => setNotice(null);
  const install = (update: UpdateInfo) => {
    host.installUpdate().catch((error: unknown) =>
      setNotice((current) =>
        current?.kind === "update" && current.update === update ? { ...current, failed: String(error) } : current,
      ),
    );
  };
  const card = notice ? (
    <NoticeCard
      notice={notice}
      recording={recording}
      host={host}
      onClose={close}
      onInstall={install}
      onOpen={(id) => {
        close();
        router.push(`/app/recordings/${id}`);
      }}
      onRevealFailed={(failed) =>
        // Only the card that asked learns of it: a newer notice stays as it is.
        setNotice((current) => (current === failed && current.kind === "saved" ? { ...current, revealFailed: true } : current))
      }
    />
  ) : null;
  return <NoticeRegion cardKey={notice ? noticeKey(notice) : null}>{card}</NoticeRegion>;
}

/**
 * The polite live region in the corner. It keeps the card that was just replaced or closed while
 * it fades out, and publishes the card's height so that the toast stack rises above it.
 */
function NoticeRegion({ cardKey, children }: { cardKey: string | null; children: ReactNode }) {
  const [leaving, setLeaving] = useState<{ key: string; content: ReactNode } | null>(null);
  const last = useRef<{ key: string; content: ReactNode } | null>(null);
  const region = useRef<HTMLElement>(null);

  // The card that was replaced or closed fades out (goes at once with reduced motion).
  useLayoutEffect(() => {
    const previous = last.current;
    if (previous && previous.key !== cardKey && !prefersReducedMotion()) setLeaving(previous);
    last.current = cardKey ? { key: cardKey, content: children } : null;
  });

  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => setLeaving(null), FADE_OUT_MS);
    return () => clearTimeout(timer);
  }, [leaving]);

  useLayoutEffect(() => {
    const root = document.documentElement;
    const el = region.current;
    const publish = () => {
      const height = el?.getBoundingClientRect().height ?? 0;
      if (cardKey && height > 0) root.style.setProperty("--zuvo-notice-offset", `calc(${height}px + 0.25rem + 10px)`);
      else root.style.removeProperty("--zuvo-notice-offset");
    };
    publish();
    const observer = typeof ResizeObserver === "function" && el ? new ResizeObserver(publish) : null;
    if (observer && el) observer.observe(el);
    return () => {
      observer?.disconnect();
      root.style.removeProperty("--zuvo-notice-offset");
    };
  }, [cardKey]);

  return (
    <section
      ref={region}
      aria-live="polite"
      data-notices=""
      className="pointer-events-none fixed z-[2147482500]"
      style={{ bottom: "1.25rem", insetInlineEnd: "1.25rem", width: "min(22rem, calc(100vw - 2.5rem))" }}
    >
      {leaving && leaving.key !== cardKey ? (
        <div
          key={`leaving-${leaving.key}`}
          aria-hidden="true"
          className="pointer-events-none absolute inset-x-0 bottom-0"
          style={{ animation: `zuvo-fade-in ${FADE_OUT_MS}ms ${FADE_OUT_EASING} reverse forwards` }}
        >
          {leaving.content}
        </div>
      ) : null}
      {cardKey ? (
        <div key={cardKey} data-notice={cardKey} className="pointer-events-auto" style={{ animation: `zuvo-fade-in ${FADE_IN}` }}>
          {children}
        </div>
      ) : null}
    </section>
  );
}

function useLanguage(): string {
  return useSyncExternalStore(subscribeLanguage, currentLanguage, currentLanguage);
}

const primaryButton =
  "press h-8 rounded-pill bg-primary px-3 text-meta font-medium text-on-primary shadow-primary disabled:opacity-50";
const plainButton = "press h-8 rounded-pill border border-line px-3 text-meta text-soft hover:bg-hover hover:text-fg";

function NoticeCard(props: {
  notice: Notice;
  recording: boolean;
  host: NoticeHost;
  onClose(): void;
  onInstall(update: UpdateInfo): void;
  onOpen(id: string): void;
  onRevealFailed(notice: Notice): void;
}) {
  const { notice, host } = props;
  const code = useLanguage() === "fa" ? "fa" : "en";
  const upload = UPLOAD_TEXTS[code];
  let lang: string | undefined;
  let title: string;
  let body: ReactNode = null;
  let action: ReactNode = null;
  let closable = true;

  switch (notice.kind) {
    case "update": {
      const { update } = notice;
      closable = !update.required;
      if (notice.failed !== undefined) {
        const label = downloadLabel(host);
        title = "The update didn't install";
        body = <span className="select-text">{notice.failed}</span>;
        action = label ? (
          <button type="button" className={plainButton} onClick={() => void host.openDownloadPage().catch(() => undefined)}>
            {label}
          </button>
        ) : null;
      } else {
        title = update.required ? `Update required: Zuvo ${update.version}` : `Zuvo ${update.version} is ready`;
        body = props.recording
          ? "It installs after this recording: updating restarts the app."
          : (update.notes ?? "Restart to update.");
        action = (
          <button type="button" className={primaryButton} disabled={props.recording} onClick={() => props.onInstall(update)}>
            Restart to update
          </button>
        );
      }
      break;
    }
    case "saved": {
      const mac = host.userAgent().includes("Mac");
      const dir = notice.summary.dir;
      title = "Saved";
      body = savedText(notice.summary);
      action = notice.revealFailed ? (
        <div className="text-meta text-soft">
          No file manager opened. The recording is in this folder:
          <div className="mt-1 select-text break-all font-mono text-fg" data-folder="">
            {dir}
          </div>
        </div>
      ) : (
        <button type="button" className={plainButton} onClick={() => void host.revealFolder(dir).catch(() => props.onRevealFailed(notice))}>
          {mac ? "Show in Finder" : "Show folder"}
        </button>
      );
      break;
    }
    case "lost":
      lang = code;
      title = notice.sides.length > 1 ? upload.lostBoth : notice.sides[0] === "mic" ? upload.lostMic : upload.lostSystem;
      body = keepShortWordsTogether(upload.lostBody, code);
      break;
    case "error":
      title = "Recording stopped";
      body = <span className="select-text">{notice.message}</span>;
      break;
    case "uploaded": {
      const id = notice.id;
      lang = code;
      title = upload.uploadedTitle;
      body = keepShortWordsTogether(upload.uploadedBody, code);
      action = (
        <button type="button" className={plainButton} onClick={() => props.onOpen(id)}>
          {upload.open}
        </button>
      );
      break;
    }
    case "limit":
      lang = code;
      title = upload.limitTitle;
      body = keepShortWordsTogether(upload.limitBody, code);
      break;
  }

  return (
    <div
      lang={lang}
      dir={lang ? languageDirection(lang) : undefined}
      className={cn("flex items-start gap-3 rounded-card bg-card p-4 text-fg shadow-card")}
    >
      <div className="min-w-0 flex-1">
        <div className="text-body font-medium">{title}</div>
        {body !== null ? <div className="mt-1 text-meta text-soft">{body}</div> : null}
        {action ? <div className="mt-3">{action}</div> : null}
      </div>
      {closable ? (
        <button
          type="button"
          aria-label="Close"
          className="press -m-1 flex size-7 shrink-0 items-center justify-center rounded-full text-muted hover:bg-hover hover:text-fg"
          onClick={props.onClose}
        >
          <svg viewBox="0 0 256 256" width="14" height="14" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="20" strokeLinecap="round">
            <path d="M64 64 192 192M192 64 64 192" />
          </svg>
        </button>
      ) : null}
    </div>
  );
}
