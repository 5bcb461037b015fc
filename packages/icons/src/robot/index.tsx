import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import type { AgentRobotAvatar, Scheme } from "./element";

export interface RobotFaceProps {
  size?: number;
  follow?: boolean;
  autoSleep?: number;
  still?: boolean;
  label?: string;
  body?: Scheme;
  rim?: boolean;
  ground?: boolean;
  onReady?: (face: AgentRobotAvatar) => void;
}

export interface RobotFaceHandle {
  play(action: string): void;
  startWaiting(): void;
  stopWaiting(): void;
  listen(): void;
  sleep(): void;
  wake(): void;
  reset(): void;
  look(x: number | null, y?: number): void;
  lookAt(el: Element): void;
}

let loading: Promise<unknown> | undefined;
function loadFace(): Promise<unknown> {
  loading ??= import("./element");
  return loading;
}

/** The robot face; its element is loaded the first time one is shown. */
export const RobotFace = forwardRef<RobotFaceHandle, RobotFaceProps>(function RobotFace(props, ref) {
  const { size = 96, follow = true, autoSleep = 0, still = false, label, body = "pastel", rim = false, ground = false, onReady } = props;
  const holder = useRef<HTMLSpanElement>(null);
  const face = useRef<AgentRobotAvatar | null>(null);
  const [ready, setReady] = useState(false);
  const lookTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const readyCb = useRef(onReady);
  readyCb.current = onReady;

  useEffect(() => {
    let live = true;
    void loadFace().then(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!ready || !holder.current) return;
    const el = document.createElement("agent-robot-avatar") as AgentRobotAvatar;
    el.setAttribute("size", String(size));
    if (autoSleep > 0) el.setAttribute("auto-sleep", String(autoSleep));
    if (still) el.setAttribute("motion", "reduce");
    el.following = follow;
    el.applyScheme(body, rim, ground);
    holder.current.replaceChildren(el);
    face.current = el;
    readyCb.current?.(el);
    return () => {
      el.remove();
      face.current = null;
    };
  }, [ready, size, follow, autoSleep, still, body, rim, ground]);

  useImperativeHandle(
    ref,
    () => ({
      play: (a) => face.current?.play(a),
      startWaiting: () => face.current?.play("waiting"),
      stopWaiting: () => face.current?.play("idle"),
      listen: () => face.current?.play("input"),
      sleep: () => face.current?.play("sleep"),
      wake: () => face.current?.play("wake"),
      reset: () => face.current?.play("idle"),
      look: (x, y = 0) => {
        clearTimeout(lookTimer.current);
        if (x === null) lookTimer.current = setTimeout(() => face.current?.look(null), 300);
        else face.current?.look(x, y);
      },
      lookAt: (el) => {
        const f = holder.current?.getBoundingClientRect();
        const t = el.getBoundingClientRect();
        if (!f) return;
        face.current?.look((t.left + t.width / 2 - (f.left + f.width / 2)) / 260, (t.top + t.height / 2 - (f.top + f.height / 2)) / 220);
      },
    }),
    [],
  );

  return (
    <span
      ref={holder}
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      style={{ display: "inline-block", width: size, height: size, lineHeight: 0 }}
    />
  );
});
