export { cn } from "./cn";
export { PLACE_COLORS, chipColors, contrast, hexToRgb, type ChipColors, type PlaceColor, type Theme } from "./chip-colors";
export { easings, fades, listEntrance, prefersReducedMotion, springs, wordStagger } from "./motion";
export { arrangeWords, paragraphDirection, wordDirection, type ArrangedParagraph, type ArrangedWord, type Direction, type WordDirection } from "./words";
export {
  EMPTY_STREAM,
  FONTS_WAIT_MS,
  IN_VIEW_RATIO,
  STREAM_KEEP,
  STREAM_MERGE_AT,
  StreamingText,
  WordReveal,
  advanceStream,
  whenRevealable,
  type StreamSegment,
  type StreamState,
  type StreamingTextProps,
  type WordRevealProps,
} from "./reveal";
export { GLOW_COLORS, GLOW_IDLE_BELOW, GLOW_LEVEL, VoiceGlow, glowLevel, type VoiceGlowProps } from "./voice-glow";
export { markAfterNextPaint } from "./paint";
export { onPageShownChange, pageShown, usePageShown } from "./page-shown";
export { SteadyText, useFramesLater } from "./steady";
export {
  TEXT_SCALE,
  TEXT_SIZES,
  TEXT_SIZE_KEY,
  TextSizeControl,
  applyTextSize,
  getTextSize,
  setTextSize,
  subscribeTextSize,
  useTextSize,
  type TextSize,
} from "./text-size";
export {
  MAX_TOASTS,
  MIN_REMAINING_MS,
  ToastStack,
  currentToasts,
  dismissToast,
  pauseToasts,
  resetToasts,
  resumeToasts,
  showToast,
  subscribeToasts,
  useToasts,
  type Toast,
  type ToastOptions,
  type ToastTone,
} from "./toasts";
export { ConfirmDialog, useModal, type ConfirmDialogProps } from "./dialog";
export { Chip, ErrorLine, PillButton, Skeleton, Switch, type PillButtonProps } from "./controls";
export { UiRoot } from "./root";
