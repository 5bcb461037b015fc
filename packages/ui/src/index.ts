export { cn } from "./cn";
export { PLACE_COLORS, chipColors, contrast, hexToRgb, type ChipColors, type PlaceColor, type Theme } from "./chip-colors";
export { easings, fades, listEntrance, prefersReducedMotion, springs } from "./motion";
export { markAfterNextPaint } from "./paint";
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
export { Chip, PillButton, Skeleton, Switch, type PillButtonProps } from "./controls";
export { UiRoot } from "./root";
