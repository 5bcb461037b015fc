// The MathML whitelist over hand-written hostile markup, and formulas through the real library.
import { describe, expect, it } from "vitest";
import { sanitizeMathML, type MathNode } from "../src/index";
import { FORMULA_CACHE, cachedFormulas, loadMath, renderFormula } from "../src/markdown/math";

/** The tree written compactly: elements as name[attrs](children). */
function show(node: MathNode | null): string {
  if (node === null) return "REJECTED";
  if (typeof node === "string") return node;
  const attrs = Object.entries(node.attrs)
    .map(([k, v]) => `${k}=${v}`)
    .join(",");
  return `${node.name}${attrs ? `[${attrs}]` : ""}(${node.children.map(show).join("")})`;
}
const clean = (markup: string) => show(sanitizeMathML(markup));

describe("MathML whitelist", () => {
  it.each([
    ["<math><mrow><mi>x</mi></mrow></math>", "math(mrow(mi(x)))"],
    ['<math display="block" class="tml-display" style="display:block math;"><mn>1</mn></math>', "math[display=block,class=tml-display,style=display: block math](mn(1))"],
    // an element outside the list shows its children inside an mrow; an empty one goes
    ["<math><mrow><mfoo><mi>a</mi></mfoo><mbar/></mrow></math>", "math(mrow(mrow(mi(a))))"],
    ['<math><maction actiontype="toggle"><mi>a</mi><mi>b</mi></maction></math>', "math(mrow(mi(a)mi(b)))"],
    ['<math><semantics><mi>x</mi><annotation-xml encoding="text/html"><div onclick="pwned()">hi</div></annotation-xml></semantics></math>', "math(semantics(mi(x)mrow(mrow(hi))))"],
    ['<math><mi onclick="pwned()" onmouseover="x" href="javascript:pwned()" xlink:href="javascript:x" src="x">a</mi></math>', "math(mi(a))"],
    ['<math><mi style="color:red;background:url(x);background-color:url(x)">a</mi></math>', "math(mi[style=color: red](a))"],
    ['<math><mi style="color:expression(alert(1));width:1\\65 m;margin:@import;padding:1px">a</mi></math>', "math(mi[style=padding: 1px](a))"],
    ['<math><mi style="behavior:x;-moz-binding:x;border-image:x;font-size:2em">a</mi></math>', "math(mi[style=font-size: 2em](a))"],
    ['<math><mi class="a b_c-d">a</mi><mi class="x&quot; onclick=&quot;y">b</mi></math>', "math(mi[class=a b_c-d](a)mi(b))"],
    ['<math><mi style="color:&#x75;rl(x)">a</mi><mtext>&#106;avascript&colon;</mtext></math>', "REJECTED"],
    ['<math><mi style="background-color:&#117;rl(x)">a</mi><mtext>&#106;ava&lt;&amp;&gt;</mtext></math>', "math(mi(a)mtext(java<&>))"],
    ["<math><mi>&#x110000;</mi></math>", "REJECTED"],
    ["<math><mi>&#xD800;</mi></math>", "REJECTED"],
    ["<math><mi>&nbsp;</mi></math>", "REJECTED"],
    ["<math><mi>a &amp b</mi></math>", "REJECTED"],
    ["<math><!-- c --><mi>a</mi></math>", "REJECTED"],
    ["<math><mi><![CDATA[<script>]]></mi></math>", "REJECTED"],
    ["<math><mi>a</mi>", "REJECTED"],
    ["<math><mi>a</mo></math>", "REJECTED"],
    ["<math><mi x=1>a</mi></math>", "REJECTED"],
    ['<math><mi title="a" title="b">a</mi></math>', "REJECTED"],
    ["<math><mi>a</mi></math><math></math>", "REJECTED"],
    ["x<math></math>", "REJECTED"],
    ["<div><math></math></div>", "REJECTED"],
    ["<math><math><mi>a</mi></math></math>", "math(mrow(mi(a)))"],
    ['<math><mi __proto__="x" constructor="y">a</mi></math>', "math(mi(a))"],
  ])("%s", (markup, want) => {
    expect(clean(markup)).toBe(want);
  });
});

describe("formulas", () => {
  it("render once the library is loaded, with nothing trusted and expansions bounded", async () => {
    expect(renderFormula("x^2", false)).toBeNull();
    await Promise.all([loadMath(), loadMath()]);
    expect(show(renderFormula("\\frac{a}{b}", false))).toBe("math(mfrac(mi(a)mi(b)))");
    const fails = [
      "\\href{javascript:alert(1)}{x}",
      "\\url{javascript:alert(1)}",
      "\\htmlClass{x}{y}",
      "\\htmlStyle{color:red}{y}",
      "\\includegraphics{x.png}",
      "\\style{color:red}{y}",
      "\\def\\a{\\a}\\a",
      "\\frac{",
    ];
    for (const tex of fails) expect(renderFormula(tex, false), tex).toBeNull();
    // a definition does not leak into the next formula
    expect(show(renderFormula("\\def\\x{y}\\x", false))).toContain("mi(y)");
    expect(renderFormula("\\x", false)).toBeNull();
  });

  it("keep at most 400, the oldest dropped first", async () => {
    await loadMath();
    const first = renderFormula("a_{first}", true);
    for (let i = 0; i < FORMULA_CACHE + 10; i++) renderFormula(`n_{${i}}`, false);
    expect(cachedFormulas()).toBe(FORMULA_CACHE);
    // the first is made anew (an equal tree, not the kept object)
    expect(renderFormula("a_{first}", true)).not.toBe(first);
    expect(renderFormula("a_{first}", true)).toBe(renderFormula("a_{first}", true));
  });
});
