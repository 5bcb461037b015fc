// The page's side of the bridge to the native program.
//
// The framework injects this script at document start into the top frame of pages of the
// application origin only, with @ORIGIN@, @HANDLER@ and @TOKEN@ filled in; the token is a fresh
// secret of this web view that lets the native side tell this script's calls from those of other
// frames. The page gets:
//   window.__ZUVO__.invoke(command, args, options) -> Promise
//     args: an object of named arguments (sent as JSON), or an ArrayBuffer / typed array (sent as
//     raw bytes); options.headers: request headers {name: value}. Resolves with the JSON answer,
//     or an ArrayBuffer for a raw answer ({body, headers} with options.responseHeaders); rejects
//     with the command's error value (a text).
//   window.__ZUVO__.listen(event, handler) -> Promise<unlisten function>
//     handler receives {event, id, payload}.
//   window.__ZUVO__.emit(event, payload), window.__ZUVO__.emitTo(label, event, payload)
//   window.isZuvo === true: the presence flag.
(() => {
  "use strict";

  const ORIGIN = "@ORIGIN@";
  const HANDLER = "@HANDLER@";
  const TOKEN = "@TOKEN@";

  if (window.top !== window || window.location.origin !== ORIGIN) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[HANDLER];
  if (!handler || typeof handler.postMessage !== "function") return;
  const post = handler.postMessage.bind(handler);

  const CHUNK = 0x8000;

  function toBase64(bytes) {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let binary = "";
    for (let i = 0; i < bytes.length; i += CHUNK) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
    }
    return btoa(binary);
  }

  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function bytesOf(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }

  function headersOf(headers) {
    const out = {};
    if (!headers) return out;
    if (typeof Headers !== "undefined" && headers instanceof Headers) {
      headers.forEach((value, name) => { out[name] = value; });
      return out;
    }
    for (const [name, value] of Object.entries(headers)) out[String(name)] = String(value);
    return out;
  }

  // The parsed answer of a reply. An answer too large for one reply comes as {id, parts}: its
  // text is then asked for part by part, in order, and joined.
  async function receive(reply) {
    const answer = JSON.parse(reply);
    if (Object.prototype.hasOwnProperty.call(answer, "ok")) return answer;
    const parts = [];
    for (let index = 0; index < answer.parts; index++) {
      parts.push(await post(JSON.stringify({ token: TOKEN, part: answer.id, index })));
    }
    const whole = parts.join("");
    parts.length = 0;
    return JSON.parse(whole);
  }

  function invoke(command, args = {}, options = {}) {
    let text;
    try {
      const message = { token: TOKEN, cmd: String(command), headers: headersOf(options && options.headers) };
      const bytes = bytesOf(args);
      if (bytes) message.body = toBase64(bytes);
      else message.args = args === undefined ? {} : args;
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(error);
    }
    return post(text).then(receive).then((answer) => {
      if (!answer.ok) throw answer.error;
      if (Object.prototype.hasOwnProperty.call(answer, "bytes")) {
        const body = fromBase64(answer.bytes).buffer;
        return options && options.responseHeaders ? { body, headers: answer.headers || {} } : body;
      }
      return answer.value;
    });
  }

  // Event callbacks by their local id; the native side keeps event id -> callback id.
  const callbacks = new Map();
  let nextCallback = 1;

  async function listen(event, callback) {
    if (typeof callback !== "function") throw new TypeError("listen needs a function");
    const handlerId = nextCallback++;
    callbacks.set(handlerId, callback);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
    } catch (error) {
      callbacks.delete(handlerId);
      throw error;
    }
    let listening = true;
    return () => {
      if (!listening) return Promise.resolve();
      listening = false;
      callbacks.delete(handlerId);
      return invoke("plugin:event|unlisten", { event, eventId });
    };
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target, event, payload: payload === undefined ? null : payload });
  }

  // Called by the native side with {event, payload, listeners: [{id, handler}]}.
  function deliver(text) {
    const message = JSON.parse(text);
    for (const { id, handler: handlerId } of message.listeners) {
      const callback = callbacks.get(handlerId);
      if (!callback) continue;
      try {
        callback({ event: message.event, id, payload: message.payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  // The window of this page is shown to the user only once the page has painted. The first
  // report is of the page's first contentful paint; later ones answer the native side's request
  // (`serial`) on a show, once the frame that holds what the page was sent before it is drawn: an
  // animation frame begins only after the frame before it was painted, so the second one after the
  // request begins after the one that holds it. The first contentful paint has been painted by the
  // time it is known, so the next animation frame is enough for it. (Without paint timing, the
  // load stands in for it, and the load's own frame still has to be drawn: two, as for a request.)
  const frame = typeof window.requestAnimationFrame === "function" ? window.requestAnimationFrame.bind(window) : null;
  const firstPaint = new Promise((resolve) => {
    const Observer = window.PerformanceObserver;
    const types = (typeof Observer === "function" && Observer.supportedEntryTypes) || [];
    if (!types.includes("paint")) {
      if (window.document && window.document.readyState === "complete") resolve(2);
      else if (typeof window.addEventListener === "function") window.addEventListener("load", () => resolve(2), { once: true });
      return;
    }
    const observer = new Observer((list) => {
      if (list.getEntriesByName("first-contentful-paint").length === 0) return;
      observer.disconnect();
      resolve(1);
    });
    observer.observe({ type: "paint", buffered: true });
  });

  function painted(serial) {
    if (!frame) return;
    firstPaint.then((frames) => {
      const report = () => post(JSON.stringify({ token: TOKEN, painted: serial })).catch(() => {});
      if (serial === 0 && frames === 1) frame(report);
      else frame(() => frame(report));
    });
  }
  painted(0);

  // The web view shows the title under the pointer as its tooltip, but reads the titles only when
  // the pointer moves: when the title of an element under a resting pointer changes (a button that
  // now does something else), the native side has the view look again, so that the tooltip never
  // names what the element did before.
  const doc = window.document;
  if (doc && typeof window.MutationObserver === "function") {
    const titles = new window.MutationObserver((records) => {
      if (!records.some((record) => record.target.matches && record.target.matches(":hover"))) return;
      post(JSON.stringify({ token: TOKEN, hover: true })).catch(() => {});
    });
    titles.observe(doc, { subtree: true, attributes: true, attributeFilter: ["title"] });
  }

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "__ZUVO__", { ...fixed, value: Object.freeze({ invoke, listen, emit, emitTo }) });
  Object.defineProperty(window, "__ZUVO_INTERNALS__", { ...fixed, value: Object.freeze({ event: deliver, painted }) });
  Object.defineProperty(window, "isZuvo", { ...fixed, value: true });
})();
