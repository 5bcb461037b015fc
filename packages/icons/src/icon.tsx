import { createContext, forwardRef, useCallback, useContext, useEffect, useId, useRef, type JSX, type SVGProps } from "react";
import type { Ease, IconPath, IconWeight, IconWeights, Motion, PartRegion, Region, Track } from "./types";

export type IconTrigger = "host" | "none" | (string & {});

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, "ref" | "color"> {
  alt?: string;
  color?: string;
  size?: string | number;
  weight?: IconWeight;
  mirrored?: boolean;
  trigger?: IconTrigger;
}

export const IconContext = createContext<Omit<IconProps, "alt">>({});

const EASES: Record<string, string> = {
  out: "cubic-bezier(.22, 1, .36, 1)",
  in: "cubic-bezier(.55, 0, .75, .2)",
  inOut: "cubic-bezier(.65, 0, .35, 1)",
  soft: "cubic-bezier(.33, 0, .2, 1)",
  linear: "linear",
};

function easing(e: Ease | undefined): string {
  if (e === undefined) return EASES.soft!;
  if (typeof e === "string") return EASES[e] ?? EASES.soft!;
  return `cubic-bezier(${e.join(", ")})`;
}

const HOST_ROLES = new Set([
  "button", "link", "menuitem", "menuitemradio", "menuitemcheckbox", "tab", "option", "switch", "checkbox", "radio", "treeitem",
]);

/** The nearest interactive ancestor that plays a "host" icon. */
export function iconHost(icon: Element): Element {
  for (let el = icon.parentElement; el; el = el.parentElement) {
    const tag = el.tagName.toLowerCase();
    if (tag === "button" || tag === "summary" || tag === "label") return el;
    if (tag === "a" && el.hasAttribute("href")) return el;
    if (el.hasAttribute("data-icon-host")) return el;
    const role = el.getAttribute("role");
    if (role && HOST_ROLES.has(role)) return el;
  }
  return icon;
}

