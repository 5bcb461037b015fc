// The building blocks of a section's content: titled groups of rows, each row a label, a hint, its
// control and the line where its failure shows.
import { Skeleton, cn } from "@zuvo/ui";
import type { ReactNode } from "react";
import { useTranslator } from "../../i18n/react";

export function Group({ title, description, children }: { title: ReactNode; description?: ReactNode; children?: ReactNode }) {
  return (
    <section className="mb-6">
      <h3 className="m-0 text-label font-medium text-fg">{title}</h3>
      {description ? <p className="m-0 mt-0.5 text-meta text-soft">{description}</p> : null}
      <div className="mt-2 divide-y divide-line rounded-card border border-line">{children}</div>
    </section>
  );
}

/** One row; `id` is what the search and the route find it by. */
export function Row({ id, label, hint, children, error, className }: { id?: string; label: ReactNode; hint?: ReactNode; children?: ReactNode; error?: string | null; className?: string }) {
  return (
    <div data-settings-row={id} className={cn("px-3 py-2.5 data-[found]:bg-hover", className)}>
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-body text-fg">{label}</div>
          {hint ? <div className="text-meta text-soft">{hint}</div> : null}
        </div>
        {children}
      </div>
      {error ? (
        <p role="alert" className="m-0 mt-1 text-meta text-record">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export function RowSkeleton() {
  return (
    <div className="px-3 py-3" aria-hidden="true">
      <Skeleton width="40%" />
      <Skeleton width="70%" className="mt-1.5" />
    </div>
  );
}

export function Button({ children, tone, ...rest }: React.ButtonHTMLAttributes<HTMLButtonElement> & { tone?: "danger" | "primary" }) {
  return (
    <button
      type="button"
      {...rest}
      className={cn(
        "press inline-flex h-8 shrink-0 items-center rounded-pill px-3 text-meta disabled:opacity-50",
        tone === "danger" ? "border border-line text-record hover:bg-hover" : tone === "primary" ? "bg-primary text-on-primary" : "border border-line text-soft hover:bg-hover hover:text-fg",
        rest.className,
      )}
    >
      {children}
    </button>
  );
}

/** A failed read with its retry, or a refusal. */
export function LoadFailure({ refused, onRetry }: { refused?: string; onRetry: () => void }) {
  const t = useTranslator();
  return (
    <Row label={refused ?? t("settings.loadFailed")}>
      {refused ? null : <Button onClick={onRetry}>{t("settings.tryAgain")}</Button>}
    </Row>
  );
}
