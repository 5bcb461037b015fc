// Texts that change every second (a running clock, a placeholder that carries the time) cost a
// window drawn in software far more than their few pixels: a change that can move what is around
// it lays out and repaints the page around it, and everything changed in one update is repainted
// as the one box that bounds it all. A steady text keeps its box to itself, and texts far apart
// that change at the same moment can be drawn a frame apart.
import { useEffect, useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactNode } from "react";
import { usePageShown } from "./page-shown";

interface Size {
  width: number;
  height: number;
}

/**
 * `children` in a box of their own size that nothing around depends on while the text keeps its
 * size: once measured, the box is size-contained, so a change of its text repaints the box alone.
 * When the text's size does change (a clock passing 9:59), the box takes the new size.
 */
export function SteadyText({ children, style, ...rest }: HTMLAttributes<HTMLSpanElement> & { children: ReactNode }) {
  const inner = useRef<HTMLSpanElement>(null);
  const [size, setSize] = useState<Size | null>(null);
  useLayoutEffect(() => {
    const el = inner.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      const box = el.getBoundingClientRect();
      setSize((was) => (was && was.width === box.width && was.height === box.height ? was : { width: box.width, height: box.height }));
    };
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  // the inner box is the text as it would stand on its own; the outer one only holds its place
  const held = size && size.width > 0 && size.height > 0 ? { contain: "strict", width: size.width, height: size.height } : null;
  return (
    <span {...rest} style={{ display: "inline-flex", ...held, ...style }}>
      <span ref={inner} className="whitespace-nowrap">
        {children}
      </span>
    </span>
  );
}

/**
 * `value` as it was `frames` drawn frames ago: texts that change together but stand far apart,
 * each given a different count, are drawn in separate updates. While the page is hidden nothing is
 * drawn, so the value is taken at once and no frame is asked for; likewise where nothing draws
 * frames (no `requestAnimationFrame`).
 */
export function useFramesLater<T>(value: T, frames: number): T {
  const onScreen = usePageShown();
  const [shown, setShown] = useState(value);
  const latest = useRef(value);
  latest.current = value;
  const waits = frames > 0 && onScreen && typeof requestAnimationFrame === "function";
  useEffect(() => {
    if (Object.is(shown, value)) return;
    // (kept in step while not waiting, so that a page shown again starts from the latest value)
    if (!waits) return setShown(() => latest.current);
    let left = frames;
    let frame = 0;
    const step = () => {
      left -= 1;
      if (left > 0) frame = requestAnimationFrame(step);
      else setShown(() => latest.current);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [waits, value, shown, frames]);
  return waits ? shown : value;
}