function reducedMotion(): boolean {
  const own = document.documentElement.dataset.reducedMotion;
  if (own === "true") return true;
  if (own === "false") return false;
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

const CHANNELS = ["x", "y", "rotate", "scale", "scaleX", "scaleY", "skewX", "skewY", "opacity"] as const;

/** The keyframes of one track, as CSS transforms about its origin in the 256-unit view box. */
export function trackKeyframes(track: Track): Keyframe[] {
  const n = Math.max(0, ...CHANNELS.map((c) => track[c]?.length ?? 0));
  const [ox, oy] = track.origin ?? [128, 128];
  const at = (c: (typeof CHANNELS)[number], i: number, fallback: number) => track[c]?.[i] ?? fallback;
  const frames: Keyframe[] = [];
  for (let i = 0; i < n; i++) {
    const s = at("scale", i, 1);
    const frame: Keyframe = {
      transform:
        `translate(${ox + at("x", i, 0)}px, ${oy + at("y", i, 0)}px) rotate(${at("rotate", i, 0)}deg) ` +
        `skewX(${at("skewX", i, 0)}deg) skewY(${at("skewY", i, 0)}deg) ` +
        `scale(${s * at("scaleX", i, 1)}, ${s * at("scaleY", i, 1)}) translate(${-ox}px, ${-oy}px)`,
      offset: track.times?.[i] ?? (n === 1 ? 1 : i / (n - 1)),
    };
    if (track.opacity) frame.opacity = at("opacity", i, 1);
    const e = Array.isArray(track.ease) && typeof track.ease[0] !== "number" ? (track.ease as Ease[])[i] : (track.ease as Ease | undefined);
    frame.easing = easing(e);
    frames.push(frame);
  }
  return frames;
}

function regionShapes(region: Region, key: string): JSX.Element[] {
  if (Array.isArray(region)) return region.flatMap((r, i) => regionShapes(r, `${key}-${i}`));
  if ("rect" in region) {
    const [x, y, w, h] = region.rect;
    return [<rect key={key} x={x} y={y} width={w} height={h} />];
  }
  if ("circle" in region) {
    const [cx, cy, r] = region.circle;
    return [<circle key={key} cx={cx} cy={cy} r={r} />];
  }
  return [<polygon key={key} points={region.polygon.map((p) => p.join(",")).join(" ")} />];
}

function partRegion(part: Motion["parts"] extends infer P ? (P extends Record<string, infer V> ? V : never) : never, weight: IconWeight): PartRegion {
  if (part === "rest") return "rest";
  if (typeof part === "object" && !Array.isArray(part) && "region" in part) {
    const r = part.region;
    if (r === "rest" || Array.isArray(r) || "rect" in r || "circle" in r || "polygon" in r) return r as PartRegion;
    return (r as Partial<Record<IconWeight, PartRegion>>)[weight] ?? "rest";
  }
  return part as PartRegion;
}

function Paths({ paths }: { paths: IconPath[] }) {
  return (
    <>
      {paths.map((p, i) => (
        <path key={i} d={p.d} opacity={p.opacity} />
      ))}
    </>
  );
}

export type IconComponent = React.ForwardRefExoticComponent<IconProps & React.RefAttributes<SVGSVGElement>> & {
  iconName: string;
  motion: Motion;
};

export function createIcon(name: string, weights: IconWeights, motion: Motion): IconComponent {
  const Icon = forwardRef<SVGSVGElement, IconProps>(function Icon(props, forwarded) {
    const ctx = useContext(IconContext);
    const { alt, color = ctx.color ?? "currentColor", size = ctx.size ?? "1em", weight = ctx.weight ?? "regular" } = props;
    const mirrored = props.mirrored ?? ctx.mirrored ?? false;
    const trigger = props.trigger ?? ctx.trigger ?? "host";
    const { alt: _a, color: _c, size: _s, weight: _w, mirrored: _m, trigger: _t, ...rest } = props;
    const own = useRef<SVGSVGElement | null>(null);
    const playing = useRef(false);
    const uid = useId().replace(/:/g, "");
    const active =
      motion.alt && (motion.altWeights ?? ["fill", "duotone"]).includes(weight) ? motion.alt : motion;

    const setRef = useCallback(
      (node: SVGSVGElement | null) => {
        own.current = node;
        if (typeof forwarded === "function") forwarded(node);
        else if (forwarded) forwarded.current = node;
      },
      [forwarded],
    );

    const play = useCallback(() => {
      const svg = own.current;
      if (!svg || playing.current || reducedMotion()) return;
      const animations: Animation[] = [];
      let longest = 0;
      for (const [trackName, track] of Object.entries(active.tracks)) {
        const el = svg.querySelector<SVGGElement>(`[data-track="${trackName}"]`);
        if (!el || typeof el.animate !== "function") continue;
        const duration = (track.duration ?? active.duration) * 1000;
        const delay = (track.delay ?? 0) * 1000;
        longest = Math.max(longest, delay + duration);
        animations.push(el.animate(trackKeyframes(track), { duration, delay, fill: "none" }));
      }
      if (animations.length === 0) return;
      playing.current = true;
      svg.setAttribute("data-playing", "");
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        for (const a of animations) a.cancel();
        playing.current = false;
        svg.removeAttribute("data-playing");
      };
      const timer = setTimeout(finish, longest + 250);
      void Promise.all(animations.map((a) => a.finished)).then(finish, finish);
    }, [active]);

    useEffect(() => {
      const svg = own.current;
      if (!svg || trigger === "none") return;
      const host = trigger === "host" ? iconHost(svg) : svg;
      const onPointer = (e: PointerEvent) => {
        if (e.type === "pointerenter" ? e.pointerType !== "touch" : e.pointerType === "touch") play();
      };
      const onFocus = () => {
        if (document.documentElement.dataset.focusSource !== "pointer") play();
      };
      host.addEventListener("pointerenter", onPointer as EventListener);
      host.addEventListener("pointerdown", onPointer as EventListener);
      host.addEventListener("focusin", onFocus);
      return () => {
        host.removeEventListener("pointerenter", onPointer as EventListener);
        host.removeEventListener("pointerdown", onPointer as EventListener);
        host.removeEventListener("focusin", onFocus);
      };
    }, [trigger, play]);

    const paths = weights[weight] ?? weights.regular;
    const parts = active.parts ? Object.entries(active.parts) : [];
    const body =
      parts.length === 0 ? (
        <Paths paths={paths} />
      ) : (
        parts.map(([partName, part]) => {
          const region = partRegion(part, weight);
          const hidden = typeof part === "object" && !Array.isArray(part) && "hidden" in part && part.hidden;
          const id = `${uid}-${partName}`;
          let mask: JSX.Element;
          if (region === "rest") {
            const others = parts
              .filter(([n]) => n !== partName)
              .map(([n, p]) => partRegion(p, weight))
              .filter((r): r is Region => r !== "rest");
            mask = (
              <mask id={id} maskUnits="userSpaceOnUse" x="-64" y="-64" width="384" height="384">
                <rect x="-64" y="-64" width="384" height="384" fill="#fff" />
                <g fill="#000">{others.flatMap((r, i) => regionShapes(r, `o${i}`))}</g>
              </mask>
            );
          } else {
            mask = (
              <mask id={id} maskUnits="userSpaceOnUse" x="-64" y="-64" width="384" height="384">
                <g fill="#fff">{regionShapes(region, "r")}</g>
              </mask>
            );
          }
          return (
            <g key={partName} mask={`url(#${id})`}>
              <defs>{mask}</defs>
              <g data-track={partName} style={{ transformBox: "view-box", transformOrigin: "0 0" }} opacity={hidden ? 0 : undefined}>
                <Paths paths={paths} />
              </g>
            </g>
          );
        })
      );

    return (
      <svg
        ref={setRef}
        xmlns="http://www.w3.org/2000/svg"
        viewBox="0 0 256 256"
        width={size}
        height={size}
        fill={color}
        role={alt ? "img" : undefined}
        aria-hidden={alt ? undefined : true}
        data-icon={name}
        {...rest}
      >
        {alt ? <title>{alt}</title> : null}
        <g transform={mirrored ? "matrix(-1 0 0 1 256 0)" : undefined}>
          <g data-track="root" style={{ transformBox: "view-box", transformOrigin: "0 0" }}>
            {body}
          </g>
        </g>
      </svg>
    );
  });
  return Object.assign(Icon, { iconName: name, motion, displayName: name });
}
