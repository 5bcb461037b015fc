// Layout checks run inside a page: sideways scrolling, texts that are cut, and neighbours in one
// row that overlap. Each problem is a sentence naming the element by its text.
import type { Page } from "playwright-core";

export interface LayoutScope {
  /** Elements whose texts (and their descendants' texts) must show whole. */
  texts: string;
  /** Rows whose children must not overlap one another. */
  bars?: string;
}

/** Waits until the page's animations that end have ended (fades and rises), at most 3 s. */
export async function settled(page: Page): Promise<void> {
  await page
    .waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity), undefined, { timeout: 3_000 })
    .catch(() => undefined);
}

/**
 * The problems of the page's layout now: the page or a scrolling box wider than it shows, a text
 * of `texts` that is cut (wider than its box, or taller than its control) unless it ends in an
 * ellipsis (or the frame's fade-out) and its full text is in its title or accessible label, and overlapping children of each
 * of `bars`. Nothing shown for `texts` or `bars` is a problem too: a check of nothing proves nothing.
 */
export function layoutProblems(page: Page, scope: LayoutScope): Promise<string[]> {
  return page.evaluate(({ texts, bars }) => {
    const problems: string[] = [];
    const words = (s: string | null | undefined) =>
      (s ?? "")
        .replace(/[\u200e\u200f\u2066-\u2069]/g, "")
        .replace(/[\s\u00a0]+/g, " ")
        .trim();
    const name = (el: Element) => {
      const text = words(el.textContent) || words(el.getAttribute("aria-label")) || words(el.getAttribute("title")) || `<${el.tagName.toLowerCase()}>`;
      return `"${text.length > 70 ? `${text.slice(0, 69)}…` : text}"`;
    };
    const shown = (el: Element) => {
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      // (screen-reader-only texts are 1 px boxes)
      // (and what a closed <details> holds is not on screen)
      return (
        box.width > 1 &&
        box.height > 1 &&
        style.visibility !== "hidden" &&
        style.display !== "none" &&
        Number(style.opacity) > 0 &&
        el.closest("details:not([open]) > :not(summary)") === null
      );
    };
    const scrolls = (style: CSSStyleDeclaration) => style.overflowX === "auto" || style.overflowX === "scroll";

    for (const el of [document.documentElement, document.body]) {
      if (el.scrollWidth > el.clientWidth + 1) problems.push(`the page is ${el.scrollWidth} px wide in a ${el.clientWidth} px window`);
    }
    for (const el of document.querySelectorAll("body *")) {
      if (el.scrollWidth > el.clientWidth + 1 && scrolls(getComputedStyle(el)) && shown(el)) problems.push(`${name(el)} scrolls sideways`);
    }

    const CONTROLS = "button, a, [role=tab], [role=radio], [role=menuitem], [role=option], summary";
    /** The full text is in the title or accessible label of the element or an ancestor inside the scope. */
    const carriesFullText = (el: Element, root: Element) => {
      const full = words(el.textContent);
      for (let a: Element | null = el; a && a !== root.parentElement; a = a.parentElement) {
        if (words(a.getAttribute("title")).includes(full) || words(a.getAttribute("aria-label")).includes(full)) return true;
      }
      return false;
    };
    const cut = new Map<Element, string>();
    let found = 0;
    for (const root of document.querySelectorAll(texts)) {
      if (!shown(root)) continue;
      found += 1;
      for (const el of [root, ...root.querySelectorAll("*")]) {
        if (el instanceof SVGElement || el.matches("input, textarea, select, option") || !words(el.textContent) || !shown(el)) continue;
        const style = getComputedStyle(el);
        if (style.display === "inline" || style.display === "contents" || scrolls(style)) continue;
        const wide = el.scrollWidth > el.clientWidth + 1;
        const tall = el.matches(CONTROLS) && el.scrollHeight > el.clientHeight + 1;
        if (!wide && !tall) continue;
        // an ellipsis, or the frame's fade-out at a title's end, with the whole text in its title or label
        const marked = style.textOverflow === "ellipsis" || el.matches(".zuvo-fade-end[data-overflowing]");
        if (!tall && marked && carriesFullText(el, root)) continue;
        cut.set(el, tall ? `${name(el)} spills out of its ${el.clientHeight} px high control` : `${name(el)} is cut: ${el.scrollWidth} px of text in ${el.clientWidth} px`);
      }
    }
    if (found === 0) problems.push(`nothing shown for ${texts}`);
    // the innermost cut element names the fault; its ancestors only repeat it
    for (const [el, problem] of cut) {
      if (![...cut.keys()].some((other) => other !== el && el.contains(other))) problems.push(problem);
    }

    if (bars) {
      let rows = 0;
      for (const bar of document.querySelectorAll(bars)) {
        if (!shown(bar)) continue;
        rows += 1;
        const kids = [...bar.children].filter((k) => shown(k) && !["absolute", "fixed"].includes(getComputedStyle(k).position));
        for (let i = 0; i < kids.length; i++) {
          for (let j = i + 1; j < kids.length; j++) {
            const a = kids[i]!.getBoundingClientRect();
            const b = kids[j]!.getBoundingClientRect();
            const across = Math.min(a.right, b.right) - Math.max(a.left, b.left);
            const down = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
            if (across > 1 && down > 1) problems.push(`${name(kids[i]!)} overlaps ${name(kids[j]!)}`);
          }
        }
      }
      if (rows === 0) problems.push(`no row shown for ${bars}`);
    }
    return problems;
  }, { texts: scope.texts, bars: scope.bars });
}
