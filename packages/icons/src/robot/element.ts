// The robot face, `agent-robot-avatar`: a drop-shaped head with two eyes in a shadow tree,
// driven frame by frame. Loaded as a chunk of its own the first time a face is shown.

export const EXPRESSIONS = ["idle", "happy", "sad", "angry", "sleepy", "input", "sleep", "surprise"] as const;
export type Expression = (typeof EXPRESSIONS)[number];
export const ACTIONS = [
  "idle", "bored", "input", "send", "success", "error", "angry", "surprise", "sleep", "wake",
  "failure", "inspect", "love", "random", "waiting",
] as const;
export type Action = (typeof ACTIONS)[number];

export const SCHEMES = {
  pastel: { stops: ["#ffd3ea", "#e6d6ff", "#bcd6ff"], eyes: "#3020b8", shade: "#5040c0" },
  vivid: { stops: ["#ff9fdc", "#b993ff", "#7fb6ff"], eyes: "#2a1aa8", shade: "#4b2fc0" },
  mint: { stops: ["#d9fff1", "#c2f3e6", "#9fe2d6"], eyes: "#3020b8", shade: "#1f7f78" },
  peach: { stops: ["#ffe3d0", "#ffd1c4", "#ffb4b9"], eyes: "#3020b8", shade: "#c0504e" },
  sun: { stops: ["#fff7c9", "#ffe9a3", "#ffd383"], eyes: "#3020b8", shade: "#b8801a" },
  sky: { stops: ["#dbf1ff", "#c6e3ff", "#9ecbff"], eyes: "#3020b8", shade: "#2a5fc0" },
} as const;
export type Scheme = keyof typeof SCHEMES;

/** The face's size in pixels: a number, optionally followed by "px"; anything else is 112. */
export function faceSize(attr: string | null): number {
  const m = attr === null ? null : /^\s*(\d+(?:\.\d+)?)(px)?\s*$/.exec(attr);
  const n = m ? Number(m[1]) : NaN;
  return Number.isFinite(n) && n > 0 ? n : 112;
}

// Eye shapes per expression: width, height (in face units), lid cut from the top and the bottom
// (fractions) and a tilt in degrees (mirrored for the other eye).
const EYES: Record<Expression, { w: number; h: number; top: number; bottom: number; tilt: number }> = {
  idle: { w: 22, h: 40, top: 0, bottom: 0, tilt: 0 },
  happy: { w: 26, h: 30, top: 0, bottom: 0.55, tilt: 0 },
  sad: { w: 22, h: 34, top: 0.35, bottom: 0, tilt: -14 },
  angry: { w: 24, h: 32, top: 0.4, bottom: 0, tilt: 18 },
  sleepy: { w: 24, h: 36, top: 0.55, bottom: 0, tilt: 0 },
  input: { w: 22, h: 44, top: 0, bottom: 0, tilt: 0 },
  sleep: { w: 26, h: 6, top: 0, bottom: 0, tilt: 0 },
  surprise: { w: 30, h: 48, top: 0, bottom: 0, tilt: 0 },
};

const ACTION_FACE: Partial<Record<Action, Expression>> = {
  idle: "idle", bored: "sleepy", input: "input", send: "happy", success: "happy", error: "sad", angry: "angry",
  surprise: "surprise", sleep: "sleep", wake: "idle", failure: "sad", inspect: "input", love: "happy", waiting: "input",
};

const quintOut = (t: number) => 1 - (1 - t) ** 5;

// A drop: a rounded point at the top widening to a round base, resampled to 240 points and fitted
// into 205 × 200 units centred in the 240-unit frame.
function dropOutline(): string {
  const raw: Array<[number, number]> = [];
  for (let i = 0; i < 240; i++) {
    const t = (i / 240) * Math.PI * 2;
    const x = Math.sin(t) * (0.3 + 0.7 * (1 - Math.cos(t)) / 2);
    const y = -Math.cos(t);
    raw.push([x, y]);
  }
  const xs = raw.map((p) => p[0]);
  const ys = raw.map((p) => p[1]);
  const [minX, maxX, minY, maxY] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  const pts = raw.map(([x, y]) => [
    120 + ((x - (minX + maxX) / 2) / (maxX - minX)) * 205,
    125 + ((y - (minY + maxY) / 2) / (maxY - minY)) * 200,
  ]);
  return "M" + pts.map((p) => `${p[0]!.toFixed(2)},${p[1]!.toFixed(2)}`).join("L") + "Z";
}

