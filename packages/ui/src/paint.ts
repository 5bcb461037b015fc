// Marks on the page's timeline once something is drawn, for the benchmarks that time a page from
// outside (they read the mark's time against the page's time origin).

/**
 * Marks `name` on the page's timeline, with `detail`, once the page's next frame is drawn: a
 * frame callback runs before the paint, a task queued from it runs after. Earlier marks of that
 * name are dropped, so the timeline holds the latest only. Answers the cancel.
 */
export function markAfterNextPaint(name: string, detail?: unknown): () => void {
  if (
    typeof performance === "undefined" ||
    typeof performance.mark !== "function" ||
    typeof requestAnimationFrame !== "function"
  ) {
    return () => undefined;
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(() => {
      performance.clearMarks(name);
      performance.mark(name, { detail });
    });
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
