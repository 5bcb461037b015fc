// The RPC wire codec: JSON plus dates as {"$date": ISO text}, undefined array elements as
// {"$undefined": true}, and one more "$" on every key that begins with "$" so that neither
// marker can be forged by data.

function typeName(value: object): string | null {
  if (value instanceof Map) return "a Map";
  if (value instanceof Set) return "a Set";
  if (ArrayBuffer.isView(value) || value instanceof ArrayBuffer) return "binary data";
  return null;
}

function refuse(what: string, key: string): never {
  throw new TypeError(`RPC codec: cannot encode ${what} (key "${key}")`);
}

const OMIT = Symbol("omit");

function toWire(value: unknown, key: string, inArray: boolean): unknown {
  switch (typeof value) {
    case "string":
    case "boolean":
      return value;
    case "number":
      return Number.isFinite(value) ? value : null;
    case "bigint":
      return refuse("a bigint", key);
    case "undefined":
      return inArray ? { $undefined: true } : OMIT;
    case "function":
    case "symbol":
      return inArray ? null : OMIT;
  }
  if (value === null) return null;
  // Dates are caught before their own toJSON turns them into text.
  if (value instanceof Date) {
    const time = value.getTime();
    return { $date: Number.isNaN(time) ? null : value.toISOString() };
  }
  const refused = typeName(value as object);
  if (refused) refuse(refused, key);
  if (Array.isArray(value)) {
    const out = new Array(value.length);
    for (let i = 0; i < value.length; i++) out[i] = toWire(value[i], String(i), true);
    return out;
  }
  const withJson = value as { toJSON?: (key: string) => unknown };
  if (typeof withJson.toJSON === "function") return toWire(withJson.toJSON(key), key, inArray);
  const out: Record<string, unknown> = {};
  for (const k of Object.keys(value as object)) {
    const v = toWire((value as Record<string, unknown>)[k], k, false);
    if (v !== OMIT) out[k.charCodeAt(0) === 36 ? "$" + k : k] = v;
  }
  return out;
}

/** The wire text of `value`; raises a TypeError naming the key of a Map, Set, bigint or binary data. */
export function encodeRpc(value: unknown): string {
  const wire = toWire(value, "", false);
  return wire === OMIT ? "null" : JSON.stringify(wire);
}

function fromWire(value: unknown, inArray: boolean): unknown {
  if (value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) value[i] = fromWire(value[i], true);
    return value;
  }
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record);
  if (keys.length === 1) {
    const only = keys[0];
    if (only === "$date") {
      const text = record.$date;
      return typeof text === "string" ? new Date(text) : new Date(NaN);
    }
    if (only === "$undefined" && inArray && record.$undefined === true) return undefined;
  }
  let escaped = false;
  for (const k of keys) {
    if (k.charCodeAt(0) === 36 && k.charCodeAt(1) === 36) {
      escaped = true;
      break;
    }
  }
  if (!escaped) {
    for (const k of keys) record[k] = fromWire(record[k], false);
    return record;
  }
  const out: Record<string, unknown> = {};
  for (const k of keys) {
    const name = k.charCodeAt(0) === 36 && k.charCodeAt(1) === 36 ? k.slice(1) : k;
    out[name] = fromWire(record[k], false);
  }
  return out;
}

/** The value of a wire text; raises the JSON parser's SyntaxError for an unreadable text. */
export function decodeRpc(text: string): unknown {
  return fromWire(JSON.parse(text), false);
}
