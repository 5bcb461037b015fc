// The close button in the top end corner of a card or an overlay.
import { X } from "@zuvo/icons";
import { cn } from "@zuvo/ui";
import { useTranslator } from "../i18n/react";

export function CornerClose({ onClose, inset = "near" }: { onClose: () => void; inset?: "near" | "far" }) {
  const t = useTranslator();
  return (
    <button
      type="button"
      aria-label={t("common.close")}
      onClick={onClose}
      className={cn(
        "press absolute flex size-8 items-center justify-center rounded-control text-soft hover:bg-hover hover:text-fg",
        inset === "far" ? "end-3 top-3" : "end-2 top-2",
      )}
    >
      <X />
    </button>
  );
}
