// The prompt window's page: one card at a time, as the native side's prompt state says.
import {
  CheckCircleIcon,
  CircleNotchIcon,
  MicrophoneSlashIcon,
  QuestionIcon,
  SpeakerSlashIcon,
  UsersThreeIcon,
  WarningIcon,
  XIcon,
  type Icon,
} from "@phosphor-icons/react";
import { markAfterNextPaint, prefersReducedMotion } from "@zuvo/ui";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { EVENTS, inDesktopShell, bridge } from "../bridge";
import type { PromptCard, PromptUpdate } from "../bridge/types";
import { PRODUCT_NAME } from "../brand";
import { promptCommand, sendPrompt } from "./command";
import {
  FADE_OUT_MS,
  HOLD_MS,
  MIC_BLOCKED,
  cardCountdownMs,
  formatRecordedLength,
  joinAppNames,
  micSilenceHint,
  platformKind,
  usingMicrophoneText,
  type PlatformKind,
} from "./texts";

interface Shown {
  seq: number;
  card: PromptCard;
}

interface ViewState {
  latest: PromptUpdate;
  shown: Shown | null;
}

type ViewAction =
  | { type: "update"; update: PromptUpdate }
  | { type: "answer"; update: PromptUpdate }
  | { type: "faded" };

function take(state: ViewState, update: PromptUpdate): ViewState {
  return { latest: update, shown: update.card ? { seq: update.seq, card: update.card } : state.shown };
}

function reduce(state: ViewState, action: ViewAction): ViewState {
  switch (action.type) {
    case "update":
      return take(state, action.update);
    case "answer":
      // The answer to prompt_state may come after a newer update: the newer one stays.
      return action.update.seq < state.latest.seq ? state : take(state, action.update);
    case "faded":
      return state.latest.card === null ? { ...state, shown: null } : state;
  }
}

function isUpdate(value: unknown): value is PromptUpdate {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Partial<PromptUpdate>;
  return typeof v.seq === "number" && (v.card === null || (typeof v.card === "object" && v.card !== undefined));
}

/** Reports the outer element's height, rounded up, at first layout and on every change. */
function useFitToContent(ref: RefObject<HTMLDivElement | null>): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let sent = -1;
    const fit = () => {
      const height = Math.ceil(el.getBoundingClientRect().height);
      if (height === sent) return;
      sent = height;
      sendPrompt("prompt_fit", { height });
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
}

/** The mark each card leaves on the page's timeline once it is first drawn, with its sequence number. */
export const CARD_PAINT_MARK = "zuvo:prompt-card-painted";

export function PromptView() {
  const [state, dispatch] = useReducer(reduce, { latest: { seq: 0, card: null }, shown: null });
  const outer = useRef<HTMLDivElement>(null);
  const platform = platformKind(navigator.userAgent);

  useEffect(() => {
    let live = true;
    promptCommand("prompt_state")
      .then((answer) => {
        if (live && isUpdate(answer)) dispatch({ type: "answer", update: answer });
      })
      .catch(() => undefined);
    if (!inDesktopShell()) {
      return () => {
        live = false;
      };
    }
    const listening = bridge.on<PromptUpdate>(EVENTS.promptUpdate, (update) => {
      if (isUpdate(update)) dispatch({ type: "update", update });
    });
    listening.catch(() => undefined);
    return () => {
      live = false;
      void listening.then((stop) => stop()).catch(() => undefined);
    };
  }, []);

  useFitToContent(outer);

  const shownSeq = state.shown?.seq;
  useLayoutEffect(() => (shownSeq === undefined ? undefined : markAfterNextPaint(CARD_PAINT_MARK, shownSeq)), [shownSeq]);

  const leaving = state.latest.card === null && state.shown !== null;
  useEffect(() => {
    if (!leaving) return;
    const fade = prefersReducedMotion() ? 0 : FADE_OUT_MS;
    const done = () => {
      dispatch({ type: "faded" });
      sendPrompt("prompt_faded");
    };
    if (fade === 0) {
      done();
      return;
    }
    const timer = setTimeout(done, fade);
    return () => clearTimeout(timer);
  }, [leaving]);

  return (
    <div className="prompt-outer" ref={outer}>
      {state.shown && (
        <PromptCardView key={state.shown.seq} card={state.shown.card} leaving={leaving} platform={platform} />
      )}
    </div>
  );
}

/**
 * Counts `total` milliseconds down on animation frames while not paused and calls the latest
 * `onEnd` once at zero. Without a total nothing counts down. Answers the time left.
 */
