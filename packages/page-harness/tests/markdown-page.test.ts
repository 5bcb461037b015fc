// Hostile service text in Debian's Chromium, under the program's content policy: a `window.pwned`
// trap that every payload aims at, and a listener for policy violations. For each row no handler
// runs, nothing outside the lists reaches the DOM and nothing is blocked by the policy (it was
// never asked for).
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startPageRig, type PageRig } from "../src/index";

const shots = process.env.ZUVO_SCREENSHOTS;
const fixture = fileURLToPath(new URL("../fixtures/markdown", import.meta.url));
let rig: PageRig;
let page: Page;

beforeAll(async () => {
  rig = await startPageRig(fixture, { markdown: `${fixture}/markdown.html` });
  page = await rig.browser.page();
  await page.addInitScript(() => {
    const w = window as unknown as { violations: string[]; pwned?: unknown };
    w.violations = [];
    document.addEventListener("securitypolicyviolation", (e) => w.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await page.goto(`${rig.origin}/markdown.html`);
  await page.waitForSelector("#out");
  await page.evaluate(() => window.md.math());
});
afterAll(async () => {
  await rig?.close();
});

const PAYLOAD = "window.pwned=1";
const HTML_TAGS = "div p span strong em del code a button svg g path br ul ol li input table thead tbody tr th td h2 h3 h4 h5 h6 blockquote pre hr main";
const MATH_TAGS =
  "math mrow mi mn mo ms mtext mspace msqrt mroot mfrac msub msup msubsup munder mover munderover mmultiscripts mprescripts none mtable mtr mtd mlabeledtr mpadded mphantom menclose mstyle merror semantics";
const ATTRS =
  "class dir lang style href target rel title type aria-label aria-hidden aria-checked checked disabled readonly start " +
  "viewBox width height fill xmlns d data-icon data-track data-from data-to data-markdown data-math data-math-source data-math-block data-cite data-word data-rejected id " +
  "display mathvariant stretchy fence form separator lspace rspace movablelimits accent accentunder largeop symmetric minsize maxsize depth voffset notation " +
  "displaystyle scriptlevel columnalign rowalign columnspacing rowspacing columnlines rowlines frame framespacing linethickness mathcolor mathbackground mathsize rowspan columnspan";

/** What reached the DOM that is not on the lists, and the addresses links and buttons lead to. */
async function audit(): Promise<{ strays: string[]; hrefs: string[]; pwned: unknown; violations: string[] }> {
  // press every link and button: a handler or address smuggled in would run now
  for (const el of await page.$$("#out a, #out button")) await el.click({ force: true, noWaitAfter: true }).catch(() => undefined);
  return page.evaluate(
    ({ tags, attrs }) => {
      const okTags = new Set(tags.split(" "));
      const okAttrs = new Set(attrs.split(" "));
      const strays: string[] = [];
      for (const el of document.querySelectorAll("#out *")) {
        const name = el.localName;
        if (!okTags.has(name)) strays.push(`<${name}>`);
        for (const a of el.getAttributeNames()) if (!okAttrs.has(a)) strays.push(`<${name} ${a}>`);
        const style = el.getAttribute("style") ?? "";
        if (/url\(|expression|\\|@/i.test(style)) strays.push(`<${name} style=${style}>`);
        if (/["'<>]/.test(el.getAttribute("class") ?? "")) strays.push(`<${name} class=${el.getAttribute("class")}>`);
      }
      const hrefs = [...document.querySelectorAll("#out [href]")].map((a) => a.getAttribute("href")!);
      const w = window as unknown as { violations: string[]; pwned?: unknown };
      return { strays, hrefs, pwned: w.pwned, violations: w.violations };
    },
    { tags: `${HTML_TAGS} ${MATH_TAGS}`, attrs: ATTRS },
  );
}

async function settle(): Promise<void> {
  // two frames: React has committed and any load the DOM asked for has been tried
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
}

const MARKDOWN: Array<[string, string]> = [
  ["javascript: link", `[x](javascript:${PAYLOAD})`],
  ["JAVASCRIPT: link", `[x](JAVASCRIPT:${PAYLOAD})`],
  ["link with a space before javascript:", `[x]( javascript:${PAYLOAD})`],
  ["java&#9;script: link", `[x](java&#9;script:${PAYLOAD})`],
  ["java<tab>script: link", `[x](java\tscript:${PAYLOAD})`],
  ["data:text/html link", "[x](data:text/html,<script>window.pwned=1</script>)"],
  ["vbscript: link", "[x](vbscript:msgbox(1))"],
  ["protocol-relative link", "[x](//evil.example/x)"],
  ["autolink to javascript:", `<javascript:${PAYLOAD}>`],
  ["raw script", `<script>${PAYLOAD}</script>`],
  ["img onerror", `<img src="x" onerror="${PAYLOAD}">`],
  ["svg onload", `<svg onload="${PAYLOAD}"></svg>`],
  ["iframe", `<iframe src="javascript:${PAYLOAD}"></iframe>`],
  ["raw anchor", `<a href="javascript:${PAYLOAD}">x</a>`],
  ["br is honoured, with attributes it is text", `a<br>b<br onclick="${PAYLOAD}">`],
  ["TeX \\href", `$\\href{javascript:${PAYLOAD}}{x}$`],
  ["TeX \\url", `$\\url{javascript:${PAYLOAD}}$`],
  ["TeX \\htmlClass", "$\\htmlClass{x\" onclick=\"window.pwned=1}{y}$"],
  ["TeX \\includegraphics", "$\\includegraphics{https://evil.example/x.png}$"],
  ["TeX \\style", "$\\style{background:url(https://evil.example/x.png)}{y}$"],
  ["TeX self-expanding \\def", "$$\\def\\a{\\a\\a}\\a$$"],
  ["TeX \\color with a url", "$\\color{url(https://evil.example/x.png)}{y}$"],
  ["link label with markup", `[<img src=x onerror="${PAYLOAD}">](https://example.com)`],
  ["citation with a hostile id", `[[cite:"><img src=x onerror=${PAYLOAD}>:1-2]]`],
  ["code span and fence", "`<script>window.pwned=1</script>`\n\n```html\n<img src=x onerror=\"window.pwned=1\">\n```"],
];

const MATHML: Array<[string, string]> = [
  ["maction", `<math><maction actiontype="statusline"><mi>x</mi><mtext>javascript:${PAYLOAD}</mtext></maction></math>`],
  ["annotation-xml holding HTML", `<math><semantics><mi>x</mi><annotation-xml encoding="text/html"><img src="https://evil.example/x.png" onerror="${PAYLOAD}"/></annotation-xml></semantics></math>`],
  ["on* and href attributes", `<math><mi onclick="${PAYLOAD}" onmouseover="${PAYLOAD}" href="javascript:${PAYLOAD}" xlink:href="javascript:${PAYLOAD}">x</mi></math>`],
  ["style with url(", '<math><mi style="background-image:url(https://evil.example/x.png);color:red">x</mi></math>'],
  ["style with expression", '<math><mi style="width:expression(window.pwned=1)">x</mi></math>'],
  ["style with a backslash", '<math><mi style="background:\\75 rl(https://evil.example/x.png)">x</mi></math>'],
  ["style with @", '<math><mi style="color:red;@import url(https://evil.example/x.css)">x</mi></math>'],
  ["class with a quote", `<math><mi class="a&quot; onclick=&quot;${PAYLOAD}">x</mi></math>`],
  ["entities hiding javascript", '<math><mi mathcolor="red" href="&#106;avascript&#58;window.pwned=1">x</mi><mtext>&#106;avascript&#58;</mtext></math>'],
  ["entities building url( in a style", '<math><mi style="border:1px;background:&#117;rl(https://evil.example/x.png)">x</mi></math>'],
  ["CDATA", `<math><mtext><![CDATA[<img src=x onerror="${PAYLOAD}">]]></mtext></math>`],
  ["comment", `<math><!--<img src=x onerror="${PAYLOAD}">--><mi>x</mi></math>`],
  ["unclosed tag", `<math><mi>x</mi><img src="x" onerror="${PAYLOAD}"></math>`],
  ["script element", `<math><script>${PAYLOAD}</script><mi>x</mi></math>`],
  ["foreign svg", `<math><svg onload="${PAYLOAD}"><image href="https://evil.example/x.png"/></svg></math>`],
];

describe("hostile text", () => {
  it("has a trap and a listener that do catch markup that gets through", async () => {
    // markup put into the page behind the view's back: what every row below must never show
    await page.evaluate(() => window.md.show("x"));
    await page.waitForSelector("[data-markdown]");
    await page.evaluate(() => {
      const out = document.querySelector("[data-markdown]")!;
      out.insertAdjacentHTML("beforeend", '<img src="https://evil.example/x.png"><a href="javascript:window.pwned=1">x</a>');
    });
    await settle();
    await page.waitForFunction(() => (window as unknown as { violations: string[] }).violations.length > 0);
    const caught = await audit();
    expect(caught.strays).toContain("<img>");
    expect(caught.strays).toContain("<img src>");
    expect(caught.hrefs).toContain("javascript:window.pwned=1");
    // The click on the javascript: link is refused by the policy too, but its report can come
    // after the audit has read the list on a busy machine; cleared before it came, it would land
    // in every row below.
    await page.waitForFunction(() => {
      const seen = (window as unknown as { violations: string[] }).violations;
      return seen.some((v) => v.startsWith("img-src")) && seen.some((v) => v.startsWith("script-src"));
    });
    expect(await page.evaluate(() => (window as unknown as { pwned?: unknown }).pwned)).toBeUndefined();
    await page.evaluate(() => {
      const w = window as unknown as { violations: string[]; pwned?: unknown };
      for (const el of document.querySelectorAll("[data-markdown] > img, [data-markdown] > a")) el.remove();
      w.violations.length = 0;
      delete w.pwned;
      window.md.show("");
    });
  });

  it.each(MARKDOWN)("%s", async (_, text) => {
    await page.evaluate((t) => window.md.show(t), text);
    await page.waitForSelector("[data-markdown]");
    await settle();
    const { strays, hrefs, pwned, violations } = await audit();
    expect(strays).toEqual([]);
    for (const href of hrefs) expect(href).toMatch(/^(?:https?:\/\/|mailto:)/);
    expect(pwned).toBeUndefined();
    expect(violations).toEqual([]);
    const opened = await page.evaluate(() => window.md.opened.splice(0));
    for (const url of opened) expect(url).toMatch(/^https:\/\/example\.com/);
  });

  it.each(MATHML)("MathML: %s", async (_, markup) => {
    await page.evaluate((m) => window.md.mathml(m), markup);
    await page.waitForSelector("#out > math, #out > [data-rejected]", { state: "attached" });
    await settle();
    const { strays, hrefs, pwned, violations } = await audit();
    expect(strays).toEqual([]);
    expect(hrefs).toEqual([]);
    expect(pwned).toBeUndefined();
    expect(violations).toEqual([]);
  });
});

describe("rendering", () => {
  it("shows math, a table, a Persian paragraph and citations", async () => {
    const text = [
      "## Summary",
      "",
      "The area is $\\pi r^2$, and the sum is",
      "",
      "$$",
      "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}",
      "$$",
      "",
      "| who | share |",
      "|:----|------:|",
      "| Ana | 60 % |",
      "| Ben | 40 % |",
      "",
      "این جلسه درباره‌ی بودجه‌ی سال بعد بود و Ana آن را اداره کرد.",
      "",
      "- [x] Send the numbers [[cite:018bcfe5-6800-745c-b58c-edad021b883d:61000-75000]]",
      "- [ ] Book the room",
    ].join("\n");
    await page.evaluate((t) => window.md.show(t), text);
    await page.waitForSelector("#out math");
    expect(await page.$$eval("#out math", (m) => m.map((e) => e.getBoundingClientRect().width > 0))).toEqual([true, true]);
    expect(await page.$eval("#out p[lang=fa]", (p) => p.getAttribute("dir"))).toBe("rtl");
    await page.click("[data-cite]");
    expect(await page.evaluate(() => window.md.pushed.splice(0))).toEqual(["/app/recordings/018bcfe5-6800-745c-b58c-edad021b883d?play=61000-75000"]);
    expect(await page.evaluate(() => (window as unknown as { violations: string[] }).violations)).toEqual([]);
    if (shots) {
      await page.screenshot({ path: `${shots}/markdown-light.png`, fullPage: true });
      await page.evaluate(() => document.documentElement.classList.replace("light", "dark"));
      await page.screenshot({ path: `${shots}/markdown-dark.png`, fullPage: true });
      await page.evaluate(() => document.documentElement.classList.replace("dark", "light"));
    }
  });
});
