import type { ButtonHTMLAttributes, CSSProperties, ReactNode } from "react";
import { cn } from "./cn";

export interface PillButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  size?: "md" | "sm";
  caret?: boolean;
}

/** The kit's secondary button: a rounded outline with an optional caret after the label. */
export function PillButton({ size = "md", caret, className, children, type = "button", ...rest }: PillButtonProps) {
  return (
    <button
      type={type}
      className={cn(
        "press inline-flex items-center gap-1.5 rounded-full border border-line bg-transparent text-soft hover:bg-hover hover:text-fg disabled:opacity-50",
        size === "md" ? "h-8 px-3 text-meta" : "h-[30px] px-[11px] text-small",
        className,
      )}
      {...rest}
    >
      {children}
      {caret ? (
        <svg viewBox="0 0 256 256" width="0.9em" height="0.9em" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="20" strokeLinecap="round" strokeLinejoin="round">
          <path d="M64 96 128 160 192 96" />
        </svg>
      ) : null}
    </button>
  );
}

export function Chip({ className, style, children }: { className?: string; style?: CSSProperties; children: ReactNode }) {
  return (
    <span className={cn("inline-flex items-center gap-1 rounded-chip bg-chip px-1.5 text-caption", className)} style={style}>
      {children}
    </span>
  );
}

export function Switch({
  checked,
  onChange,
  disabled,
  label,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={cn(
        "relative inline-block h-[22px] w-9 shrink-0 rounded-full p-[2px] transition-colors duration-[var(--zuvo-duration-base)] ease-out disabled:opacity-50",
        checked ? "bg-primary" : "bg-chip",
      )}
    >
      <span
        className={cn(
          "block size-[18px] rounded-full bg-card shadow-quiet transition-transform duration-[var(--zuvo-duration-base)] ease-out",
          checked && "translate-x-[14px] rtl:-translate-x-[14px]",
        )}
      />
    </button>
  );
}

export function Skeleton({ width = "100%", height = "1em", radius = 8, className }: { width?: string | number; height?: string | number; radius?: number; className?: string }) {
  return <span aria-hidden="true" className={cn("zuvo-skeleton block", className)} style={{ width, height, borderRadius: radius }} />;
}

/** A short failure line under a form or an action, read out when it appears; nothing when `text` is empty. */
export function ErrorLine({ text }: { text: ReactNode }) {
  if (text === null || text === undefined || text === false || text === "") return null;
  return (
    <p role="alert" className="m-0 text-meta text-record">
      {text}
    </p>
  );
}
