import { extendTailwindMerge } from "tailwind-merge";

const merge = extendTailwindMerge({
  extend: {
    theme: {
      text: ["title", "summary", "reading", "prompt", "ui", "input", "body", "label", "meta", "small", "caption", "timer"],
      radius: ["site", "icon", "control", "item", "rail", "panel", "card", "composer", "band", "dialog", "pill", "chip"],
    },
  },
});

/** Joins class names, later utilities winning over earlier ones of the same kind. */
export function cn(...parts: Array<string | false | null | undefined>): string {
  return merge(parts.filter(Boolean).join(" "));
}
