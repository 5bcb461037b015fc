// The barrier between the formula library's output and the page: a strict tag parser over the
// MathML text (any structure it does not know rejects the whole formula) and a whitelist of
// elements, attributes and style properties. What passes is a plain tree; the view builds React
// elements from it, never markup.

export interface MathElement {
  name: string;
  attrs: Record<string, string>;
  children: MathNode[];
}
export type MathNode = MathElement | string;

const ELEMENTS = new Set([
  "math", "mrow", "mi", "mn", "mo", "ms", "mtext", "mspace", "msqrt", "mroot", "mfrac", "msub", "msup", "msubsup",
  "munder", "mover", "munderover", "mmultiscripts", "mprescripts", "none", "mtable", "mtr", "mtd", "mlabeledtr",
  "mpadded", "mphantom", "menclose", "mstyle", "merror", "semantics",
]);

const ATTRIBUTES = new Set([
  "display", "mathvariant", "stretchy", "fence", "form", "separator", "lspace", "rspace", "movablelimits", "accent",
  "accentunder", "largeop", "symmetric", "minsize", "maxsize", "width", "height", "depth", "voffset", "notation",
  "displaystyle", "scriptlevel", "columnalign", "rowalign", "columnspacing", "rowspacing", "columnlines", "rowlines",
  "frame", "framespacing", "linethickness", "mathcolor", "mathbackground", "mathsize", "rowspan", "columnspan",
]);

/** Style properties a formula may set: colour, display, size, alignment, font style and weight,
 * math depth/style/shift, padding, margin, border, position and transform. */
const STYLE_PROPERTY =
  /^(?:color|background-color|display|(?:min-|max-)?(?:width|height)|font-size|text-align|vertical-align|font-style|font-weight|math-(?:depth|style|shift)|(?:padding|margin)(?:-(?:top|right|bottom|left|inline|block)(?:-(?:start|end))?)?|border(?:-(?:top|right|bottom|left|inline|block)(?:-(?:start|end))?)?(?:-(?:width|style|color|radius))?|border-(?:top|bottom)-(?:left|right)-radius|position|top|right|bottom|left|inset|transform(?:-origin)?)$/;
const STYLE_VALUE_BAD = /url\(|expression|\\|@|<|>/i;
const CLASS = /^[A-Za-z0-9 _-]*$/;

const NAMED: Record<string, string> = { lt: "<", gt: ">", amp: "&", quot: '"', apos: "'" };

class Rejected extends Error {}
const reject = (why: string): never => {
  throw new Rejected(why);
};

/** Decodes the five named entities and numeric ones up to U+10FFFF; anything else rejects. */
function decode(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(/&([^;&\s]{0,12});?/g, (whole, body: string) => {
    if (!whole.endsWith(";")) reject("an entity without its semicolon");
    if (body in NAMED) return NAMED[body]!;
    const m = /^#(?:x([0-9a-fA-F]{1,6})|([0-9]{1,7}))$/.exec(body);
    if (!m) return reject(`the entity &${body};`);
    const code = m[1] !== undefined ? parseInt(m[1], 16) : parseInt(m[2]!, 10);
    if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) reject("an entity outside Unicode");
    return String.fromCodePoint(code);
  });
}

const TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9-]*)((?:\s+[a-zA-Z_:][-a-zA-Z0-9_:.]*\s*=\s*(?:"[^"<]*"|'[^'<]*'))*)\s*(\/?)>/y;
const ATTR = /([a-zA-Z_:][-a-zA-Z0-9_:.]*)\s*=\s*(?:"([^"<]*)"|'([^'<]*)')/g;

/** Parses MathML text strictly: well-formed tags with quoted attributes, one root, nothing else. */
export function parseMathML(source: string): MathElement {
  const root: MathElement = { name: "#root", attrs: {}, children: [] };
  const stack: MathElement[] = [root];
  let i = 0;
  while (i < source.length) {
    const lt = source.indexOf("<", i);
    const textEnd = lt < 0 ? source.length : lt;
    if (textEnd > i) {
      const text = decode(source.slice(i, textEnd));
      if (stack.length === 1) {
        if (text.trim() !== "") reject("text outside the formula");
      } else stack[stack.length - 1]!.children.push(text);
      i = textEnd;
      continue;
    }
    TAG.lastIndex = i;
    const m = TAG.exec(source);
    if (!m) return reject("markup that is not a plain tag (a comment, CDATA, a declaration or a broken tag)");
    i = TAG.lastIndex;
    const [, closing, name, rawAttrs, selfClosing] = m;
    if (closing) {
      if (rawAttrs || selfClosing) reject("a closing tag with attributes");
      const top = stack.pop()!;
      if (top.name !== name || stack.length === 0) reject(`</${name}> does not close <${top.name}>`);
      continue;
    }
    const attrs: Record<string, string> = Object.create(null);
    for (const a of rawAttrs!.matchAll(ATTR)) {
      const key = a[1]!;
      if (Object.prototype.hasOwnProperty.call(attrs, key)) reject(`the attribute ${key} twice`);
      attrs[key] = decode(a[2] ?? a[3] ?? "");
    }
    const element: MathElement = { name: name!, attrs, children: [] };
    stack[stack.length - 1]!.children.push(element);
    if (!selfClosing) stack.push(element);
  }
  if (stack.length !== 1) reject("an unclosed tag");
  const top = root.children;
  if (top.length !== 1 || typeof top[0] === "string" || top[0]!.name !== "math") reject("not one <math> element");
  return top[0] as MathElement;
}

function cleanStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    if (!STYLE_PROPERTY.test(property) || value === "" || STYLE_VALUE_BAD.test(value)) continue;
    kept.push(`${property}: ${value}`);
  }
  return kept.join("; ");
}

function cleanAttrs(attrs: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = Object.create(null);
  for (const [key, value] of Object.entries(attrs)) {
    if (ATTRIBUTES.has(key)) out[key] = value;
    else if (key === "class" && CLASS.test(value)) out[key] = value;
    else if (key === "style") {
      const style = cleanStyle(value);
      if (style) out[key] = style;
    }
  }
  return out;
}

function clean(node: MathElement, top: boolean): MathElement | null {
  const children: MathNode[] = [];
  for (const child of node.children) {
    if (typeof child === "string") children.push(child);
    else {
      const kept = clean(child, false);
      if (kept) children.push(kept);
    }
  }
  const known = ELEMENTS.has(node.name) && (node.name !== "math" || top);
  if (!known && children.length === 0) return null;
  return { name: known ? node.name : "mrow", attrs: known ? cleanAttrs(node.attrs) : {}, children };
}

/** The whitelisted tree of a MathML text, or null when the strict parser rejects it. */
export function sanitizeMathML(source: string): MathElement | null {
  try {
    return clean(parseMathML(source), true);
  } catch (e) {
    if (e instanceof Rejected) return null;
    throw e;
  }
}
