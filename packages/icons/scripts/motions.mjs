// The motion each icon plays. An icon not named here gets a short press-like pop.
const spin = (deg) => ({ duration: 0.6, tracks: { root: { rotate: [0, deg + Math.sign(deg) * 12, deg], times: [0, 0.75, 1], ease: ["out", "soft"] } } });
const nudge = (x, y, duration = 0.45) => ({ duration, tracks: { root: { x: [0, x, 0], y: [0, y, 0], ease: ["out", "soft"] } } });
const wiggle = (deg, origin) => ({
  duration: 0.6,
  tracks: { root: { rotate: [0, deg, -deg, deg * 0.6, -deg * 0.3, 0], origin, ease: "inOut" } },
});
const pulse = (duration = 0.45) => ({ duration, tracks: { root: { scale: [1, 0.88, 1.06, 1], times: [0, 0.35, 0.7, 1], ease: ["out", "soft", "soft"] } } });

export const DEFAULT_MOTION = pulse();

export const MOTIONS = {
  ArrowClockwise: spin(360),
  ArrowCounterClockwise: spin(-360),
  ClockCounterClockwise: spin(-360),
  CircleNotch: { duration: 0.6, tracks: { root: { rotate: [0, 360], ease: "inOut" } } },
  Gear: spin(90),
  Sun: spin(45),
  ArrowLeft: nudge(-24, 0),
  ArrowUp: nudge(0, -24),
  ArrowUpRight: nudge(18, -18),
  ArrowSquareOut: nudge(14, -14),
  CaretDown: nudge(0, 20),
  CaretLeft: nudge(-20, 0),
  CaretRight: nudge(20, 0),
  Export: nudge(0, -18),
  UploadSimple: {
    duration: 0.5,
    parts: { arrow: { rect: [0, 0, 256, 150] }, tray: "rest" },
    tracks: {
      arrow: { y: [0, -24, 0], ease: ["out", "soft"] },
      tray: { y: [0, 6, 0], ease: ["out", "soft"] },
    },
  },
  DownloadSimple: {
    duration: 0.5,
    parts: { arrow: { rect: [0, 0, 256, 150] }, tray: "rest" },
    tracks: {
      arrow: { y: [0, 24, 0], ease: ["out", "soft"] },
      tray: { y: [0, 6, 0], ease: ["out", "soft"] },
    },
  },
  Bell: wiggle(16, [128, 32]),
  Trash: wiggle(10, [128, 40]),
  Flag: wiggle(8, [40, 232]),
  MapPin: nudge(0, -20, 0.5),
  Microphone: nudge(0, -14),
  PaperPlaneTilt: nudge(24, -24, 0.5),
  Heart: pulse(0.5),
  Star: { duration: 0.6, tracks: { root: { rotate: [0, 72], scale: [1, 1.1], ease: "out" } } },
  Sparkle: { duration: 0.6, tracks: { root: { rotate: [0, 90], scale: [1, 0.8, 1], ease: "inOut" } } },
  CheckCircle: {
    duration: 0.48,
    tracks: { root: { scale: [1, 0.9, 1.03, 1], times: [0, 0.3, 0.7, 1], ease: ["out", "soft", "soft"] } },
  },
  X: { duration: 0.4, tracks: { root: { rotate: [0, 90], ease: "out" } } },
  Plus: { duration: 0.4, tracks: { root: { rotate: [0, 90], ease: "out" } } },
  MagnifyingGlass: wiggle(12, [104, 104]),
  Waveform: { duration: 0.6, tracks: { root: { scaleY: [1, 0.6, 1.15, 1], ease: "inOut" } } },
};