export function useCountdown(total: number | undefined, paused: boolean, onEnd: () => void): number {
  const [remaining, setRemaining] = useState(total ?? 0);
  const left = useRef(total ?? 0);
  const ended = useRef(false);
  const latestOnEnd = useRef(onEnd);
  useLayoutEffect(() => {
    latestOnEnd.current = onEnd;
  });
  useEffect(() => {
    if (total === undefined || paused || ended.current) return;
    let frame = 0;
    let last: number | null = null;
    const tick = (now: number) => {
      if (last !== null) {
        left.current = Math.max(0, left.current - (now - last));
        setRemaining(left.current);
      }
      last = now;
      if (left.current <= 0) {
        ended.current = true;
        latestOnEnd.current();
        return;
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [total, paused]);
  return remaining;
}

interface CardProps {
  card: PromptCard;
  leaving: boolean;
  platform: PlatformKind;
}

interface CardContent {
  icon: ReactNode;
  title: ReactNode;
  text?: ReactNode;
  buttons?: ReactNode;
  links?: ReactNode;
}

const dismiss = () => sendPrompt("prompt_dismiss");
const openApp = () => sendPrompt("prompt_open_app");
const OPEN_APP = `Open ${PRODUCT_NAME}`;

function tileIcon(Shape: Icon, extra: { weight?: "fill"; className?: string } = {}): ReactNode {
  return <Shape size={18} weight={extra.weight} className={extra.className} />;
}

function Button({ kind, onClick, children }: { kind: "primary" | "quiet"; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className={`btn btn--${kind}`} onClick={onClick}>
      {children}
    </button>
  );
}

function RecDot() {
  return <span className="rec-dot" aria-hidden="true" />;
}

function privacyButton(platform: PlatformKind, channel: "mic" | "system"): ReactNode {
  if (platform === "linux") return undefined;
  const open = () => sendPrompt("prompt_open_privacy", { channel });
  return (
    <Button kind="primary" onClick={open}>
      {platform === "mac" ? "Open System Settings" : "Open Windows Settings"}
    </Button>
  );
}

function cardContent(card: PromptCard, platform: PlatformKind, onHolding: (holding: boolean) => void): CardContent {
  switch (card.kind) {
    case "ask":
      return {
        icon: tileIcon(UsersThreeIcon),
        title: "Are you in a meeting?",
        text: usingMicrophoneText(card.apps),
        buttons: (
          <>
            <HoldToRecordButton onHoldingChange={onHolding} onFire={() => sendPrompt("prompt_record")} />
            <Button kind="quiet" onClick={dismiss}>
              Not now
            </Button>
          </>
        ),
        links: card.apps.map((app, i) => (
          <button key={`${i}:${app.id}`} type="button" className="prompt-link" onClick={() => sendPrompt("prompt_ignore_app", { id: app.id })}>
            Don't ask for {app.name}
          </button>
        )),
      };
    case "starting":
      return { icon: tileIcon(CircleNotchIcon, { className: "spin" }), title: "Starting…", text: "Microphone and computer sound" };
    case "recording":
      return {
        icon: tileIcon(CheckCircleIcon, { weight: "fill" }),
        title: (
          <>
            <RecDot />
            Recording
          </>
        ),
        text: `${joinAppNames(card.apps)}: microphone and computer sound. ${PRODUCT_NAME} keeps going from the menu bar.`,
        buttons: (
          <Button kind="quiet" onClick={openApp}>
            {OPEN_APP}
          </Button>
        ),
      };
    case "failed":
      if (card.error === MIC_BLOCKED) {
        return {
          icon: tileIcon(WarningIcon),
          title: "Windows is blocking the microphone",
          text: 'Turn on "Let desktop apps access your microphone" in Settings › Privacy & security › Microphone, then start again.',
          buttons: (
            <Button kind="primary" onClick={() => sendPrompt("prompt_open_privacy", { channel: "mic" })}>
              Open Windows Settings
            </Button>
          ),
        };
      }
      return {
        icon: tileIcon(WarningIcon),
        title: "Couldn't start recording",
        text: <span className="selectable">{card.error}</span>,
        buttons: (
          <Button kind="primary" onClick={openApp}>
            {OPEN_APP}
          </Button>
        ),
      };
    case "silent": {
      const mic = card.channel === "mic";
      const hint = mic
        ? micSilenceHint(platform, PRODUCT_NAME)
        : `Ten seconds of silence from this computer. Allow System Audio Recording for ${PRODUCT_NAME} in System Settings;`;
      return {
        icon: tileIcon(mic ? MicrophoneSlashIcon : SpeakerSlashIcon),
        title: mic ? `${PRODUCT_NAME} can't hear your microphone` : `${PRODUCT_NAME} can't hear the call`,
        text: `${hint} the recording keeps going.`,
        buttons: privacyButton(platform, card.channel),
      };
    }
    case "ended":
      return {
        icon: tileIcon(QuestionIcon),
        title: "Did the call end?",
        text: `${joinAppNames(card.apps)} stopped using the microphone.`,
        buttons: (
          <>
            <Button kind="primary" onClick={() => sendPrompt("prompt_stop")}>
              Stop recording
            </Button>
            <Button kind="quiet" onClick={dismiss}>
              Keep recording
            </Button>
          </>
        ),
      };
    case "saved":
      return {
        icon: tileIcon(CheckCircleIcon, { weight: "fill" }),
        title: "Saved",
        text: `${formatRecordedLength(card.durationMs)} recorded, kept on this computer.`,
        buttons: (
          <Button kind="quiet" onClick={openApp}>
            {OPEN_APP}
          </Button>
        ),
      };
    default:
      // A kind this page does not know: an empty tile and the close button.
      return { icon: null, title: null };
  }
}

export function PromptCardView({ card, leaving, platform }: CardProps) {
  const [hovered, setHovered] = useState(false);
  const [holding, setHolding] = useState(false);
  const total = cardCountdownMs(card.kind);
  const onEnd = card.kind === "ended" ? () => sendPrompt("prompt_stop") : dismiss;
  const remaining = useCountdown(total, hovered || holding || leaving, onEnd);
  const content = cardContent(card, platform, setHolding);

  return (
    <div
      className="prompt-card"
      data-kind={card.kind}
      data-leaving={leaving ? "true" : undefined}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
    >
      <div className="prompt-card__row">
        <div className="prompt-card__tile" aria-hidden="true">
          {content.icon}
        </div>
        <div className="prompt-card__content">
          {content.title !== null && <div className="prompt-card__title">{content.title}</div>}
          {content.text !== undefined && <div className="prompt-card__text">{content.text}</div>}
          {content.buttons !== undefined && (
            <div className={card.kind === "ask" ? "prompt-card__buttons prompt-card__buttons--ask" : "prompt-card__buttons"}>
              {content.buttons}
            </div>
          )}
          {content.links !== undefined && <div className="prompt-card__links">{content.links}</div>}
        </div>
        <button type="button" className="prompt-card__close" aria-label="Close" onClick={dismiss}>
          <XIcon size={13} weight="bold" />
        </button>
      </div>
      {total !== undefined && (
        <div className="prompt-card__bar" aria-hidden="true" style={{ width: `${(remaining / total) * 100}%` }} />
      )}
    </div>
  );
}

/**
 * The ask card's record button: holding the primary pointer button for HOLD_MS sends
 * `onFire` once. There is no keyboard path to recording.
 */
export function HoldToRecordButton({
  onHoldingChange,
  onFire,
}: {
  onHoldingChange: (holding: boolean) => void;
  onFire: () => void;
}) {
  const [holding, setHolding] = useState(false);
  const fired = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const setHold = useCallback(
    (on: boolean) => {
      setHolding(on);
      onHoldingChange(on);
    },
    [onHoldingChange],
  );
  const release = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
    setHold(false);
  };
  useEffect(() => () => clearTimeout(timer.current), []);

  const press = (e: PointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0 || !e.isPrimary || fired.current || timer.current !== undefined) return;
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // a pointer that is already gone cannot be captured; the hold goes on without it
    }
    setHold(true);
    timer.current = setTimeout(() => {
      timer.current = undefined;
      fired.current = true;
      onFire();
    }, HOLD_MS);
  };

  return (
    <button
      type="button"
      className="btn btn--primary hold"
      aria-label="Hold to record"
      data-holding={holding ? "true" : "false"}
      style={{ "--hold-ms": `${HOLD_MS}ms` } as CSSProperties}
      onPointerDown={press}
      onPointerUp={release}
      onPointerCancel={release}
      onLostPointerCapture={() => {
        if (!fired.current) release();
      }}
    >
      <span className="hold__fill" aria-hidden="true" />
      <RecDot />
      <span>{holding ? "Keep holding…" : "Hold to record"}</span>
    </button>
  );
}