export class AgentRobotAvatar extends HTMLElement {
  static observedAttributes = ["size", "auto-sleep", "color", "motion"];
  #root: ShadowRoot;
  #svg: SVGSVGElement;
  #eyes: SVGRectElement[] = [];
  #expression: Expression = "idle";
  #from = EYES.idle;
  #to = EYES.idle;
  #morphStart = 0;
  #morphMs = 320;
  #gaze = { x: 0, y: 0 };
  #gazeTarget = { x: 0, y: 0 };
  #follow = true;
  #frame = 0;
  #lastActive = 0;
  #nextBlink = 0;
  #blinkUntil = 0;

  constructor() {
    super();
    this.#root = this.attachShadow({ mode: "open" });
    this.#root.innerHTML = `<style>:host{display:inline-block;line-height:0}svg{width:100%;height:100%;overflow:visible}.antenna{display:none}</style>`;
    const ns = "http://www.w3.org/2000/svg";
    this.#svg = document.createElementNS(ns, "svg");
    this.#svg.setAttribute("viewBox", "0 0 240 240");
    this.#svg.innerHTML =
      `<defs><linearGradient id="body" x1="0" y1="0" x2="0" y2="1"><stop offset="0"/><stop offset=".45"/><stop offset="1"/></linearGradient>` +
      `<radialGradient id="shade" cx=".5" cy=".35" r=".75"><stop offset=".55" stop-opacity="0"/><stop offset="1" stop-opacity=".32"/></radialGradient>` +
      `<radialGradient id="gloss" cx=".32" cy=".18" r=".28"><stop offset="0" stop-color="#fff" stop-opacity=".85"/><stop offset=".6" stop-color="#fff" stop-opacity=".25"/><stop offset="1" stop-color="#fff" stop-opacity="0"/></radialGradient>` +
      `<filter id="rimblur"><feGaussianBlur stdDeviation="1.2"/></filter><filter id="groundblur"><feGaussianBlur stdDeviation="5"/></filter>` +
      `<clipPath id="headclip"><path class="head-shape"/></clipPath></defs>` +
      `<ellipse class="ground" cx="120" cy="231" rx="62" ry="7" opacity=".22" filter="url(#groundblur)" display="none"/>` +
      `<line class="antenna" x1="120" y1="25" x2="120" y2="5"/>` +
      `<path class="head head-shape" fill="url(#body)"/><path class="head-shape" fill="url(#shade)"/><path class="head-shape" fill="url(#gloss)"/>` +
      `<path class="rim head-shape" fill="none" stroke="#fff" stroke-width="5" stroke-opacity=".75" clip-path="url(#headclip)" filter="url(#rimblur)" display="none"/>` +
      `<g class="eyes"><rect rx="11"/><rect rx="11"/></g>`;
    const outline = dropOutline();
    for (const p of this.#svg.querySelectorAll(".head-shape")) p.setAttribute("d", outline);
    this.#eyes = Array.from(this.#svg.querySelectorAll<SVGRectElement>(".eyes rect"));
    this.#root.append(this.#svg);
    this.applyScheme("pastel");
  }

  /** Colours the face with one of the six schemes; `rim` and `ground` add the outline and the shadow. */
  applyScheme(scheme: Scheme, rim = false, ground = false): void {
    const s = SCHEMES[scheme] ?? SCHEMES.pastel;
    this.#svg.querySelectorAll("#body stop").forEach((stop, i) => stop.setAttribute("stop-color", s.stops[i]!));
    this.#svg.querySelectorAll("#shade stop").forEach((stop) => stop.setAttribute("stop-color", s.shade));
    this.#svg.querySelector(".eyes")!.setAttribute("fill", this.getAttribute("color") ?? s.eyes);
    this.#svg.querySelector(".rim")!.setAttribute("display", rim ? "inline" : "none");
    const g = this.#svg.querySelector(".ground")!;
    g.setAttribute("display", ground ? "inline" : "none");
    g.setAttribute("fill", s.shade);
  }

  get expression(): Expression {
    return this.#expression;
  }

  setExpression(name: string): void {
    if (!(EXPRESSIONS as readonly string[]).includes(name)) throw new Error(`unknown expression: ${name}`);
    const next = name as Expression;
    this.#from = this.#currentEyes(performance.now());
    this.#to = EYES[next];
    this.#morphStart = performance.now();
    this.#morphMs = next === "surprise" ? 170 : 320;
    this.#expression = next;
    this.dispatchEvent(new CustomEvent("face-state", { detail: next }));
    this.#draw(performance.now());
  }

  /** Starts an action by name; it ends back at rest. */
  play(action: string, source = "api"): void {
    if (!(ACTIONS as readonly string[]).includes(action)) throw new Error(`unknown action: ${action}`);
    const a = action as Action;
    this.#lastActive = performance.now();
    const face = a === "random" ? EXPRESSIONS[Math.floor(Math.random() * 6)]! : ACTION_FACE[a]!;
    this.dispatchEvent(new CustomEvent("action-state", { detail: { action: a, phase: "start", source } }));
    this.setExpression(face);
    if (a === "idle" || a === "sleep" || a === "waiting" || a === "input") {
      this.dispatchEvent(new CustomEvent("action-state", { detail: { action: a, phase: "end", source } }));
      return;
    }
    setTimeout(() => {
      if (this.#expression === face) this.setExpression("idle");
      this.dispatchEvent(new CustomEvent("action-state", { detail: { action: a, phase: "end", source } }));
    }, 900);
  }

  /** Gaze in −1..1 (±40 and ±28 px); null follows the pointer again. */
  look(x: number | null, y = 0): void {
    if (x === null) {
      this.#follow = true;
      return;
    }
    this.#follow = false;
    this.#gazeTarget = { x: Math.max(-1, Math.min(1, x)) * 40, y: Math.max(-1, Math.min(1, y)) * 28 };
  }

  set following(on: boolean) {
    this.#follow = on;
  }

  #still(): boolean {
    return this.getAttribute("motion") === "reduce";
  }

  #pointer = (e: PointerEvent) => {
    this.#lastActive = performance.now();
    if (!this.#follow || this.#still()) return;
    const r = this.getBoundingClientRect();
    const dx = (e.clientX - (r.left + r.width / 2)) / 260;
    const dy = (e.clientY - (r.top + r.height / 2)) / 220;
    this.#gazeTarget = { x: Math.max(-1, Math.min(1, dx)) * 40, y: Math.max(-1, Math.min(1, dy)) * 28 };
    if (this.#expression === "sleep") this.play("wake", "pointer");
  };

  connectedCallback(): void {
    this.#applySize();
    this.#lastActive = performance.now();
    window.addEventListener("pointermove", this.#pointer);
    const tick = (now: number) => {
      this.#draw(now);
      this.#frame = requestAnimationFrame(tick);
    };
    this.#frame = requestAnimationFrame(tick);
  }

  disconnectedCallback(): void {
    cancelAnimationFrame(this.#frame);
    window.removeEventListener("pointermove", this.#pointer);
  }

  attributeChangedCallback(name: string): void {
    if (name === "size") this.#applySize();
    if (name === "color") this.#svg.querySelector(".eyes")!.setAttribute("fill", this.getAttribute("color") ?? SCHEMES.pastel.eyes);
  }

  #applySize(): void {
    const px = faceSize(this.getAttribute("size"));
    this.style.width = `${px}px`;
    this.style.height = `${px}px`;
  }

  #currentEyes(now: number) {
    const t = this.#still() ? 1 : Math.min(1, (now - this.#morphStart) / this.#morphMs);
    const k = quintOut(t);
    const f = this.#from;
    const to = this.#to;
    return {
      w: f.w + (to.w - f.w) * k,
      h: f.h + (to.h - f.h) * k,
      top: f.top + (to.top - f.top) * k,
      bottom: f.bottom + (to.bottom - f.bottom) * k,
      tilt: f.tilt + (to.tilt - f.tilt) * k,
    };
  }

  #draw(now: number): void {
    const still = this.#still();
    const sleepAfter = Number(this.getAttribute("auto-sleep") ?? 0);
    if (!still && sleepAfter > 0 && this.#expression !== "sleep" && now - this.#lastActive > sleepAfter) this.setExpression("sleep");
    if (!still) {
      this.#gaze.x += (this.#gazeTarget.x - this.#gaze.x) * 0.15;
      this.#gaze.y += (this.#gazeTarget.y - this.#gaze.y) * 0.15;
      if (now > this.#nextBlink) {
        this.#blinkUntil = now + 120;
        this.#nextBlink = now + 2500 + Math.random() * 3500;
      }
    }
    const e = this.#currentEyes(now);
    const blink = !still && now < this.#blinkUntil ? 0.1 : 1;
    const h = Math.max(4, e.h * (1 - e.top - e.bottom) * blink);
    const cy = 138 + this.#gaze.y * 0.5 + (e.h * (e.top - e.bottom)) / 2;
    this.#eyes.forEach((eye, i) => {
      const cx = 120 + (i === 0 ? -30 : 30) + this.#gaze.x * 0.5;
      eye.setAttribute("x", String(cx - e.w / 2));
      eye.setAttribute("y", String(cy - h / 2));
      eye.setAttribute("width", String(e.w));
      eye.setAttribute("height", String(h));
      eye.setAttribute("rx", String(Math.min(e.w, h) / 2));
      eye.setAttribute("transform", `rotate(${i === 0 ? e.tilt : -e.tilt} ${cx} ${cy})`);
    });
  }
}

if (!customElements.get("agent-robot-avatar")) customElements.define("agent-robot-avatar", AgentRobotAvatar);
